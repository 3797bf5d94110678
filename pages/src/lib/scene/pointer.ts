// The pointer as drawn: the recorded path smoothed by a critically damped spring, presses kept
// where and when they happened, a ring where a press lands, and a fade while the pointer rests.
// Everything is a pure function of the track, the options and the instant, so the preview, a
// seek and the export show the same pointer at the same time.

import { clamp } from './clamp';
import type { CursorSample, PicturePoint } from './cursorTrack';
import { drawCursor, type DrawingSurface } from './drawing';
import { lastIndexAtOrBefore } from './timeSearch';

export interface PointerOptions {
  /** Glyph size as a multiple of the layout's cursor size. */
  readonly size: number;
  /** 0 draws the path as recorded; 1 is the smoothest glide. */
  readonly smoothing: number;
  /** A short ring where each press happens. */
  readonly clickHighlight: boolean;
  /** Fade the pointer out after it has rested a while, back in when it moves. */
  readonly hideWhenIdle: boolean;
}

export const DEFAULT_POINTER_OPTIONS: PointerOptions = Object.freeze({
  size: 1.25,
  smoothing: 0.5,
  clickHighlight: true,
  hideWhenIdle: true,
});

/** The spring's time constant at smoothing 1; a step settles to 95 % in about 4.7 of them. */
export const MAX_SMOOTHING_TAU_SEC = 0.16;
/** Samples further apart than this mean the pointer rested between them (the recorder writes only changes). */
export const REST_GAP_SEC = 0.1;
/** After a rest the pointer leaves for the next sample this long before it. */
const REST_LEAVE_SEC = 1 / 30;
/** Around a press (from down to up) the smoothed path blends into the recorded one over this time. */
export const PRESS_BLEND_SEC = 0.12;
export const IDLE_HIDE_AFTER_SEC = 2;
export const IDLE_FADE_OUT_SEC = 0.4;
export const IDLE_FADE_IN_SEC = 0.15;
export const CLICK_RING_SEC = 0.45;
/** Moves smaller than this (picture fractions) do not wake a resting pointer. */
const STILL_EPSILON = 1e-6;

/** The corners of the target path (the recorded one with rests held) and the smoothed state at each. */
interface Knots {
  readonly count: number;
  readonly t: Float64Array;
  readonly x: Float64Array;
  readonly y: Float64Array;
  /** 0 while the pointer is outside the picture. */
  readonly visible: Uint8Array;
  readonly fx: Float64Array;
  readonly fy: Float64Array;
  readonly vx: Float64Array;
  readonly vy: Float64Array;
}

interface Press extends PicturePoint {
  readonly t: number;
  /** When the button went up again (t when the track never says). */
  readonly until: number;
}

/** A track prepared once for drawing: where the pointer is, when it moved, where it pressed. */
export interface PointerPath {
  readonly knots: Knots;
  /** 0 when the path is drawn as recorded. */
  readonly stiffness: number;
  readonly presses: readonly Press[];
  /** Instants the pointer moved or a button changed, ascending. */
  readonly activity: readonly { readonly t: number }[];
  /** For each activity instant, the one its run of activity began with. */
  readonly runStart: readonly number[];
}

function emptyKnots(capacity: number): Knots {
  const numbers = () => new Float64Array(capacity);
  return { count: 0, t: numbers(), x: numbers(), y: numbers(), visible: new Uint8Array(capacity), fx: numbers(), fy: numbers(), vx: numbers(), vy: numbers() };
}

export const EMPTY_POINTER_PATH: PointerPath = Object.freeze({
  knots: emptyKnots(0),
  stiffness: 0,
  presses: [],
  activity: [],
  runStart: [],
});

/** What the side panel offers for the glyph's size. */
export const POINTER_SIZE_RANGE = { min: 0.5, max: 3 } as const;

