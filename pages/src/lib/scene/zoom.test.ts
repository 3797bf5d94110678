import { describe, expect, it } from 'vitest';
import type { CursorSample } from './cursorTrack';
import {
  buildZoomKeyframes,
  clampCenter,
  clickHoldSec,
  deadZoneTarget,
  easeOutCubic,
  followStiffness,
  MAX_VELOCITY,
  recentClick,
  springStep,
  zoomEnvelope,
  type ZoomKeyframe,
  type ZoomSegment,
} from './zoom';

function segment(fields: Partial<ZoomSegment> = {}): ZoomSegment {
  return {
    id: 'zf-test',
    start: 1,
    end: 5,
    mode: 'follow-cursor',
    targetScale: 1.6,
    easeIn: 0.6,
    easeOut: 0.6,
    damping: 6,
    ...fields,
  };
}

const move = (t: number, x: number, y: number): CursorSample => ({ t, x, y, kind: 'move' });
const down = (t: number, x: number, y: number): CursorSample => ({ t, x, y, kind: 'down' });

/** Keyframes in [from, to). */
const between = (keyframes: ZoomKeyframe[], from: number, to: number) =>
  keyframes.filter((k) => k.t >= from && k.t < to);

/** At ×1.6 the view's centre stays within [0.3125, 0.6875] on each axis. */
const EDGE_LOW = 0.3125;
const EDGE_HIGH = 0.6875;

describe('followStiffness', () => {
  it.each([
    [1, 21.5],
    [3, 7.2],
    [5, 4.3],
    [6, 4.2],
    [20, 4.2],
  ])('damping %s gives about %s', (damping, stiffness) => {
    expect(followStiffness(damping)).toBeCloseTo(stiffness, 1);
  });

  it('caps the stiffest follow at 30', () => {
    expect(followStiffness(0)).toBe(30);
  });
});

describe('zoomEnvelope', () => {
  it.each([
    // 0–4 s with 0.6 s ramps.
    ['before the start', { start: 0, end: 4, easeIn: 0.6, easeOut: 0.6 }, -1, 0],
    ['at the start', { start: 0, end: 4, easeIn: 0.6, easeOut: 0.6 }, 0, 0],
    ['halfway in', { start: 0, end: 4, easeIn: 0.6, easeOut: 0.6 }, 0.3, 0.875],
    ['at the hold', { start: 0, end: 4, easeIn: 0.6, easeOut: 0.6 }, 2, 1],
    ['halfway out', { start: 0, end: 4, easeIn: 0.6, easeOut: 0.6 }, 3.7, 0.125],
    ['at the end', { start: 0, end: 4, easeIn: 0.6, easeOut: 0.6 }, 4, 0],
    ['after the end', { start: 0, end: 4, easeIn: 0.6, easeOut: 0.6 }, 9, 0],
    // Ramps of 2 s in a 1 s segment are cut to 0.5 s each.
    ['halfway into cut ramps', { start: 0, end: 1, easeIn: 2, easeOut: 2 }, 0.25, 0.875],
    ['between cut ramps', { start: 0, end: 1, easeIn: 2, easeOut: 2 }, 0.5, 1],
    ['halfway out of cut ramps', { start: 0, end: 1, easeIn: 2, easeOut: 2 }, 0.75, 0.125],
    ['at the start without a ramp in', { start: 0, end: 4, easeIn: 0, easeOut: 0 }, 0, 1],
    ['at the end without a ramp out', { start: 0, end: 4, easeIn: 0, easeOut: 0 }, 4, 1],
  ])('%s', (_case, span, t, expected) => {
    expect(zoomEnvelope(span, t)).toBeCloseTo(expected, 12);
  });

  it('eases out cubically and stays within 0..1', () => {
    expect([-1, 0, 0.5, 1, 2].map(easeOutCubic)).toEqual([0, 0, 0.875, 1, 1]);
  });
});

