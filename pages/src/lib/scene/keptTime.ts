// Which parts of a recording the output keeps: the trims take time off its start and end, the
// cuts take ranges out of the middle. Everything else of the scene (zoom segments, the pointer,
// captions) keeps its place on the recording's timeline; only the output's clock skips the cuts.
//
//   recording  0 ──trim──┤ kept ├─cut─┤ kept ├──trim── duration
//   output               0 ────────── kept total

/** A span of seconds, start before end. */
export interface TimeRange {
  readonly start: number;
  readonly end: number;
}

/** Seconds taken off the recording's start and off its end. */
export interface Trims {
  readonly start: number;
  readonly end: number;
}

export const NO_TRIMS: Trims = { start: 0, end: 0 };

/** Less kept time than this is no video: a trim or cut that would leave less is refused. */
export const MIN_KEPT_SEC = 0.5;

/** More cuts than anyone makes by hand: the bound on what a file or an export may carry. */
export const MAX_CUTS = 500;

/** Sorted, within [0, duration], with overlapping and touching ranges joined; empty ones dropped. */
export function joinRanges(ranges: readonly TimeRange[], duration: number): TimeRange[] {
  const clamped = ranges
    .map((r) => ({ start: Math.max(0, r.start), end: Math.min(duration, r.end) }))
    .filter((r) => r.end > r.start)
    .sort((a, b) => a.start - b.start);
  const joined: TimeRange[] = [];
  for (const range of clamped) {
    const last = joined.at(-1);
    if (last && range.start <= last.end) joined[joined.length - 1] = { start: last.start, end: Math.max(last.end, range.end) };
    else joined.push(range);
  }
  return joined;
}

/** The recording's ranges the output shows, in order. */
export function keptRanges(duration: number, trims: Trims, cuts: readonly TimeRange[]): TimeRange[] {
  const from = Math.max(0, trims.start);
  const to = Math.min(duration, duration - trims.end);
  const kept: TimeRange[] = [];
  let start = from;
  for (const cut of joinRanges(cuts, duration)) {
    if (cut.end <= start) continue;
    if (cut.start >= to) break;
    if (cut.start > start) kept.push({ start, end: cut.start });
    start = cut.end;
  }
  if (to > start) kept.push({ start, end: to });
  return kept;
}

export const keptSeconds = (kept: readonly TimeRange[]) => kept.reduce((sum, r) => sum + (r.end - r.start), 0);

/** Where a recording instant falls in the output; an instant cut away falls where the cut was. */
export function outputTime(kept: readonly TimeRange[], t: number): number {
  let before = 0;
  for (const range of kept) {
    if (t < range.end) return before + Math.max(0, t - range.start);
    before += range.end - range.start;
  }
  return before;
}

/**
 * The recording instant the output shows at `o` seconds. A join belongs to the range after it,
 * so the first frame after a cut shows the recording from just after the cut.
 */
export function recordingTime(kept: readonly TimeRange[], o: number): number {
  let before = 0;
  for (const range of kept) {
    const length = range.end - range.start;
    if (o < before + length) return range.start + Math.max(0, o - before);
    before += length;
  }
  return kept.at(-1)?.end ?? 0;
}

/**
 * Where playback at recording time `t` goes on: `t` itself inside a kept range, the start of the
 * next one when `t` is trimmed or cut away, null past the last kept instant.
 */
export function playableTime(kept: readonly TimeRange[], t: number): number | null {
  for (const range of kept) {
    if (t < range.start) return range.start;
    if (t < range.end) return t;
  }
  return null;
}

/** The cuts with `range` cut out too; null when it would leave less than the minimum kept. */
export function withCut(duration: number, trims: Trims, cuts: readonly TimeRange[], range: TimeRange): TimeRange[] | null {
  const next = joinRanges([...cuts, range], duration);
  if (next.length > MAX_CUTS) return null;
  return keptSeconds(keptRanges(duration, trims, next)) >= MIN_KEPT_SEC ? next : null;
}

/** The cuts without the one at `index`. */
export const withoutCut = (cuts: readonly TimeRange[], index: number): TimeRange[] => cuts.filter((_, i) => i !== index);

/**
 * Trims as a handle drag asks for them, each within the recording and shortened so that the
 * minimum stays kept: the trim that is not being dragged keeps its length.
 */
export function fittedTrims(duration: number, cuts: readonly TimeRange[], asked: Trims, held: 'start' | 'end'): Trims | null {
  const clampTrim = (value: number) => Math.min(Math.max(0, value), duration);
  let trims = { start: clampTrim(asked.start), end: clampTrim(asked.end) };
  const enough = (t: Trims) => keptSeconds(keptRanges(duration, t, cuts)) >= MIN_KEPT_SEC - 1e-9;
  if (enough(trims)) return trims;
  // The largest trim on the dragged side that still keeps the minimum, found by halving.
  let low = 0;
  let high = trims[held];
  if (!enough({ ...trims, [held]: low })) return null;
  for (let i = 0; i < 40; i++) {
    const mid = (low + high) / 2;
    if (enough({ ...trims, [held]: mid })) low = mid;
    else high = mid;
  }
  trims = { ...trims, [held]: low };
  return trims;
}

/**
 * Trims and cuts read from a file, made to keep the minimum of a recording of `duration`: a file
 * written for a longer recording (or damaged) loses its trims first, then its cuts.
 */
export function keepingEnough(duration: number, trims: Trims, cuts: readonly TimeRange[]): { trims: Trims; cuts: readonly TimeRange[] } {
  const enough = (t: Trims, c: readonly TimeRange[]) => keptSeconds(keptRanges(duration, t, c)) >= MIN_KEPT_SEC;
  if (enough(trims, cuts)) return { trims, cuts };
  if (enough(NO_TRIMS, cuts)) return { trims: NO_TRIMS, cuts };
  return { trims: NO_TRIMS, cuts: [] };
}