/** The options with a change applied, numbers kept to their ranges; a value that is no finite number is ignored. */
export function changedPointerOptions(options: PointerOptions, change: Partial<PointerOptions>): PointerOptions {
  const number = (value: number | undefined, current: number, lo: number, hi: number) =>
    value !== undefined && Number.isFinite(value) ? clamp(value, lo, hi) : current;
  return {
    size: number(change.size, options.size, POINTER_SIZE_RANGE.min, POINTER_SIZE_RANGE.max),
    smoothing: number(change.smoothing, options.smoothing, 0, 1),
    clickHighlight: change.clickHighlight ?? options.clickHighlight,
    hideWhenIdle: change.hideWhenIdle ?? options.hideWhenIdle,
  };
}

/** Spring stiffness ω for a smoothing setting; 0 for none. */
export function smoothingStiffness(smoothing: number): number {
  const tau = clamp(smoothing, 0, 1) * MAX_SMOOTHING_TAU_SEC;
  return tau > 1e-3 ? 1 / tau : 0;
}

interface AxisState {
  readonly x: number;
  readonly v: number;
}

/**
 * A critically damped spring after h seconds, from (x, v), following a target that starts at
 * `from` and moves at `slope`. Solved exactly, so the result never depends on a step size.
 */
export function springAfter(state: AxisState, from: number, slope: number, omega: number, h: number): AxisState {
  const lag = (2 * slope) / omega;
  const a = state.x - (from - lag);
  const b = state.v - slope + omega * a;
  const decay = Math.exp(-omega * h);
  return { x: from + slope * h - lag + (a + b * h) * decay, v: slope + (b - omega * (a + b * h)) * decay };
}

function pressesOf(samples: readonly CursorSample[]): Press[] {
  const presses: Press[] = [];
  let open: CursorSample | null = null;
  const close = (until: number) => {
    if (open && !open.outside) presses.push({ t: open.t, x: open.x, y: open.y, until });
    open = null;
  };
  for (const sample of samples) {
    if (sample.kind === 'down') {
      close(open ? (open as CursorSample).t : sample.t);
      open = sample;
    } else if (sample.kind === 'up') close(sample.t);
  }
  if (open) close((open as CursorSample).t);
  return presses;
}

function activityOf(samples: readonly CursorSample[]): { activity: { t: number }[]; runStart: number[] } {
  const activity: { t: number }[] = [];
  const runStart: number[] = [];
  let previous: CursorSample | undefined;
  for (const sample of samples) {
    const moved =
      !previous ||
      sample.kind !== 'move' ||
      Math.abs(sample.x - previous.x) > STILL_EPSILON ||
      Math.abs(sample.y - previous.y) > STILL_EPSILON ||
      sample.outside !== previous.outside;
    previous = sample;
    if (!moved) continue;
    const last = activity[activity.length - 1];
    // A rest long enough to start the fade ends the run: the next movement fades the pointer back in.
    const newRun = last === undefined || sample.t - last.t > IDLE_HIDE_AFTER_SEC;
    runStart.push(newRun ? activity.length : runStart[runStart.length - 1]!);
    activity.push({ t: sample.t });
  }
  return { activity, runStart };
}

