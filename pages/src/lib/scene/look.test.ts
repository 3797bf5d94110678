import { describe, expect, it } from 'vitest';
import { DEFAULT_LOOK, designSize, layoutScene, sourceSizeOrDefault, type OutputShape } from './look';

describe('layoutScene', () => {
  it('places a 1080p recording in the 1080p design scene with the default look', () => {
    const layout = layoutScene(1920, 1080, 1920, 1080, DEFAULT_LOOK);
    expect(layout.rect.x).toBeCloseTo(115.2, 9);
    expect(layout.rect.y).toBeCloseTo(64.8, 9);
    expect(layout.rect.width).toBeCloseTo(1689.6, 9);
    expect(layout.rect.height).toBeCloseTo(950.4, 9);
    expect(layout.radius).toBeCloseTo(19.008, 9);
    expect(layout.sceneRadius).toBeCloseTo(51.408, 9);
    expect(layout.cursorSize).toBeCloseTo(36.115, 3);
    expect(layout.faceDiameter).toBeCloseTo(209.088, 9);
    expect(layout.faceCentre.x).toBeCloseTo(1612.8, 9);
    expect(layout.faceCentre.y).toBeCloseTo(820.8, 9);
  });

  // A 16:9 recording in each shape's design scene, default look: margin 0.06 × 1080 = 64.8 px, so
  // the 950.4 px available width limits the picture in the tall and square frames, centred vertically.
  it.each<[OutputShape, number, number, { x: number; y: number; width: number; height: number }, number, number]>([
    ['9:16', 1080, 1920, { x: 64.8, y: 692.7, width: 950.4, height: 534.6 }, 907.2, 1459.2],
    ['1:1', 1080, 1080, { x: 64.8, y: 272.7, width: 950.4, height: 534.6 }, 907.2, 820.8],
  ])('fits a 16:9 recording into the %s frame with its margins', (shape, width, height, expected, bubbleX, bubbleY) => {
    expect(designSize(shape)).toEqual({ width, height });
    const layout = layoutScene(width, height, 1920, 1080, DEFAULT_LOOK);
    for (const key of ['x', 'y', 'width', 'height'] as const) expect(layout.rect[key]).toBeCloseTo(expected[key], 9);
    // Corners, pointer and bubble follow the picture's shorter side, 534.6 px.
    expect(layout.radius).toBeCloseTo(10.692, 9);
    expect(layout.sceneRadius).toBeCloseTo(43.092, 9);
    expect(layout.cursorSize).toBeCloseTo(20.3148, 9);
    expect(layout.faceDiameter).toBeCloseTo(117.612, 9);
    expect(layout.faceCentre.x).toBeCloseTo(bubbleX, 9);
    expect(layout.faceCentre.y).toBeCloseTo(bubbleY, 9);
  });

  it('fills a tall frame with a tall recording, limited by the width', () => {
    const { rect } = layoutScene(1080, 1920, 1080, 1920, DEFAULT_LOOK);
    const expected = { x: 64.8, y: 115.2, width: 950.4, height: 1689.6 };
    for (const key of ['x', 'y', 'width', 'height'] as const) expect(rect[key]).toBeCloseTo(expected[key], 9);
  });

  // The bubble's radius is 104.544 px in 16:9 and 58.806 px in the others; a centre 5 % in is
  // 96 px from a 1920 px side but only 54 px from a 1080 px one.
  it.each<[string, OutputShape, number, { x: number; y: number }, { x: number; y: number }]>([
    ['16:9, bottom right', '16:9', 0.22, { x: 0.95, y: 0.95 }, { x: 1815.456, y: 975.456 }],
    ['16:9, top left', '16:9', 0.22, { x: 0.05, y: 0.05 }, { x: 104.544, y: 104.544 }],
    ['9:16, top right', '9:16', 0.22, { x: 0.95, y: 0.05 }, { x: 1021.194, y: 96 }],
    ['1:1, bottom left', '1:1', 0.22, { x: 0.05, y: 0.95 }, { x: 58.806, y: 1021.194 }],
    ['9:16, a large bubble at the top', '9:16', 0.5, { x: 0.5, y: 0.05 }, { x: 540, y: 133.65 }],
    ['9:16, well inside', '9:16', 0.22, { x: 0.3, y: 0.2 }, { x: 324, y: 384 }],
  ])('keeps the whole bubble inside the frame: %s', (_case, shape, faceCamScale, faceCamPos, centre) => {
    const { width, height } = designSize(shape);
    const layout = layoutScene(width, height, 1920, 1080, { ...DEFAULT_LOOK, faceCamScale, faceCamPos });
    expect(layout.faceCentre.x).toBeCloseTo(centre.x, 9);
    expect(layout.faceCentre.y).toBeCloseTo(centre.y, 9);
  });

  it.each([
    // Portrait window: the 950.4 px available height limits it; centred horizontally.
    ['a portrait window', 1080, 1920, { x: 692.7, y: 64.8, width: 534.6, height: 950.4 }],
    // Very wide source: the 1790.4 px available width limits it; centred vertically.
    ['a very wide source', 3200, 800, { x: 64.8, y: 316.2, width: 1790.4, height: 447.6 }],
  ])('limits %s by the tighter side and centres it', (_case, sw, sh, expected) => {
    const { rect } = layoutScene(1920, 1080, sw, sh, DEFAULT_LOOK);
    expect(rect.x).toBeCloseTo(expected.x, 9);
    expect(rect.y).toBeCloseTo(expected.y, 9);
    expect(rect.width).toBeCloseTo(expected.width, 9);
    expect(rect.height).toBeCloseTo(expected.height, 9);
  });

  it('fills the output with square corners when padding and corner radius are 0', () => {
    const look = { ...DEFAULT_LOOK, padding: 0, cornerRadius: 0 };
    expect(layoutScene(1280, 720, 1920, 1080, look)).toMatchObject({
      rect: { x: 0, y: 0, width: 1280, height: 720 },
      radius: 0,
      sceneRadius: 0,
    });
  });

  // A very wide source leaves a picture 447.6 px high in 1080 px, whose 0.038 share is 17 px.
  it.each([
    [1920, 1080, 18],
    [1280, 720, 12],
    [2560, 1440, 24],
    [1080, 1920, 18],
  ])('never makes the pointer glyph smaller than 18 px of a 1080 px shorter side: %s × %s', (width, height, size) => {
    expect(layoutScene(width, height, 3200, 800, DEFAULT_LOOK).cursorSize).toBeCloseTo(size, 9);
  });
});

describe('sourceSizeOrDefault', () => {
  it.each([
    [0, 0, { width: 16, height: 9 }],
    [Number.NaN, 1080, { width: 16, height: 1080 }],
    [1280, 720, { width: 1280, height: 720 }],
  ])('takes %s × %s as %o', (width, height, expected) => {
    expect(sourceSizeOrDefault(width, height)).toEqual(expected);
  });
});