describe('clampCenter', () => {
  it.each([
    ['a point inside the range', { x: 0.4, y: 0.6 }, 1.6, { x: 0.4, y: 0.6 }],
    ['a corner', { x: 0, y: 1 }, 1.6, { x: EDGE_LOW, y: EDGE_HIGH }],
    ['the other corner at ×2', { x: 1, y: 0 }, 2, { x: 0.75, y: 0.25 }],
    ['any point without magnification', { x: 0.1, y: 0.9 }, 1, { x: 0.5, y: 0.5 }],
    ['a scale below 1', { x: 0.1, y: 0.9 }, 0.5, { x: 0.5, y: 0.5 }],
  ])('keeps the view inside the picture for %s', (_case, point, scale, expected) => {
    expect(clampCenter(point, scale)).toEqual(expected);
  });
});

describe('deadZoneTarget', () => {
  // At ×2 the visible half-size is 0.25, so the default fraction gives a zone of 0.125.
  it.each([
    ['keeps the target while the pointer is inside the zone', { x: 0.62, y: 0.38 }, { x: 0.5, y: 0.5 }],
    ['jumps to the pointer on the axis that left the zone', { x: 0.7, y: 0.55 }, { x: 0.7, y: 0.5 }],
    ['jumps on both axes', { x: 0.3, y: 0.7 }, { x: 0.3, y: 0.7 }],
    ['never jumps outside the picture', { x: 0.95, y: 0.02 }, { x: 0.75, y: 0.25 }],
  ])('%s', (_case, pointer, expected) => {
    expect(deadZoneTarget({ x: 0.5, y: 0.5 }, pointer, 2, 0.5)).toEqual(expected);
  });

  it.each([
    [0.01, { x: 0.58, y: 0.5 }],
    [5, { x: 0.5, y: 0.5 }],
  ])('limits the fraction %s to 0.2..0.95', (fraction, expected) => {
    // Zones 0.05 and 0.2375 at ×2: a pointer 0.08 away leaves the first, not the second.
    expect(deadZoneTarget({ x: 0.5, y: 0.5 }, { x: 0.58, y: 0.5 }, 2, fraction)).toEqual(expected);
  });
});

describe('recentClick', () => {
  const presses = [down(1, 0.1, 0.1), down(2, 0.2, 0.2), down(2.3, 0.3, 0.3)];
  it.each([
    ['before any press', 0.5, null],
    ['at a press', 1, 1],
    ['within the hold of the latest press', 2.2, 2],
    ['on a later press that is not yet', 2.25, 2],
    ['just inside the hold', 2.69, 2.3],
    ['after the hold', 2.71, null],
  ])('%s', (_case, t, expected) => {
    expect(recentClick(presses, t, clickHoldSec)?.t ?? null).toBe(expected);
  });
});

describe('springStep', () => {
  it('stops on a target it would pass, at rest', () => {
    const state = { x: 0.4, y: 0.6, vx: 3, vy: -3 };
    expect(springStep(state, { x: 0.41, y: 0.59 }, 1 / 120, 20, 1.05, 3.4)).toEqual({ x: 0.41, y: 0.59, vx: 0, vy: 0 });
  });

  it('limits the speed per axis', () => {
    const next = springStep({ x: 0, y: 1, vx: 0, vy: 0 }, { x: 1, y: 0 }, 0.01, 30, 1.05, MAX_VELOCITY);
    expect(next.vx).toBe(MAX_VELOCITY);
    expect(next.vy).toBe(-MAX_VELOCITY);
    expect(next.x).toBeCloseTo(0.034, 12);
  });

  it('takes no step longer than 50 ms', () => {
    const once = springStep({ x: 0.5, y: 0.5, vx: 1, vy: 0 }, { x: 0.9, y: 0.5 }, 0.05, 4.2, 1.05, 3.4);
    expect(springStep({ x: 0.5, y: 0.5, vx: 1, vy: 0 }, { x: 0.9, y: 0.5 }, 10, 4.2, 1.05, 3.4)).toEqual(once);
  });
});

