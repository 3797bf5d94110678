import { describe, expect, it } from 'vitest';
import type { CursorSample } from './cursorTrack';
import {
  buildPointerPath,
  CLICK_RING_SEC,
  DEFAULT_POINTER_OPTIONS,
  IDLE_FADE_IN_SEC,
  IDLE_FADE_OUT_SEC,
  IDLE_HIDE_AFTER_SEC,
  MAX_SMOOTHING_TAU_SEC,
  pointerFrameAt,
  pointerPositionAt,
  springAfter,
  type PointerPath,
} from './pointer';

const move = (t: number, x: number, y: number): CursorSample => ({ t, x, y, kind: 'move' });
const SMOOTHINGS = [0, 0.2, 0.5, 1];

/** Instants from a to b every step seconds, both ends included. */
function instants(a: number, b: number, step = 0.001): number[] {
  const out: number[] = [];
  for (let t = a; t <= b + 1e-9; t += step) out.push(t);
  return out;
}

function at(path: PointerPath, t: number) {
  const p = pointerPositionAt(path, t);
  if (!p) throw new Error(`no pointer at ${t}`);
  return p;
}

describe('springAfter', () => {
  it('matches a fine numerical integration of the same spring', () => {
    let state = { x: 0.1, v: 0.5 };
    const omega = 9;
    const dt = 1e-5;
    for (let i = 0; i < 30_000; i++) {
      const target = 0.4 + 0.2 * i * dt;
      const a = omega * omega * (target - state.x) - 2 * omega * state.v;
      state = { x: state.x + state.v * dt, v: state.v + a * dt };
    }
    const exact = springAfter({ x: 0.1, v: 0.5 }, 0.4, 0.2, omega, 0.3);
    expect(exact.x).toBeCloseTo(state.x, 4);
    expect(exact.v).toBeCloseTo(state.v, 3);
  });
});

describe('the smoothed pointer path', () => {
  // Along one line at changing speeds, with a rest in the middle (no samples for a while).
  const line = (s: number) => ({ x: 0.2 + 0.5 * s, y: 0.7 - 0.3 * s });
  const straight: CursorSample[] = [0, 0.05, 0.08, 0.3, 0.31, 0.9, 0.95, 1.5, 2.6, 2.62, 2.7].map((t, i, all) => {
    const p = line((i / (all.length - 1)) ** 2);
    return move(t, p.x, p.y);
  });

  it.each(SMOOTHINGS)('keeps a straight path on its line at smoothing %s', (smoothing) => {
    const path = buildPointerPath(straight, smoothing);
    for (const t of instants(-0.1, 3.5)) {
      const p = at(path, t);
      // Distance from the line through line(0) and line(1).
      const distance = Math.abs(-0.3 * (p.x - 0.2) - 0.5 * (p.y - 0.7)) / Math.hypot(0.5, 0.3);
      expect(distance, `at ${t}`).toBeLessThan(1e-9);
    }
  });

  // A pointer resting at A, then moved at once to B and left there.
  const step: CursorSample[] = [move(0, 0.2, 0.3), move(1, 0.2, 0.3), move(1 + 1 / 60, 0.8, 0.6)];

  it.each(SMOOTHINGS)('reaches a step’s target without passing it by more than 0.1 % at smoothing %s', (smoothing) => {
    const path = buildPointerPath(step, smoothing);
    const tau = smoothing * MAX_SMOOTHING_TAU_SEC;
    let furthest = 0;
    for (const t of instants(0, 4)) furthest = Math.max(furthest, (at(path, t).x - 0.2) / 0.6);
    expect(furthest).toBeLessThanOrEqual(1.001);
    // Critically damped: 99 % of the way within 6.64 time constants of the jump.
    const settled = at(path, 1 + 1 / 60 + 6.7 * tau);
    expect((settled.x - 0.2) / 0.6).toBeGreaterThan(0.99);
    expect((settled.y - 0.3) / 0.3).toBeGreaterThan(0.99);
    expect(at(path, 4).x).toBeCloseTo(0.8, 6);
  });

  it('holds still while the pointer rests, then leaves for the next sample, instead of creeping all the rest long', () => {
    const path = buildPointerPath(step, 0);
    expect(at(path, 0.5)).toEqual({ x: 0.2, y: 0.3 });
    expect(at(path, 0.95)).toEqual({ x: 0.2, y: 0.3 });
    expect(at(path, 1 + 1 / 60).x).toBeCloseTo(0.8, 12);
  });

  it('lets a shaky hand glide: the tremor shrinks to a fraction of the recorded one', () => {
    // A hand held on (0.5, 0.5) trembling by ±0.01 at 12 Hz, sampled at 60 Hz.
    const shaky = instants(0, 3, 1 / 60).map((t) => move(t, 0.5 + 0.01 * Math.sin(2 * Math.PI * 12 * t), 0.5));
    const spread = (smoothing: number) => {
      const path = buildPointerPath(shaky, smoothing);
      return Math.max(...instants(1, 3).map((t) => Math.abs(at(path, t).x - 0.5)));
    };
    expect(spread(0)).toBeGreaterThan(0.009);
    expect(spread(DEFAULT_POINTER_OPTIONS.smoothing)).toBeLessThan(0.25 * spread(0));
  });

  it.each(SMOOTHINGS)('moves on without jumps at smoothing %s', (smoothing) => {
    const path = buildPointerPath(straight, smoothing);
    // 0.5 picture widths in 1/60 s is the fastest the recorded line goes; a millisecond moves far less.
    const times = instants(0, 3);
    for (let i = 1; i < times.length; i++) {
      const a = at(path, times[i - 1]!);
      const b = at(path, times[i]!);
      expect(Math.hypot(b.x - a.x, b.y - a.y), `at ${times[i]}`).toBeLessThan(0.035);
    }
  });

  // A shaky approach to a press at 1 s, held for 0.1 s while dragging a little, then away.
  const pressed: CursorSample[] = [
    ...instants(0, 0.99, 1 / 60).map((t) => move(t, 0.1 + 0.5 * t + 0.01 * Math.sin(60 * t), 0.4 + 0.01 * Math.cos(50 * t))),
    { t: 1, x: 0.61, y: 0.42, kind: 'down' },
    move(1.05, 0.615, 0.425),
    { t: 1.1, x: 0.62, y: 0.43, kind: 'up' },
    move(1.2, 0.9, 0.9),
    move(1.3, 0.9, 0.9),
  ];

  it.each(SMOOTHINGS)('keeps a press exactly where and when it happened at smoothing %s', (smoothing) => {
    const path = buildPointerPath(pressed, smoothing);
    expect(at(path, 1)).toEqual({ x: 0.61, y: 0.42 });
    // Between down and up the pointer is where the hand held it.
    const held = at(path, 1.05);
    expect(held.x).toBeCloseTo(0.615, 12);
    expect(held.y).toBeCloseTo(0.425, 12);
    expect(at(path, 1.1)).toEqual({ x: 0.62, y: 0.43 });
  });

  it('hides the pointer outside the picture and brings it back where it re-enters, at rest', () => {
    const track: CursorSample[] = [move(0, 0.2, 0.2), { t: 0.5, x: 1, y: 0.2, kind: 'move', outside: true }, move(1, 0.9, 0.5)];
    const path = buildPointerPath(track, 1);
    expect(pointerPositionAt(path, 0.7)).toBeNull();
    expect(at(path, 1)).toEqual({ x: 0.9, y: 0.5 });
    expect(pointerPositionAt(buildPointerPath([], 0.5), 1)).toBeNull();
  });
});