/** Prepares a track (ascending times) for drawing with a smoothing setting; do it once per track and setting. */
export function buildPointerPath(samples: readonly CursorSample[], smoothing: number): PointerPath {
  const stiffness = smoothingStiffness(smoothing);
  const knots = emptyKnots(2 * samples.length);
  let count = 0;
  let x: AxisState = { x: 0, v: 0 };
  let y: AxisState = { x: 0, v: 0 };
  const corner = (t: number, px: number, py: number, visible: boolean) => {
    const i = count++;
    knots.t[i] = t;
    knots.x[i] = px;
    knots.y[i] = py;
    knots.visible[i] = visible ? 1 : 0;
    if (i === 0 || !knots.visible[i - 1] || stiffness === 0) {
      // The pointer comes into the picture where it is, at rest.
      x = { x: px, v: 0 };
      y = { x: py, v: 0 };
    } else {
      const h = t - knots.t[i - 1]!;
      const [sx, sy] = slopeOf(knots, i - 1);
      x = springAfter(x, knots.x[i - 1]!, sx, stiffness, h);
      y = springAfter(y, knots.y[i - 1]!, sy, stiffness, h);
    }
    knots.fx[i] = x.x;
    knots.fy[i] = y.x;
    knots.vx[i] = x.v;
    knots.vy[i] = y.v;
  };
  for (const sample of samples) {
    const visible = !sample.outside;
    const last = count - 1;
    // Without a sample while resting, the line from the last one would creep all the rest long.
    if (last >= 0 && knots.visible[last] && visible && sample.t - knots.t[last]! > REST_GAP_SEC) {
      corner(sample.t - REST_LEAVE_SEC, knots.x[last]!, knots.y[last]!, true);
    }
    corner(sample.t, sample.x, sample.y, visible);
  }
  return { knots: { ...knots, count }, stiffness, presses: pressesOf(samples), ...activityOf(samples) };
}

/** The target's slope on the piece after knot i: none towards a hidden corner, past the last or over no time. */
function slopeOf(knots: Knots, i: number): [number, number] {
  const j = i + 1;
  if (j >= knots.t.length || !knots.visible[j]) return [0, 0];
  const h = knots.t[j]! - knots.t[i]!;
  if (!(h > 1e-9)) return [0, 0];
  return [(knots.x[j]! - knots.x[i]!) / h, (knots.y[j]! - knots.y[i]!) / h];
}

/** Index of the last knot at or before t, or -1 before the first. */
function knotAtOrBefore(knots: Knots, t: number): number {
  if (knots.count === 0 || t < knots.t[0]!) return -1;
  let lo = 0;
  let hi = knots.count - 1;
  if (t >= knots.t[hi]!) return hi;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (knots.t[mid]! <= t) lo = mid;
    else hi = mid;
  }
  return lo;
}

function smoothstep(u: number): number {
  const v = clamp(u, 0, 1);
  return v * v * (3 - 2 * v);
}

/** How much of the recorded path shows through at t: 1 from a press's down to its up, blending out around. */
function pressWeight(presses: readonly Press[], t: number): number {
  let weight = 0;
  for (const press of presses) {
    if (press.t - PRESS_BLEND_SEC > t) break;
    if (press.until + PRESS_BLEND_SEC < t) continue;
    const w =
      t < press.t ? smoothstep(1 - (press.t - t) / PRESS_BLEND_SEC) : t <= press.until ? 1 : smoothstep(1 - (t - press.until) / PRESS_BLEND_SEC);
    weight = Math.max(weight, w);
  }
  return weight;
}

/** Where the pointer is drawn at t, as picture fractions; null without a track and while it is outside the picture. */
export function pointerPositionAt(path: PointerPath, t: number): PicturePoint | null {
  const { knots } = path;
  if (knots.count === 0) return null;
  const i = Math.max(0, knotAtOrBefore(knots, t));
  if (!knots.visible[i]) return null;
  // Before the first knot the pointer waits where the track begins.
  const h = Math.max(0, t - knots.t[i]!);
  const [sx, sy] = i + 1 < knots.count ? slopeOf(knots, i) : [0, 0];
  const recorded = { x: knots.x[i]! + sx * h, y: knots.y[i]! + sy * h };
  if (path.stiffness === 0) return recorded;
  const smoothed = {
    x: springAfter({ x: knots.fx[i]!, v: knots.vx[i]! }, knots.x[i]!, sx, path.stiffness, h).x,
    y: springAfter({ x: knots.fy[i]!, v: knots.vy[i]! }, knots.y[i]!, sy, path.stiffness, h).x,
  };
  const w = pressWeight(path.presses, t);
  return { x: smoothed.x + (recorded.x - smoothed.x) * w, y: smoothed.y + (recorded.y - smoothed.y) * w };
}

