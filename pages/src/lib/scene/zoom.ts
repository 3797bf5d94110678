// A zoom segment's camera path. Each segment is turned once into keyframes by a small physical
// model (an eased zoom envelope, a damped spring following the pointer, a dead zone that keeps
// the view still while the pointer moves inside it, a short snap to each press); the preview and
// the export only interpolate them, so both show the same motion.

import { clamp } from './clamp';
import { cursorAt, pressesInside, type CursorSample, type PicturePoint } from './cursorTrack';

export interface ZoomSegment {
  readonly id: string;
  /** Seconds on the recording's timeline, start < end. */
  readonly start: number;
  readonly end: number;
  readonly mode: 'follow-cursor';
  /** Magnification at full zoom. */
  readonly targetScale: number;
  /** Lengths of the zoom-in and zoom-out ramps, seconds. */
  readonly easeIn: number;
  readonly easeOut: number;
  /** Follow inertia: larger follows more slowly. */
  readonly damping: number;
}

/** The view at one instant: its centre as picture fractions and its magnification (≥ 1). */
export interface ZoomKeyframe extends PicturePoint {
  readonly t: number;
  readonly scale: number;
}

/** Speed limit of the follow, picture widths (or heights) per second, per axis. */
export const MAX_VELOCITY = 3.4;
/** Time constant of the follow at damping 4. */
export const FOLLOW_CENTER_TAU_SEC = 0.55;
/** Slightly over-damped, so the view settles without swinging past the pointer. */
export const FOLLOW_SPRING_ZETA = 1.05;
/** Dead-zone half-size as a fraction of the visible half-size. */
export const safeZoneInnerFraction = 0.5;
/** How long a press keeps the view locked on it. */
export const clickHoldSec = 0.4;
/** Keyframes per second of segment. */
export const KEYFRAME_RATE = 120;

/** Samples this far around a segment can still matter to it (a press's hold, plus a margin). */
const SAMPLE_WINDOW_SEC = clickHoldSec + 0.25;
/** A press pulls harder than the ordinary follow. */
const CLICK_STIFFNESS_BOOST = 1.35;
const CENTRE: PicturePoint = { x: 0.5, y: 0.5 };

/** Spring stiffness ω for a damping setting; from 6 on every setting gets the floor, 4.2. */
export function followStiffness(damping: number): number {
  return clamp(2.95 / Math.max((FOLLOW_CENTER_TAU_SEC * damping) / 4, 0.065), 4.2, 30);
}

export function easeOutCubic(u: number): number {
  return 1 - (1 - clamp(u, 0, 1)) ** 3;
}

/** Zoom progress 0..1 at t: eased in, held at 1, eased out; ramps longer than half the segment are cut to half. */
export function zoomEnvelope(segment: Pick<ZoomSegment, 'start' | 'end' | 'easeIn' | 'easeOut'>, t: number): number {
  const duration = Math.max(1e-6, segment.end - segment.start);
  const r = clamp(t - segment.start, 0, duration);
  const easeIn = clamp(segment.easeIn, 0, duration / 2);
  const easeOut = clamp(segment.easeOut, 0, duration / 2);
  if (easeIn > 0 && r < easeIn) return easeOutCubic(r / easeIn);
  if (easeOut > 0 && r > duration - easeOut) return 1 - easeOutCubic(clamp((r - (duration - easeOut)) / easeOut, 0, 1));
  return 1;
}

/** The nearest view centre whose magnified view stays inside the picture. */
export function clampCenter(point: PicturePoint, scale: number): PicturePoint {
  const half = 0.5 / Math.max(1, scale);
  if (half >= 1 - half - 1e-9) return CENTRE;
  return { x: clamp(point.x, half, 1 - half), y: clamp(point.y, half, 1 - half) };
}

/** The view's target: kept while the pointer stays within the dead zone around it, else the pointer (per axis). */
export function deadZoneTarget(
  target: PicturePoint,
  pointer: PicturePoint,
  scale: number,
  fraction: number,
): PicturePoint {
  const zone = (0.5 / Math.max(1, scale)) * clamp(fraction, 0.2, 0.95);
  const axis = (kept: number, moved: number) => (Math.abs(moved - kept) > zone ? moved : kept);
  return clampCenter({ x: axis(target.x, pointer.x), y: axis(target.y, pointer.y) }, scale);
}

/** The latest press at or before t and at most `hold` seconds old, or null. */
export function recentClick<P extends { readonly t: number }>(
  presses: readonly P[],
  t: number,
  hold: number,
): P | null {
  for (let i = presses.length - 1; i >= 0; i--) {
    const press = presses[i]!;
    if (press.t > t) continue;
    return t - press.t > hold ? null : press;
  }
  return null;
}

export interface SpringState {
  readonly x: number;
  readonly y: number;
  readonly vx: number;
  readonly vy: number;
}

/**
 * One step of a damped spring towards the target, per axis, speed-limited. A step that would
 * pass the target stops on it instead, so the view never overshoots the pointer.
 */