describe('pointerFrameAt', () => {
  const track: CursorSample[] = [
    move(0, 0.3, 0.3),
    move(1, 0.4, 0.4),
    { t: 1, x: 0.4, y: 0.4, kind: 'down' },
    { t: 1.1, x: 0.4, y: 0.4, kind: 'up' },
    // Resting until 6 s, then moving again.
    move(6, 0.5, 0.5),
    move(6.02, 0.52, 0.5),
  ];
  const path = buildPointerPath(track, 0.5);
  const rest = 1.1 + IDLE_HIDE_AFTER_SEC;

  it.each([
    ['while it moves', 0.5, 1],
    ['just before the rest counts', rest - 0.01, 1],
    ['halfway through the fade', rest + IDLE_FADE_OUT_SEC / 2, 0.5],
    ['gone', rest + IDLE_FADE_OUT_SEC + 0.5, 0],
    ['halfway back in once it moves', 6 + IDLE_FADE_IN_SEC / 2, 0.5],
    // The next sample 20 ms later carries on the same fade-in rather than showing it at once.
    ['still fading in after the next sample', 6.02 + 0.005, (0.025 / IDLE_FADE_IN_SEC)],
    ['back', 6.5, 1],
  ])('fades a resting pointer: %s', (_case, t, opacity) => {
    const frame = pointerFrameAt(path, { ...DEFAULT_POINTER_OPTIONS, clickHighlight: false }, t);
    expect(frame?.opacity ?? 0).toBeCloseTo(opacity, 9);
  });

  it('shows the pointer all along when hiding is off', () => {
    expect(pointerFrameAt(path, { ...DEFAULT_POINTER_OPTIONS, hideWhenIdle: false }, 5)?.opacity).toBe(1);
  });

  it.each([
    ['at the press', 1, [0]],
    ['a moment later', 1.1, [0.1 / CLICK_RING_SEC]],
    ['once it is over', 1 + CLICK_RING_SEC + 0.001, []],
    ['before the press', 0.99, []],
  ])('rings where the press is: %s', (_case, t, progress) => {
    const frame = pointerFrameAt(path, DEFAULT_POINTER_OPTIONS, t);
    expect(frame?.rings.map((r) => r.progress)).toEqual(progress.map((p) => expect.closeTo(p, 9)));
    for (const ring of frame?.rings ?? []) expect([ring.x, ring.y]).toEqual([0.4, 0.4]);
  });

  it('draws no ring with the highlight off, and nothing at all without a track', () => {
    expect(pointerFrameAt(path, { ...DEFAULT_POINTER_OPTIONS, clickHighlight: false }, 1.1)?.rings).toEqual([]);
    expect(pointerFrameAt(buildPointerPath([], 0.5), DEFAULT_POINTER_OPTIONS, 1)).toBeNull();
  });
});
