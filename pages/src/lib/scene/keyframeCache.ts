// Keyframes are computed once per segment edit and kept by segment id, so playback and export
// only interpolate, and editing one segment recomputes only that one.

import type { CursorSample } from './cursorTrack';
import { buildZoomKeyframes, type ZoomKeyframe, type ZoomSegment } from './zoom';

export interface CachedKeyframes {
  readonly signature: string;
  readonly keyframes: readonly ZoomKeyframe[];
}

export type KeyframeCache = ReadonlyMap<string, CachedKeyframes>;

export const EMPTY_KEYFRAME_CACHE: KeyframeCache = new Map();

/** What a segment's keyframes depend on: the whole record, and which cursor track they follow. */
export function keyframeSignature(segment: ZoomSegment, samples: readonly CursorSample[]): string {
  const first = samples[0];
  return `${JSON.stringify(segment)}|${samples.length}:${first === undefined ? 'none' : first.t}`;
}

/**
 * The cache for the current segments and track: entries whose signature still matches are kept,
 * others are built again, and entries of segments no longer listed are dropped. When nothing
 * changed the same cache object comes back, so its users need not redraw.
 */
export function updateKeyframeCache(
  cache: KeyframeCache,
  segments: readonly ZoomSegment[],
  samples: readonly CursorSample[],
  build: (segment: ZoomSegment, samples: readonly CursorSample[]) => readonly ZoomKeyframe[] = buildZoomKeyframes,
): KeyframeCache {
  const next = new Map<string, CachedKeyframes>();
  let unchanged = true;
  for (const segment of segments) {
    // Pressing "点击建议" twice gives equal segments under equal ids; the first one plays.
    if (next.has(segment.id)) continue;
    const signature = keyframeSignature(segment, samples);
    const cached = cache.get(segment.id);
    if (cached?.signature === signature) {
      next.set(segment.id, cached);
    } else {
      next.set(segment.id, { signature, keyframes: build(segment, samples) });
      unchanged = false;
    }
  }
  return unchanged && next.size === cache.size ? cache : next;
}

/** A segment's keyframes, or null when it has none cached. */
export function keyframesOf(cache: KeyframeCache, id: string): readonly ZoomKeyframe[] | null {
  return cache.get(id)?.keyframes ?? null;
}
