// Making zoom segments: by hand at the playhead, or suggested from the recorded presses.

import { pressesInside, type CursorSample } from './cursorTrack';
import type { ZoomSegment } from './zoom';

const FOLLOW_DEFAULTS = { mode: 'follow-cursor', easeIn: 0.6, easeOut: 0.6, damping: 6 } as const;

const HAND_SCALE = 1.6;
const HAND_LENGTH_SEC = 4;
/** A segment added by hand may start no later than this before the end. */
const HAND_TAIL_SEC = 1;
const HAND_MIN_LENGTH_SEC = 0.8;

const SUGGESTED_SCALE = 1.5;
const CLUSTER_GAP_SEC = 2.5;
const SUGGESTED_PADDING_SEC = 0.5;
const SUGGESTED_MIN_LENGTH_SEC = 1.2;
/** A padded cluster cut shorter than this by the recording's end is not worth a zoom. */
const SUGGESTED_DROP_BELOW_SEC = 0.6;

/** The list with the added segments, sorted by start; among equal starts the earlier entry stays first. */
export function withSegments(list: readonly ZoomSegment[], added: readonly ZoomSegment[]): ZoomSegment[] {
  return [...list, ...added].sort((a, b) => a.start - b.start);
}

export interface IdSource {
  /** Milliseconds since the epoch. */
  readonly now: () => number;
  /** Uniform in [0, 1). */
  readonly random: () => number;
}

const SYSTEM_IDS: IdSource = { now: () => Date.now(), random: () => Math.random() };

/** "zf-" + the time in base 36 + "-" + five random base-36 characters. */
export function handSegmentId(ids: IdSource = SYSTEM_IDS): string {
  let suffix = '';
  for (let i = 0; i < 5; i++) suffix += Math.min(35, Math.floor(ids.random() * 36)).toString(36);
  return `zf-${Math.floor(ids.now()).toString(36)}-${suffix}`;
}

/**
 * The segment "＋ 缩放片段" adds at the playhead: up to 4 s long, starting at least 1 s before the
 * end; null when the recording leaves less than 0.8 s for it.
 */
export function addSegmentAt(currentTime: number, duration: number, ids: IdSource = SYSTEM_IDS): ZoomSegment | null {
  const start = Math.min(currentTime, Math.max(0, duration - HAND_TAIL_SEC));
  const end = Math.min(duration, start + HAND_LENGTH_SEC);
  if (!(end - start >= HAND_MIN_LENGTH_SEC)) return null;
  return { id: handSegmentId(ids), start, end, targetScale: HAND_SCALE, ...FOLLOW_DEFAULTS };
}

/**
 * One segment per cluster of presses inside the picture (presses at most 2.5 s apart), padded by 0.5 s and at least
 * 1.2 s long within the recording. Ids are "auto-" + start with 2 decimals + "-" + index in the batch.
 */
export function suggestZoomsFromClicks(samples: readonly CursorSample[], duration: number): ZoomSegment[] {
  const presses = pressesInside(samples).map((s) => s.t);
  const clusters: [first: number, last: number][] = [];
  for (const t of presses) {
    const current = clusters[clusters.length - 1];
    if (current && t - current[1] <= CLUSTER_GAP_SEC) current[1] = t;
    else clusters.push([t, t]);
  }
  const segments: ZoomSegment[] = [];
  for (const [first, last] of clusters) {
    const start = Math.max(0, first - SUGGESTED_PADDING_SEC);
    const end = Math.min(duration, Math.max(last + SUGGESTED_PADDING_SEC, start + SUGGESTED_MIN_LENGTH_SEC));
    if (end - start < SUGGESTED_DROP_BELOW_SEC) continue;
    const id = `auto-${start.toFixed(2)}-${segments.length}`;
    segments.push({ id, start, end, targetScale: SUGGESTED_SCALE, ...FOLLOW_DEFAULTS });
  }
  return segments;
}
