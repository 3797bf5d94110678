// Reading a segment's keyframes at an instant, for the preview and the export alike.

import { clamp } from './clamp';
import { lastIndexAtOrBefore } from './timeSearch';
import type { ZoomKeyframe, ZoomSegment } from './zoom';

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

/** The view at t, interpolated between keyframes; a still, unmagnified centre without any. */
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
  return { t, x: a.x + (b.x - a.x) * f, y: a.y + (b.y - a.y) * f, scale: a.scale + (b.scale - a.scale) * f };
}

/**
 * The picture's transform at t for a picture of width × height output pixels. At full zoom the
 * keyframe's centre lands on the middle of the picture's rectangle; the translation grows with
 * the zoom's progress while the magnification follows the keyframe's own scale.
 */
export function zoomTransformAt(
  t: number,
  keyframes: readonly ZoomKeyframe[] | null | undefined,
  width: number,
  height: number,
): ZoomTransform {
  if (!keyframes || keyframes.length < 2) return IDENTITY;
  const k = sampleKeyframes(keyframes, t);
  const peak = keyframes.reduce((most, keyframe) => Math.max(most, keyframe.scale), 1);
  const progress = peak > 1.0001 ? clamp((k.scale - 1) / (peak - 1), 0, 1) : 0;
  return {
    x: progress * (width / 2 - k.x * width * peak),
    y: progress * (height / 2 - k.y * height * peak),
    scale: k.scale,
  };
}
