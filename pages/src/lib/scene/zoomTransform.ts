// Reading a segment's keyframes at an instant, for the preview and the export alike.

import { lastIndexAtOrBefore } from './timeSearch';
import { clampCenter, type ZoomKeyframe, type ZoomSegment } from './zoom';

/** How to draw the picture: its top-left corner moved by (x, y) output pixels and magnified by scale about it. */
export interface ZoomTransform {
  readonly x: number;
  readonly y: number;
  readonly scale: number;
}

const IDENTITY: ZoomTransform = { x: 0, y: 0, scale: 1 };

/** The segment that plays at t: the first in list order whose span holds t, both ends included. */
export function segmentAt<S extends Pick<ZoomSegment, 'start' | 'end'>>(segments: readonly S[], t: number): S | null {
  return segments.find((segment) => segment.start <= t && t <= segment.end) ?? null;
}

/**
 * The view at t, interpolated between keyframes; a still, unmagnified centre without any. The
 * visible rectangle's edges are interpolated, not the centre and scale, so that an edge moving one
 * way from keyframe to keyframe also does so in between.
 */
export function sampleKeyframes(keyframes: readonly ZoomKeyframe[], t: number): ZoomKeyframe {
  const first = keyframes[0];
  const last = keyframes[keyframes.length - 1];
  if (first === undefined || last === undefined) return { t, x: 0.5, y: 0.5, scale: 1 };
  if (t <= first.t) return { t, x: first.x, y: first.y, scale: first.scale };
  if (t >= last.t) return { t, x: last.x, y: last.y, scale: last.scale };
  const i = lastIndexAtOrBefore(keyframes, t);
  const a = keyframes[i]!;
  const b = keyframes[i + 1]!;
  const f = (t - a.t) / Math.max(1e-9, b.t - a.t);
  const half = (k: ZoomKeyframe) => 0.5 / Math.max(1e-9, k.scale);
  const lerp = (p: number, q: number) => p + (q - p) * f;
  const left = lerp(a.x - half(a), b.x - half(b));
  const right = lerp(a.x + half(a), b.x + half(b));
  const top = lerp(a.y - half(a), b.y - half(b));
  return { t, x: (left + right) / 2, y: top + (right - left) / 2, scale: 1 / Math.max(1e-9, right - left) };
}

/**
 * The picture's transform at t for a picture of width × height output pixels: the keyframe's
 * centre lands on the middle of the picture's rectangle, magnified by its scale. A centre whose
 * view would show something outside the picture is moved in first.
 */
export function zoomTransformAt(
  t: number,
  keyframes: readonly ZoomKeyframe[] | null | undefined,
  width: number,
  height: number,
): ZoomTransform {
  if (!keyframes || keyframes.length < 2) return IDENTITY;
  const k = sampleKeyframes(keyframes, t);
  const scale = Math.max(1, k.scale);
  const centre = clampCenter(k, scale);
  return { x: width / 2 - centre.x * width * scale, y: height / 2 - centre.y * height * scale, scale };
}
