import { describe, expect, it } from 'vitest';
import type { CursorSample } from './cursorTrack';
import { DEFAULT_LOOK, designSize, layoutScene, OUTPUT_SHAPES } from './look';
import { buildZoomKeyframes, type ZoomKeyframe, type ZoomSegment } from './zoom';
import { sampleKeyframes, segmentAt, zoomTransformAt } from './zoomTransform';

describe('segmentAt', () => {
  const segments = [
    { id: 'a', start: 1, end: 3 },
    { id: 'b', start: 2, end: 5 },
    { id: 'c', start: 6, end: 7 },
  ];
  it.each([
    [0.5, null],
    [1, 'a'],
    // Where segments overlap the earlier one in the list plays, up to and including its end.
    [3, 'a'],
    [3.01, 'b'],
    [5, 'b'],
    [5.5, null],
    [7, 'c'],
  ])('at %s s plays %s', (t, id) => {
    expect(segmentAt(segments, t)?.id ?? null).toBe(id);
  });
});

describe('sampleKeyframes', () => {
  const keyframes: ZoomKeyframe[] = [
    { t: 1, x: 0.4, y: 0.6, scale: 1 },
    { t: 2, x: 0.6, y: 0.4, scale: 2 },
    { t: 3, x: 0.7, y: 0.3, scale: 1.5 },
  ];
  it.each([
    ['an empty list', [], 2, { x: 0.5, y: 0.5, scale: 1 }],
    ['before the first', keyframes, 0, { x: 0.4, y: 0.6, scale: 1 }],
    // The visible edges move a quarter of the way: its width 1 → 0.5 becomes 0.875.
    ['a quarter of the way', keyframes, 1.25, { x: 0.45, y: 0.55, scale: 1 / 0.875 }],
    ['on a keyframe', keyframes, 2, { x: 0.6, y: 0.4, scale: 2 }],
    ['halfway to the last', keyframes, 2.5, { x: 0.65, y: 0.35, scale: 12 / 7 }],
    ['after the last', keyframes, 9, { x: 0.7, y: 0.3, scale: 1.5 }],
  ])('reads %s', (_case, list, t, expected) => {
    const k = sampleKeyframes(list, t);
    expect(k.t).toBe(t);
    expect(k.x).toBeCloseTo(expected.x, 12);
    expect(k.y).toBeCloseTo(expected.y, 12);
    expect(k.scale).toBeCloseTo(expected.scale, 12);
  });
});

describe('zoomTransformAt', () => {
  const still = (scale: number): ZoomKeyframe[] => [
    { t: 0, x: 0.3, y: 0.7, scale },
    { t: 1, x: 0.3, y: 0.7, scale },
  ];

  it('at full zoom puts the keyframe centre on the middle of the picture', () => {
    const z = zoomTransformAt(0.5, still(2), 1000, 500);
    expect(z.x).toBeCloseTo(500 - 0.3 * 1000 * 2, 9);
    expect(z.y).toBeCloseTo(250 - 0.7 * 500 * 2, 9);
    expect(z.scale).toBe(2);
    // The centre's picture point, drawn magnified from the moved corner, lands on (w/2, h/2).
    expect(z.x + 0.3 * 1000 * z.scale).toBeCloseTo(500, 9);
    expect(z.y + 0.7 * 500 * z.scale).toBeCloseTo(250, 9);
  });

  it('moves the picture in step with the zoom, the visible edges interpolated between keyframes', () => {
    const ramp: ZoomKeyframe[] = [
      { t: 0, x: 0.5, y: 0.5, scale: 1 },
      { t: 1, x: 0.25, y: 0.75, scale: 2 },
    ];
    // Visible halfway: left from 0 to 0 → 0, right from 1 to 0.5 → 0.75; top 0 → 0.5 gives 0.25.
    const z = zoomTransformAt(0.5, ramp, 1000, 500);
    expect(z.scale).toBeCloseTo(1 / 0.75, 12);
    expect(z.x).toBeCloseTo(0, 9);
    expect(z.y).toBeCloseTo(-0.25 * 500 * z.scale, 9);
  });

  it.each([
    ['no keyframes', null],
    ['an empty list', []],
    ['a single keyframe', [{ t: 0, x: 0.2, y: 0.2, scale: 2 }]],
    ['keyframes that never magnify', still(1)],
  ])('gives no zoom for %s', (_case, keyframes) => {
    const z = zoomTransformAt(0.5, keyframes, 1000, 500);
    // A translation of -0 is no translation.
    expect([z.x, z.y, z.scale].map((v) => v + 0)).toEqual([0, 0, 1]);
  });
});

