import { describe, expect, it } from 'vitest';
import type { CursorSample } from './cursorTrack';
import type { ZoomSegment } from './zoom';
import {
  addSegmentAt,
  draggedSpan,
  handSegmentId,
  joinSegments,
  newSuggestions,
  SUGGESTED_MIN_HOLD_SEC,
  suggestZoomsFromClicks,
  withSegments,
} from './zoomSegments';

const fixedIds = { now: () => 1_700_000_000_000, random: () => 0.5 };

describe('addSegmentAt', () => {
  it.each([
    ['at the playhead', 2, 60, 2, 6],
    ['cut at the end of the recording', 57.5, 60, 57.5, 60],
    ['at the very end, 1 s before it', 60, 60, 59, 60],
    ['filling a recording of 0.8 s', 0.5, 0.8, 0, 0.8],
  ])('places a segment %s', (_case, currentTime, duration, start, end) => {
    const added = addSegmentAt(currentTime, duration, fixedIds);
    expect(added).toMatchObject({ start, end });
  });

  it.each([0.79, 0.5, 0])('adds nothing to a recording of %s s', (duration) => {
    expect(addSegmentAt(0, duration, fixedIds)).toBeNull();
  });

  it('makes a follow segment with the hand defaults and a fresh id', () => {
    expect(addSegmentAt(2, 60, fixedIds)).toEqual({
      id: `zf-${(1_700_000_000_000).toString(36)}-iiiii`,
      start: 2,
      end: 6,
      mode: 'follow-cursor',
      targetScale: 1.6,
      easeIn: 0.6,
      easeOut: 0.6,
      damping: 6,
    });
  });
});

describe('handSegmentId', () => {
  it('draws five base-36 characters after the time', () => {
    const draws = [0, 0.999999, 0.5, 0.1, 0.75];
    const id = handSegmentId({ now: () => 36 ** 3, random: () => draws.shift()! });
    expect(id).toBe('zf-1000-0zi3r');
  });

  it('differs between calls with the system clock and random source', () => {
    expect(handSegmentId()).toMatch(/^zf-[0-9a-z]+-[0-9a-z]{5}$/);
    expect(handSegmentId()).not.toBe(handSegmentId());
  });
});

describe('suggestZoomsFromClicks', () => {
  const press = (t: number): CursorSample => ({ t, x: 0.5, y: 0.5, kind: 'down' });
  const other = (t: number, kind: 'move' | 'up'): CursorSample => ({ t, x: 0.5, y: 0.5, kind });

  it('makes one segment per cluster of presses', () => {
    const samples = [other(0.5, 'move'), press(1), other(1.1, 'up'), press(2), other(2.1, 'up'), press(6)];
    const segments = suggestZoomsFromClicks(samples, 10);
    expect(segments.map((s) => s.id)).toEqual(['auto-0.00-0', 'auto-5.00-1']);
    expect(segments[0]).toEqual({
      id: 'auto-0.00-0',
      start: 0,
      end: 3.1,
      mode: 'follow-cursor',
      targetScale: 1.5,
      easeIn: 0.6,
      easeOut: 0.6,
      damping: 6,
    });
    expect(segments[1]!.start).toBeCloseTo(5, 12);
    expect(segments[1]!.end).toBeCloseTo(7.2, 12);
  });

  it.each([
    // Full zoom from 0.4 s before the first press to 0.5 s after the last, at least 1 s, ramps of 0.6 s around.
    ['a press at 0.1 s', [0.1], 10, [[0, 1.3]]],
    ['a press at 3 s', [3], 10, [[2, 4.2]]],
    ['presses exactly 2.5 s apart', [1, 3.5], 10, [[0, 4.6]]],
    // Two clusters whose zooms would come 0.31 s apart: one zoom, no zooming out between.
    ['presses just over 2.5 s apart', [1, 3.51], 10, [[0, 4.71]]],
    ['presses 4 s apart', [1, 5], 10, [[0, 2.2], [4, 6.2]]],
    // Near the end the zoom starts earlier instead of being cut short.
    ['a press 0.05 s before the end', [9.95], 10, [[7.8, 10]]],
    ['a press in a recording of 0.5 s', [0.2], 0.5, []],
  ])('for %s', (_case, times, duration, spans) => {
    const segments = suggestZoomsFromClicks(times.map(press), duration);
    expect(segments.map((s) => [s.start, s.end])).toEqual(spans.map(([a, b]) => [expect.closeTo(a!, 12), expect.closeTo(b!, 12)]));
    // Each holds the view at full zoom for SUGGESTED_MIN_HOLD_SEC at least, unless the recording's start cuts it.
    for (const s of segments) if (s.start > 0) expect(s.end - s.start - s.easeIn - s.easeOut).toBeGreaterThanOrEqual(SUGGESTED_MIN_HOLD_SEC - 1e-9);
  });

  it('suggests nothing for presses outside the picture', () => {
    const outside = (t: number, kind: 'down' | 'up'): CursorSample => ({ t, x: 0, y: 0, kind, outside: true });
    const samples = [press(1), other(1, 'up'), outside(6, 'down'), outside(6, 'up')];
    expect(suggestZoomsFromClicks(samples, 10).map((s) => s.id)).toEqual(['auto-0.00-0']);
  });

  it('drops presses past the end of a video shorter than its cursor track', () => {
    const segments = suggestZoomsFromClicks([press(1), press(20)], 10);
    expect(segments.map((s) => s.id)).toEqual(['auto-0.00-0']);
  });

  it.each([
    ['no samples', []],
    ['no presses', [other(1, 'move'), other(2, 'up')]],
  ])('suggests nothing with %s', (_case, samples) => {
    expect(suggestZoomsFromClicks(samples, 10)).toEqual([]);
  });
});

