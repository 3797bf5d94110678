import { describe, expect, it } from 'vitest';
import type { CursorSample } from './cursorTrack';
import type { ZoomSegment } from './zoom';
import { addSegmentAt, handSegmentId, suggestZoomsFromClicks, withSegments } from './zoomSegments';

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
    expect(segments.map((s) => s.id)).toEqual(['auto-0.50-0', 'auto-5.50-1']);
    expect(segments[0]).toEqual({
      id: 'auto-0.50-0',
      start: 0.5,
      end: 2.5,
      mode: 'follow-cursor',
      targetScale: 1.5,
      easeIn: 0.6,
      easeOut: 0.6,
      damping: 6,
    });
    expect(segments[1]!.start).toBe(5.5);
    expect(segments[1]!.end).toBeCloseTo(6.7, 12);
  });

  it.each([
    ['a press at 0.1 s', [0.1], 10, [[0, 1.2]]],
    ['presses exactly 2.5 s apart', [1, 3.5], 10, [[0.5, 4]]],
    ['presses just over 2.5 s apart', [1, 3.51], 10, [[0.5, 1.7], [3.01, 4.21]]],
    ['a press 0.05 s before the end', [9.95], 10, []],
    ['a press 0.3 s before the end', [9.7], 10, [[9.2, 10]]],
  ])('for %s', (_case, times, duration, spans) => {
    const segments = suggestZoomsFromClicks(times.map(press), duration);
    expect(segments).toHaveLength(spans.length);
    segments.forEach((segment, i) => {
      expect(segment.start).toBeCloseTo(spans[i]![0]!, 12);
      expect(segment.end).toBeCloseTo(spans[i]![1]!, 12);
    });
  });

  it('suggests nothing for presses outside the picture', () => {
    const outside = (t: number, kind: 'down' | 'up'): CursorSample => ({ t, x: 0, y: 0, kind, outside: true });
    const samples = [press(1), other(1, 'up'), outside(6, 'down'), outside(6, 'up')];
    expect(suggestZoomsFromClicks(samples, 10).map((s) => s.id)).toEqual(['auto-0.50-0']);
  });

  it('drops presses past the end of a video shorter than its cursor track', () => {
    const segments = suggestZoomsFromClicks([press(1), press(20)], 10);
    expect(segments.map((s) => s.id)).toEqual(['auto-0.50-0']);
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
