import { describe, expect, it } from 'vitest';
import type { ZoomKeyframe } from './zoom';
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
    ['a quarter of the way', keyframes, 1.25, { x: 0.45, y: 0.55, scale: 1.25 }],
    ['on a keyframe', keyframes, 2, { x: 0.6, y: 0.4, scale: 2 }],
    ['halfway to the last', keyframes, 2.5, { x: 0.65, y: 0.35, scale: 1.75 }],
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
    expect(z).toEqual({ x: 500 - 0.3 * 1000 * 2, y: 250 - 0.7 * 500 * 2, scale: 2 });
    // The centre's picture point, drawn magnified from the moved corner, lands on (w/2, h/2).
    expect(z.x + 0.3 * 1000 * z.scale).toBe(500);
    expect(z.y + 0.7 * 500 * z.scale).toBe(250);
  });

  it('moves the picture in step with the zoom while the scale follows the keyframes', () => {
    const ramp: ZoomKeyframe[] = [
      { t: 0, x: 0.3, y: 0.7, scale: 1 },
      { t: 1, x: 0.3, y: 0.7, scale: 3 },
    ];
    // Halfway the scale is 2, half of the way from 1 to the peak 3.
    expect(zoomTransformAt(0.5, ramp, 1000, 500)).toEqual({
      x: 0.5 * (500 - 0.3 * 1000 * 3),
      y: 0.5 * (250 - 0.7 * 500 * 3),
      scale: 2,
    });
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