describe('buildZoomKeyframes', () => {
  it.each([
    ['1 s', 1, 121],
    ['2.5 s', 2.5, 301],
    ['13 ms', 0.013, 3],
  ])('takes ceil(D × 120) + 1 keyframes for a %s segment', (_case, duration, count) => {
    const keyframes = buildZoomKeyframes(segment({ start: 2, end: 2 + duration }), []);
    expect(keyframes).toHaveLength(count);
    expect(keyframes[0]!.t).toBe(2);
    expect(keyframes[1]!.t).toBeCloseTo(2 + 1 / 120, 12);
    expect(keyframes.at(-1)!.t).toBeGreaterThanOrEqual(2 + duration - 1e-12);
  });

  it('may place the last keyframe after the end', () => {
    expect(buildZoomKeyframes(segment({ start: 2, end: 2.013 }), []).at(-1)!.t).toBeCloseTo(2 + 2 / 120, 12);
  });

  it.each([0.01, 0.005, 0, -1])('makes no keyframes for a segment of %s s', (duration) => {
    expect(buildZoomKeyframes(segment({ start: 2, end: 2 + duration }), [])).toEqual([]);
  });

  it('follows the envelope from 1 to the peak and back to 1', () => {
    const keyframes = buildZoomKeyframes(segment({ targetScale: 2 }), []);
    expect(keyframes[0]!.scale).toBe(1);
    expect(between(keyframes, 1.6, 4.4).every((k) => k.scale === 2)).toBe(true);
    expect(keyframes.at(-1)!.scale).toBe(1);
  });

  it('keeps the view on the middle without a cursor track', () => {
    const keyframes = buildZoomKeyframes(segment(), []);
    expect(keyframes.every((k) => k.x === 0.5 && k.y === 0.5)).toBe(true);
  });

  it('holds the view still while the pointer is parked', () => {
    const keyframes = buildZoomKeyframes(segment(), [move(0.5, 0.9, 0.6)]);
    // The hold stays on the pointer, pulled inside the picture.
    for (const k of between(keyframes, 1.6, 4.4)) expect([k.x, k.y]).toEqual([EDGE_HIGH, 0.6]);
  });

  it('holds the view still while the pointer wanders inside the dead zone', () => {
    // At ×1.6 the zone is 0.15625 on each side of the target.
    const still = [move(0.5, 0.5, 0.5), move(1.9, 0.5, 0.5)];
    const track = [...still, move(2.5, 0.62, 0.4), move(3.5, 0.4, 0.6), move(4.5, 0.5, 0.5)];
    for (const k of buildZoomKeyframes(segment(), track)) expect([k.x, k.y]).toEqual([0.5, 0.5]);
  });

  it.each([
    [1, 0.66, 0.66],
    [6, 0.66, 0.66],
    [20, 0.66, 0.66],
    // Pulled inside the picture.
    [1, 0.8, EDGE_HIGH],
  ])(
    'with damping %s reaches a pointer that jumped past the dead zone to x %s without passing it',
    (damping, to, target) => {
      const track = [move(0.5, 0.5, 0.5), move(1.99, 0.5, 0.5), move(2, to, 0.5)];
      const hold = between(buildZoomKeyframes(segment({ end: 6, damping }), track), 2, 5.4);
      const xs = hold.map((k) => k.x);
      expect(Math.max(...xs)).toBeLessThanOrEqual(target);
      expect(xs.every((x, i) => i === 0 || x >= xs[i - 1]!)).toBe(true);
      expect(xs.at(-1)).toBeCloseTo(target, 3);
      expect(hold.every((k) => k.y === 0.5)).toBe(true);
    },
  );

  it.each([
    ['a press the dead zone would ignore', down(2, 0.6, 0.45), { x: 0.6, y: 0.45 }],
    ['a press near a corner', down(2, 0.97, 0.02), { x: EDGE_HIGH, y: EDGE_LOW }],
  ])('pulls the view onto %s within the hold time', (_case, press, expected) => {
    const track = [move(0.5, 0.5, 0.5), move(1.99, 0.5, 0.5), press];
    const keyframes = buildZoomKeyframes(segment({ damping: 1 }), track);
    const settled = between(keyframes, 2 + clickHoldSec, 4.4);
    expect(settled.length).toBeGreaterThan(0);
    for (const k of settled) {
      expect(k.x).toBeCloseTo(expected.x, 3);
      expect(k.y).toBeCloseTo(expected.y, 3);
    }
  });

  it('keeps the view where it was while the pointer is outside the picture, even at a press there', () => {
    // Followed to x 0.66, then out past the left edge with a press there: no target at the edge.
    const out = (t: number, kind: 'move' | 'down'): CursorSample => ({ t, x: 0, y: 0, kind, outside: true });
    const track = [move(0.5, 0.5, 0.5), move(1.99, 0.5, 0.5), move(2, 0.66, 0.5), out(4, 'move'), out(4.2, 'down')];
    const keyframes = buildZoomKeyframes(segment({ end: 6, damping: 6 }), track);
    const reached = between(keyframes, 3.9, 4)[0]!;
    expect(reached.x).toBeCloseTo(0.66, 2);
    for (const k of between(keyframes, 4, 5.4)) {
      expect(k.x).toBeCloseTo(reached.x, 2);
      expect(k.y).toBe(0.5);
    }
  });

  it('leaves the view alone when the same small movement comes without a press', () => {
    const track = [move(0.5, 0.5, 0.5), move(1.99, 0.5, 0.5), move(2, 0.6, 0.45)];
    for (const k of buildZoomKeyframes(segment({ damping: 1 }), track)) expect([k.x, k.y]).toEqual([0.5, 0.5]);
  });

  it('heeds a press shortly before the segment', () => {
    const track = [move(0.5, 0.5, 0.5), down(0.8, 0.62, 0.5)];
    const keyframes = buildZoomKeyframes(segment({ easeIn: 0, damping: 1 }), track);
    // The pointer stays inside the dead zone, so only the press can move the view.
    expect(keyframes[12]!.x).toBeGreaterThan(0.55);
  });

  it('starts from the middle with no ramp in, and on the pointer with one', () => {
    const track = [move(0.5, 0.8, 0.3)];
    const [instant] = buildZoomKeyframes(segment({ easeIn: 0 }), track);
    expect(instant!.scale).toBe(1.6);
    expect(Math.abs(instant!.x - 0.5)).toBeLessThan(0.03);
    expect(Math.abs(instant!.y - 0.5)).toBeLessThan(0.03);
    // With one the view starts unmagnified on the middle and arrives on the pointer at full zoom.
    const eased = buildZoomKeyframes(segment({ easeIn: 0.6 }), track);
    expect(eased[0]).toMatchObject({ x: 0.5, y: 0.5, scale: 1 });
    const full = eased[Math.round(0.6 * 120)]!;
    expect(full.scale).toBeCloseTo(1.6, 12);
    expect(full.x).toBeCloseTo(EDGE_HIGH, 12);
    expect(full.y).toBeCloseTo(EDGE_LOW, 12);
  });

  it('glides the view back to the middle while zooming out', () => {
    // The pointer starts on the left and moves to the top right during the hold.
    const track = [move(0.5, 0.3, 0.5), move(1.9, 0.3, 0.5), move(2, 0.9, 0.1)];
    const keyframes = buildZoomKeyframes(segment(), track);
    const lastHold = keyframes.map((k) => k.scale).lastIndexOf(1.6);
    const held = keyframes[lastHold]!;
    const out = keyframes.slice(lastHold + 1);
    const offsets = out.map((k) => Math.hypot(k.x - 0.5, k.y - 0.5));
    expect(Math.abs(held.t - 4.4)).toBeLessThanOrEqual(1 / 120 + 1e-9);
    expect(held.x).toBeCloseTo(EDGE_HIGH, 2);
    expect(offsets[0]).toBeGreaterThan(0.2);
    expect(offsets.every((d, i) => i === 0 || d <= offsets[i - 1]!)).toBe(true);
    // In step with the zoom: the offset shrinks with the share of the visible size given back.
    for (const k of out) {
      const share = (1 - 1 / k.scale) / (1 - 1 / 1.6);
      expect(k.x - 0.5).toBeCloseTo((held.x - 0.5) * share, 9);
      expect(k.y - 0.5).toBeCloseTo((held.y - 0.5) * share, 9);
    }
    expect(keyframes.at(-1)).toMatchObject({ x: 0.5, y: 0.5, scale: 1 });
  });

  it('follows a pointer that came to rest long before the segment and left no sample since', () => {
    const keyframes = buildZoomKeyframes(segment(), [move(0.1, 0.5, 0.5), move(0.3, 0.9, 0.1)]);
    for (const k of between(keyframes, 1.6, 4.4)) expect([k.x, k.y]).toEqual([EDGE_HIGH, EDGE_LOW]);
  });

  it('takes no press from before the window', () => {
    const parked = buildZoomKeyframes(segment(), [move(0.2, 0.2, 0.2)]);
    expect(buildZoomKeyframes(segment(), [down(0.2, 0.2, 0.2)])).toEqual(parked);
  });
});