export function springStep(
  state: SpringState,
  target: PicturePoint,
  dt: number,
  stiffness: number,
  zeta: number,
  maxVelocity: number,
): SpringState {
  const step = clamp(dt, 1e-6, 0.05);
  const axis = (position: number, velocity: number, goal: number): [number, number] => {
    const acceleration = stiffness * stiffness * (goal - position) - 2 * zeta * stiffness * velocity;
    const nextVelocity = clamp(velocity + acceleration * step, -maxVelocity, maxVelocity);
    const nextPosition = clamp(position + nextVelocity * step, 0, 1);
    const crossed = (position <= goal && goal < nextPosition) || (position >= goal && goal > nextPosition);
    return crossed ? [goal, 0] : [nextPosition, nextVelocity];
  };
  const [x, vx] = axis(state.x, state.vx, target.x);
  const [y, vy] = axis(state.y, state.vy, target.y);
  return { x, y, vx, vy };
}

/**
 * The view's centre on a ramp at scale s, towards (or from) `full`, the centre at the peak scale.
 * The visible rectangle is the one of no zoom moved towards the one at full zoom by the same share
 * on every edge, so each edge of the picture moves one way only while the zoom comes or goes.
 */
export function rampCentre(full: PicturePoint, scale: number, peakScale: number): PicturePoint {
  const reach = 1 - 1 / Math.max(1, peakScale);
  const share = reach > 1e-9 ? clamp((1 - 1 / Math.max(1, scale)) / reach, 0, 1) : 0;
  return { x: 0.5 + (full.x - 0.5) * share, y: 0.5 + (full.y - 0.5) * share };
}

function resting(point: PicturePoint): SpringState {
  return { x: point.x, y: point.y, vx: 0, vy: 0 };
}

/**
 * The segment's camera path: keyframes at start + i/rate for i = 0 … ceil(duration × rate), so
 * the last may lie slightly after `end`. Empty for a segment of 0.01 s or less.
 */
export function buildZoomKeyframes(
  segment: ZoomSegment,
  samples: readonly CursorSample[],
  rate: number = KEYFRAME_RATE,
): ZoomKeyframe[] {
  const { start, end } = segment;
  const duration = end - start;
  if (!(duration > 0.01)) return [];
  const dt = 1 / rate;
  const count = Math.ceil(duration * rate);

  const window = samples.filter((s) => s.t >= start - SAMPLE_WINDOW_SEC && s.t <= end + SAMPLE_WINDOW_SEC);
  const presses = pressesInside(window);
  // A pointer at rest leaves no samples: the last one before the window is where it still is.
  const before = samples.filter((s) => s.t < start - SAMPLE_WINDOW_SEC).at(-1);
  if (before) window.unshift(before);
  const peakScale = Math.max(1, segment.targetScale);
  const easeOut = clamp(segment.easeOut, 0, Math.max(1e-6, duration) / 2);
  // Measured from the start as the envelope measures it: comparing t with end − easeOut instead
  // rounds differently at the boundary, and that one keyframe would snap back to the zoom-in.
  const easeOutFrom = duration - easeOut;
  // Ramps that meet leave no hold: the view turns round without following the pointer.
  const holds = easeOutFrom - clamp(segment.easeIn, 0, duration / 2) > 1e-9;
  const stiffness = followStiffness(segment.damping);
  const startPointer = cursorAt(window, start) ?? CENTRE;
  const startCentre = clampCenter(startPointer, peakScale);

  let spring = resting(CENTRE);
  let target = CENTRE;
  let zoomOutAnchor: PicturePoint | null = null;
  const keyframes: ZoomKeyframe[] = [];
  for (let i = 0; i <= count; i++) {
    const t = start + i / rate;
    const envelope = zoomEnvelope(segment, t);
    const scale = 1 + (peakScale - 1) * envelope;
    // Null while the pointer is outside the picture: the view stays where it was.
    const pointer = cursorAt(window, t);
    let centre: PicturePoint;
    if (easeOut > 0 && t - start > easeOutFrom && envelope < 1) {
      // The view glides back to the picture's centre as the zoom leaves.
      zoomOutAnchor ??= clampCenter(spring, peakScale);
      centre = rampCentre(zoomOutAnchor, scale, peakScale);
      spring = resting(centre);
      target = centre;
    } else if (envelope < 1) {
      // While zooming in the view heads for where the pointer was at the segment's start.
      spring = resting(startCentre);
      target = startCentre;
      centre = rampCentre(startCentre, scale, peakScale);
    } else {
      const press = recentClick(presses, t, clickHoldSec);
      if (press) target = clampCenter(press, scale);
      else if (pointer) target = deadZoneTarget(target, pointer, scale, safeZoneInnerFraction);
      const pull = press ? stiffness * CLICK_STIFFNESS_BOOST : stiffness;
      if (holds) spring = springStep(spring, target, dt, pull, FOLLOW_SPRING_ZETA, MAX_VELOCITY);
      centre = clampCenter(spring, scale);
    }
    keyframes.push({ t, x: centre.x, y: centre.y, scale });
  }
  return keyframes;
}