function idleFade(rest: number): number {
  return 1 - clamp((rest - IDLE_HIDE_AFTER_SEC) / IDLE_FADE_OUT_SEC, 0, 1);
}

/** The pointer's opacity at t when it hides while resting: 1 while it moves, fading out after a rest and back in. */
export function idleOpacity(path: PointerPath, t: number): number {
  const { activity, runStart } = path;
  const firstActivity = activity[0];
  if (firstActivity === undefined || t < firstActivity.t) return 1;
  const last = t >= activity[activity.length - 1]!.t ? activity.length - 1 : lastIndexAtOrBefore(activity, t);
  const fadingOut = idleFade(t - activity[last]!.t);
  const start = runStart[last]!;
  if (start === 0) return fadingOut;
  const began = activity[start]!.t;
  const before = idleFade(began - activity[start - 1]!.t);
  const fadingIn = before + (1 - before) * clamp((t - began) / IDLE_FADE_IN_SEC, 0, 1);
  return Math.min(fadingIn, fadingOut);
}

/** A press's ring at one instant, in units of the glyph's size. */
export interface ClickRing extends PicturePoint {
  /** 0 at the press, 1 when the ring is gone. */
  readonly progress: number;
}

export interface PointerFrame extends PicturePoint {
  readonly opacity: number;
  readonly rings: readonly ClickRing[];
}

/** Everything drawn of the pointer at t, or null when nothing is. */
export function pointerFrameAt(path: PointerPath, options: PointerOptions, t: number): PointerFrame | null {
  const position = pointerPositionAt(path, t);
  const rings: ClickRing[] = [];
  if (options.clickHighlight) {
    for (const press of path.presses) {
      if (press.t > t) break;
      if (t - press.t < CLICK_RING_SEC) rings.push({ x: press.x, y: press.y, progress: (t - press.t) / CLICK_RING_SEC });
    }
  }
  const opacity = position && options.hideWhenIdle ? idleOpacity(path, t) : position ? 1 : 0;
  if (opacity <= 0 && rings.length === 0) return null;
  return { x: position?.x ?? 0, y: position?.y ?? 0, opacity, rings };
}

export const CLICK_RING_COLOUR = '#3d8bff';

/** How a ring looks at its progress for a glyph of `size` pixels: it widens and fades. */
export function clickRingStyle(progress: number, size: number): { radius: number; lineWidth: number; alpha: number } {
  const p = clamp(progress, 0, 1);
  const grown = 1 - (1 - p) ** 3;
  return { radius: size * (0.3 + 0.7 * grown), lineWidth: Math.max(1.5, size * 0.1 * (1 - 0.5 * p)), alpha: 0.9 * (1 - p) ** 2 };
}

/** What drawPointer needs beyond the glyph's calls. */
export interface PointerSurface extends DrawingSurface {
  globalAlpha: number;
  arc(x: number, y: number, radius: number, startAngle: number, endAngle: number): void;
}

/** Draws the rings, then the glyph, on a picture of width × height pixels; `size` is the glyph's in pixels. */
export function drawPointer(surface: PointerSurface, frame: PointerFrame, width: number, height: number, size: number) {
  for (const ring of frame.rings) {
    const style = clickRingStyle(ring.progress, size);
    surface.save();
    surface.globalAlpha = style.alpha;
    surface.strokeStyle = CLICK_RING_COLOUR;
    surface.lineWidth = style.lineWidth;
    surface.beginPath();
    surface.arc(ring.x * width, ring.y * height, style.radius, 0, 2 * Math.PI);
    surface.stroke();
    surface.restore();
  }
  if (frame.opacity <= 0) return;
  surface.save();
  surface.globalAlpha = frame.opacity;
  drawCursor(surface, frame.x * width, frame.y * height, size);
  surface.restore();
}