describe('the picture’s edges during a zoom', () => {
  const segment = (fields: Partial<ZoomSegment>): ZoomSegment => ({
    id: 'z',
    start: 1,
    end: 5,
    mode: 'follow-cursor',
    targetScale: 1.6,
    easeIn: 0.6,
    easeOut: 0.6,
    damping: 6,
    ...fields,
  });
  const parked = (x: number, y: number): CursorSample[] => [{ t: 0, x, y, kind: 'move' }];
  // The pointer heads for a corner during the hold, so the zoom-out leaves from somewhere else.
  const moving: CursorSample[] = [
    { t: 0, x: 0.1, y: 0.1, kind: 'move' },
    { t: 2, x: 0.1, y: 0.1, kind: 'move' },
    { t: 3, x: 0.95, y: 0.9, kind: 'move' },
  ];
  const cases: [string, Partial<ZoomSegment>, CursorSample[]][] = [];
  for (const [easeIn, easeOut] of [[0.6, 0.6], [0.2, 1.5], [2, 2], [0, 0.6], [0.6, 0]] as [number, number][]) {
    for (const targetScale of [1.2, 1.6, 3]) {
      for (const [name, track] of [['in a corner', parked(0.02, 0.97)], ['in the middle', parked(0.5, 0.5)], ['moving', moving]] as const) {
        cases.push([`ramps ${easeIn}/${easeOut} s, ×${targetScale}, pointer ${name}`, { easeIn, easeOut, targetScale }, [...track]]);
      }
    }
  }

  it.each(cases)('each moves one way on the way in and on the way out: %s', (_case, fields, track) => {
    const seg = segment(fields);
    const keyframes = buildZoomKeyframes(seg, track);
    const W = 1600;
    const H = 900;
    const edges = (t: number) => {
      const z = zoomTransformAt(t, keyframes, W, H);
      return [z.x, z.y, z.x + W * z.scale, z.y + H * z.scale];
    };
    const half = (seg.end - seg.start) / 2;
    const ramps = [
      [seg.start, seg.start + Math.min(seg.easeIn, half)],
      [seg.end - Math.min(seg.easeOut, half), seg.end],
    ];
    for (const [from, to] of ramps) {
      if (to! - from! < 1e-6) continue;
      const seen: number[][] = [];
      for (let t = from!; t <= to! + 1e-9; t += 0.0005) seen.push(edges(t));
      for (let edge = 0; edge < 4; edge++) {
        const steps = seen.slice(1).map((e, i) => e[edge]! - seen[i]![edge]!);
        const up = steps.some((d) => d > 1e-6);
        const down = steps.some((d) => d < -1e-6);
        expect(up && down, `edge ${edge} from ${from} to ${to}`).toBe(false);
      }
    }
  });
});

describe('the zoomed view in every output shape', () => {
  // The recording's rectangle in each shape's frame; the view shown in it, as fractions of the
  // recording, must stay within 0..1 on both axes, so that no zoom shows past the recording.
  const corners: [string, number, number, number, number][] = [
    // pointer, and where the view's top-left lands at full zoom (×2.5: a view 0.4 wide)
    ['top left', 0, 0, 0, 0],
    ['bottom right', 1, 1, 0.6, 0.6],
    ['near the bottom left', 0.02, 0.97, 0, 0.6],
    ['in the middle', 0.5, 0.5, 0.3, 0.3],
  ];
  const cases = OUTPUT_SHAPES.flatMap((shape) => corners.map((corner) => [shape, ...corner] as const));

  it.each(cases)('%s, pointer %s', (shape, _name, px, py, left, top) => {
    const { width, height } = designSize(shape);
    const { rect } = layoutScene(width, height, 1920, 1080, DEFAULT_LOOK);
    const seg: ZoomSegment = { id: 'z', start: 0, end: 4, mode: 'follow-cursor', targetScale: 2.5, easeIn: 0.6, easeOut: 0.6, damping: 6 };
    const keyframes = buildZoomKeyframes(seg, [{ t: 0, x: px, y: py, kind: 'move' }]);
    const view = (t: number) => {
      const z = zoomTransformAt(t, keyframes, rect.width, rect.height);
      const w = rect.width * z.scale;
      const h = rect.height * z.scale;
      return { left: -z.x / w, right: (rect.width - z.x) / w, top: -z.y / h, bottom: (rect.height - z.y) / h };
    };
    for (let t = 0; t <= 4; t += 0.01) {
      const v = view(t);
      expect(Math.min(v.left, v.top), `at ${t} s`).toBeGreaterThanOrEqual(-1e-9);
      expect(Math.max(v.right, v.bottom), `at ${t} s`).toBeLessThanOrEqual(1 + 1e-9);
    }
    const held = view(2);
    expect(held.left).toBeCloseTo(left, 9);
    expect(held.top).toBeCloseTo(top, 9);
    expect(held.right - held.left).toBeCloseTo(0.4, 9);
    expect(held.bottom - held.top).toBeCloseTo(0.4, 9);
  });
});