describe('withSegments', () => {
  const at = (id: string, start: number) => ({ id, start, end: start + 1 }) as ZoomSegment;

  it('keeps the list sorted by start, an earlier entry first among equal starts', () => {
    const list = [at('a', 1), at('b', 5)];
    const merged = withSegments(list, [at('c', 3), at('d', 1), at('e', 0)]);
    expect(merged.map((s) => s.id)).toEqual(['e', 'a', 'd', 'c', 'b']);
    expect(list.map((s) => s.id)).toEqual(['a', 'b']);
  });
});

describe('joinSegments', () => {
  const seg = (id: string, start: number, end: number, targetScale = 1.5): ZoomSegment => ({
    id,
    start,
    end,
    targetScale,
    mode: 'follow-cursor',
    easeIn: 0.6,
    easeOut: 0.6,
    damping: 6,
  });
  const spans = (list: readonly ZoomSegment[]) => list.map((s) => [s.id, s.start, s.end]);

  it.each([
    ['apart', [seg('a', 1, 3), seg('b', 4, 6)], null, [['a', 1, 3], ['b', 4, 6]]],
    ['overlapping', [seg('a', 1, 3), seg('b', 2, 6)], null, [['a', 1, 6]]],
    ['touching', [seg('a', 1, 3), seg('b', 3, 6)], null, [['a', 1, 6]]],
    ['0.2 s apart', [seg('a', 1, 3), seg('b', 3.2, 6)], null, [['a', 1, 6]]],
    ['one inside another', [seg('a', 1, 8), seg('b', 2, 3)], null, [['a', 1, 8]]],
    ['a chain of three, kept as the placed one', [seg('a', 1, 3), seg('b', 2.9, 5), seg('c', 5.1, 7)], 'b', [['b', 1, 7]]],
  ])('joins segments %s', (_case, list, keep, expected) => {
    expect(spans(joinSegments(list, keep))).toEqual(expected);
  });

  it('keeps the settings of the segment it keeps', () => {
    const [joined] = joinSegments([seg('a', 1, 3, 1.5), seg('b', 2, 5, 2.4)], 'b');
    expect(joined).toMatchObject({ id: 'b', start: 1, end: 5, targetScale: 2.4 });
  });
});

describe('newSuggestions', () => {
  const samples = [1, 6].map((t): CursorSample => ({ t, x: 0.5, y: 0.5, kind: 'down' }));
  const batch = suggestZoomsFromClicks(samples, 10);

  it('adds nothing the second time', () => {
    expect(newSuggestions(batch, batch)).toEqual([]);
  });

  it('leaves out a suggestion over a zoom the user placed or changed, and keeps the others', () => {
    const placed = [{ ...batch[1]!, id: 'zf-hand', start: 4.5, end: 5 }];
    expect(newSuggestions(placed, batch).map((s) => s.id)).toEqual([batch[0]!.id]);
  });

  it('gives a suggestion a fresh id when one of its name was moved elsewhere', () => {
    const moved = [{ ...batch[0]!, start: 8.5, end: 9.5 }, { ...batch[1]!, start: 8.5, end: 9.5 }];
    const added = newSuggestions([moved[0]!], batch.slice(0, 1));
    expect(added.map((s) => s.id)).toEqual([`${batch[0]!.id}-2`]);
  });
});

describe('draggedSpan', () => {
  const span = { start: 2, end: 5 };
  it.each([
    ['the body later', 'body', 1.5, { start: 3.5, end: 6.5 }],
    ['the body past the end', 'body', 9, { start: 7, end: 10 }],
    ['the body before the start', 'body', -4, { start: 0, end: 3 }],
    ['the start earlier', 'start', -1, { start: 1, end: 5 }],
    ['the start past the end', 'start', 4, { start: 4.5, end: 5 }],
    ['the end later', 'end', 2, { start: 2, end: 7 }],
    ['the end before the start', 'end', -4, { start: 2, end: 2.5 }],
    ['the end past the recording', 'end', 8, { start: 2, end: 10 }],
  ] as const)('drags %s', (_case, grip, delta, expected) => {
    const dragged = draggedSpan(span, grip, delta, 10);
    expect(dragged.start).toBeCloseTo(expected.start, 12);
    expect(dragged.end).toBeCloseTo(expected.end, 12);
  });
});
