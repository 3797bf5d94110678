// Making zoom segments: by hand at the playhead, or suggested from the recorded presses.

import { clamp } from './clamp';
import { pressesInside, type CursorSample } from './cursorTrack';
import type { ZoomSegment } from './zoom';

const FOLLOW_DEFAULTS = { mode: 'follow-cursor', easeIn: 0.6, easeOut: 0.6, damping: 6 } as const;

const HAND_SCALE = 1.6;
const HAND_LENGTH_SEC = 4;
/** A segment added by hand may start no later than this before the end. */
const HAND_TAIL_SEC = 1;
const HAND_MIN_LENGTH_SEC = 0.8;

const SUGGESTED_SCALE = 1.5;
/** Presses at most this far apart share one suggested zoom. */
const CLUSTER_GAP_SEC = 2.5;
/** A suggestion is at full zoom this long before its first press… */
const SUGGESTED_LEAD_SEC = 0.4;
/** …and this long after its last one… */
const SUGGESTED_TAIL_SEC = 0.5;
/** …and in all at least this long, so the view never zooms in and straight back out. */
export const SUGGESTED_MIN_HOLD_SEC = 1;
/** Suggestions closer than this become one: the view would barely settle between them. */
const SUGGESTED_JOIN_GAP_SEC = 1;
/** A suggestion cut shorter than this by the recording's ends is not worth a zoom. */
const SUGGESTED_DROP_BELOW_SEC = 0.6;
/** Segments this close or overlapping play as one zoom: between them the view would zoom out and straight back in. */
export const JOIN_GAP_SEC = 0.25;
/** The shortest a segment can be dragged to. */
export const MIN_SEGMENT_SEC = 0.5;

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
 * One segment per cluster of presses inside the picture (presses at most 2.5 s apart): at full
 * zoom from 0.4 s before its first press to 0.5 s after its last, and for at least 1 s, with the
 * ramps around that, within the recording; clusters that would come within 1 s of each other
 * share one segment. Ids are "auto-" + start with 2 decimals + "-" + index in the batch.
 */
export function suggestZoomsFromClicks(samples: readonly CursorSample[], duration: number): ZoomSegment[] {
  const presses = pressesInside(samples)
    .map((s) => s.t)
    .filter((t) => t <= duration);
  const clusters: [first: number, last: number][] = [];
  for (const t of presses) {
    const current = clusters[clusters.length - 1];
    if (current && t - current[1] <= CLUSTER_GAP_SEC) current[1] = t;
    else clusters.push([t, t]);
  }
  const ease = FOLLOW_DEFAULTS.easeIn;
  const minLength = ease + SUGGESTED_MIN_HOLD_SEC + FOLLOW_DEFAULTS.easeOut;
  const spans: [start: number, end: number][] = [];
  for (const [first, last] of clusters) {
    const holdFrom = first - SUGGESTED_LEAD_SEC;
    const holdTo = Math.max(last + SUGGESTED_TAIL_SEC, holdFrom + SUGGESTED_MIN_HOLD_SEC);
    const end = Math.min(duration, holdTo + FOLLOW_DEFAULTS.easeOut);
    // Near the recording's end the zoom starts earlier rather than getting shorter.
    const start = Math.max(0, Math.min(holdFrom - ease, end - minLength));
    if (end - start < SUGGESTED_DROP_BELOW_SEC) continue;
    const previous = spans[spans.length - 1];
    if (previous && start - previous[1] < SUGGESTED_JOIN_GAP_SEC) previous[1] = Math.max(previous[1], end);
    else spans.push([start, end]);
  }
  return spans.map(([start, end], i) => ({
    id: `auto-${start.toFixed(2)}-${i}`,
    start,
    end,
    targetScale: SUGGESTED_SCALE,
    ...FOLLOW_DEFAULTS,
  }));
}

/**
 * The list with every run of overlapping or touching segments (closer than JOIN_GAP_SEC) made
 * one segment over their whole span. The joined segment is the one with id `keep` when that is
 * in the run (the one the user just placed), else the run's first; the others are gone.
 */
export function joinSegments(list: readonly ZoomSegment[], keep: string | null = null): ZoomSegment[] {
  const sorted = [...list].sort((a, b) => a.start - b.start);
  const out: ZoomSegment[] = [];
  for (const segment of sorted) {
    const previous = out[out.length - 1];
    if (!previous || segment.start - previous.end >= JOIN_GAP_SEC) {
      out.push(segment);
      continue;
    }
    const kept = segment.id === keep ? segment : previous;
    const start = Math.min(previous.start, segment.start);
    const end = Math.max(previous.end, segment.end);
    out[out.length - 1] = kept.start === start && kept.end === end ? kept : { ...kept, start, end };
  }
  return out;
}

/**
 * What "点击建议" adds to a list: the suggestions that neither overlap nor touch a segment
 * already there (a zoom the user placed or changed wins), each under an id not yet taken.
 */
export function newSuggestions(list: readonly ZoomSegment[], batch: readonly ZoomSegment[]): ZoomSegment[] {
  const taken = new Set(list.map((s) => s.id));
  const free = batch.filter(
    (s) => !list.some((other) => s.start - other.end < JOIN_GAP_SEC && other.start - s.end < JOIN_GAP_SEC),
  );
  return free.map((s) => {
    let id = s.id;
    for (let n = 2; taken.has(id); n++) id = `${s.id}-${n}`;
    taken.add(id);
    return id === s.id ? s : { ...s, id };
  });
}

/** Which part of a chip a drag holds: its body moves the segment, an edge moves that end. */
export type ChipGrip = 'body' | 'start' | 'end';

/**
 * A segment's span after its chip was dragged by `delta` seconds: the body keeps the length and
 * stays within the recording, an edge stops MIN_SEGMENT_SEC short of the other one and at the
 * recording's ends.
 */
export function draggedSpan(
  span: { readonly start: number; readonly end: number },
  grip: ChipGrip,
  delta: number,
  duration: number,
): { start: number; end: number } {
  const length = span.end - span.start;
  if (grip === 'body') {
    const start = clamp(span.start + delta, 0, Math.max(0, duration - length));
    return { start, end: start + length };
  }
  if (grip === 'start') return { start: clamp(span.start + delta, 0, span.end - MIN_SEGMENT_SEC), end: span.end };
  return { start: span.start, end: clamp(span.end + delta, span.start + MIN_SEGMENT_SEC, duration) };
}
