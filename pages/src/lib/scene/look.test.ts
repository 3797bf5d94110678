import { describe, expect, it } from 'vitest';
import { DEFAULT_LOOK, DESIGN_HEIGHT, DESIGN_WIDTH, layoutScene, sourceSizeOrDefault } from './look';

describe('layoutScene', () => {
  it('places a 1080p recording in the 1080p design scene with the default look', () => {
    const layout = layoutScene(DESIGN_WIDTH, DESIGN_HEIGHT, 1920, 1080, DEFAULT_LOOK);
    expect(layout.rect.x).toBeCloseTo(115.2, 9);
    expect(layout.rect.y).toBeCloseTo(64.8, 9);
    expect(layout.rect.width).toBeCloseTo(1689.6, 9);
    expect(layout.rect.height).toBeCloseTo(950.4, 9);
    expect(layout.radius).toBeCloseTo(19.008, 9);
    expect(layout.sceneRadius).toBeCloseTo(51.408, 9);
    expect(layout.cursorSize).toBeCloseTo(36.115, 3);
    expect(layout.faceDiameter).toBeCloseTo(209.088, 9);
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

  it('never makes the pointer glyph smaller than 18 px', () => {
    expect(layoutScene(640, 360, 1920, 1080, DEFAULT_LOOK).cursorSize).toBe(18);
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
