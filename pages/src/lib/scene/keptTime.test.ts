import { describe, expect, it } from 'vitest';
import {
  fittedTrims,
  joinRanges,
  keepingEnough,
  keptRanges,
  keptSeconds,
  MIN_KEPT_SEC,
  NO_TRIMS,
  outputTime,
  playableTime,
  recordingTime,
  withCut,
  withoutCut,
  type TimeRange,
} from './keptTime';

const r = (start: number, end: number): TimeRange => ({ start, end });

describe('keptRanges', () => {
  it.each([
    ['nothing taken', NO_TRIMS, [], [r(0, 10)]],
    ['trims at both ends', { start: 2, end: 1.5 }, [], [r(2, 8.5)]],
    ['a cut in the middle', NO_TRIMS, [r(4, 5)], [r(0, 4), r(5, 10)]],
    ['a cut at the start', NO_TRIMS, [r(0, 3)], [r(3, 10)]],
    ['a cut at the end', NO_TRIMS, [r(7, 10)], [r(0, 7)]],
    ['a cut reaching past the recording', NO_TRIMS, [r(8, 99)], [r(0, 8)]],
    ['overlapping cuts', NO_TRIMS, [r(3, 5), r(4, 6)], [r(0, 3), r(6, 10)]],
    ['touching cuts', NO_TRIMS, [r(3, 4), r(4, 6)], [r(0, 3), r(6, 10)]],
    ['unsorted cuts', NO_TRIMS, [r(7, 8), r(1, 2)], [r(0, 1), r(2, 7), r(8, 10)]],
    ['a cut inside a trim', { start: 3, end: 0 }, [r(1, 2)], [r(3, 10)]],
    ['a cut over the trim point', { start: 3, end: 0 }, [r(2, 4)], [r(4, 10)]],
    ['a cut over the end trim point', { start: 0, end: 3 }, [r(6, 8)], [r(0, 6)]],
  ])('%s', (_name, trims, cuts, kept) => {
    expect(keptRanges(10, trims, cuts)).toEqual(kept);
  });

  it('keeps nothing when the trims meet', () => {
    expect(keptRanges(10, { start: 6, end: 4 }, [])).toEqual([]);
    expect(keptSeconds(keptRanges(10, { start: 2, end: 1 }, [r(4, 5)]))).toBeCloseTo(6);
  });
});

describe('joinRanges', () => {
  it('drops empty ranges and those outside the recording', () => {
    expect(joinRanges([r(5, 5), r(-3, -1), r(12, 14), r(-1, 1)], 10)).toEqual([r(0, 1)]);
  });
});

describe('output time ↔ recording time', () => {
  // A 2 s trim at the start and a 1 s cut from 5 to 6 in a 10 s recording: 7 s kept.
  const kept = keptRanges(10, { start: 2, end: 0 }, [r(5, 6)]);

  it.each([
    [2, 0],
    [3.5, 1.5],
    [5, 3],
    [5.5, 3],
    [6, 3],
    [6.25, 3.25],
    [10, 7],
    [0.5, 0],
  ])('recording %s s is output %s s', (t, o) => {
    expect(outputTime(kept, t)).toBeCloseTo(o);
  });

  it.each([
    [0, 2],
    [2.999, 4.999],
    [3, 6],
    [3.25, 6.25],
    [6.999, 9.999],
    [7, 10],
    [99, 10],
  ])('output %s s shows recording %s s', (o, t) => {
    expect(recordingTime(kept, o)).toBeCloseTo(t);
  });

  it('goes back and forth to the same instant in every kept range', () => {
    for (let t = 2; t < 10; t += 0.07) {
      if (t >= 5 && t < 6) continue;
      expect(recordingTime(kept, outputTime(kept, t))).toBeCloseTo(t, 9);
    }
  });

  it.each([
    [0, 2],
    [4, 4],
    [5, 6],
    [5.9, 6],
    [9.99, 9.99],
    [10, null],
  ])('playback at %s s goes on at %s', (t, next) => {
    expect(playableTime(kept, t)).toBe(next);
  });
});

describe('withCut', () => {
  it('joins a new cut with those it overlaps or touches', () => {
    expect(withCut(10, NO_TRIMS, [r(2, 3)], r(3, 4))).toEqual([r(2, 4)]);
    expect(withCut(10, NO_TRIMS, [r(2, 3), r(6, 7)], r(2.5, 6.5))).toEqual([r(2, 7)]);
  });

  it.each([
    ['the whole recording', NO_TRIMS, [], r(0, 10)],
    ['all but a sliver', NO_TRIMS, [], r(0.2, 10)],
    ['the rest between trims', { start: 4, end: 4 }, [], r(3, 7)],
    ['the rest beside another cut', NO_TRIMS, [r(0, 5)], r(5.1, 10)],
  ])('refuses a cut leaving too little: %s', (_name, trims, cuts, range) => {
    expect(withCut(10, trims, cuts, range)).toBeNull();
  });

  it('keeps exactly the minimum', () => {
    expect(withCut(10, NO_TRIMS, [], r(MIN_KEPT_SEC, 10))).toEqual([r(MIN_KEPT_SEC, 10)]);
  });

  it('restores a cut', () => {
    expect(withoutCut([r(1, 2), r(4, 5)], 0)).toEqual([r(4, 5)]);
  });
});

describe('fittedTrims', () => {
  it.each([
    ['within bounds', { start: 1, end: 2 }, 'start', { start: 1, end: 2 }],
    ['negative', { start: -1, end: -5 }, 'start', { start: 0, end: 0 }],
    ['a start dragged past the end', { start: 9.9, end: 0 }, 'start', { start: 10 - MIN_KEPT_SEC, end: 0 }],
    ['an end dragged past the start', { start: 3, end: 9 }, 'end', { start: 3, end: 7 - MIN_KEPT_SEC }],
  ] as const)('%s', (_name, asked, held, trims) => {
    const fitted = fittedTrims(10, [], asked, held)!;
    expect(fitted.start).toBeCloseTo(trims.start, 6);
    expect(fitted.end).toBeCloseTo(trims.end, 6);
  });

  it('counts the cuts in what stays kept', () => {
    const fitted = fittedTrims(10, [r(5, 9)], { start: 9.8, end: 0 }, 'start')!;
    expect(keptSeconds(keptRanges(10, fitted, [r(5, 9)]))).toBeCloseTo(MIN_KEPT_SEC, 6);
  });

  it('refuses when the other trim and the cuts already leave too little', () => {
    expect(fittedTrims(10, [r(0, 9.8)], { start: 0, end: 0.1 }, 'end')).toBeNull();
    expect(fittedTrims(10, [r(0.2, 10)], { start: 0, end: 0 }, 'start')).toBeNull();
  });
});

describe('keepingEnough', () => {
  it.each([
    ['what keeps enough, as it is', { start: 1, end: 1 }, [r(3, 4)], { start: 1, end: 1 }, [r(3, 4)]],
    ['trims past the recording, dropped', { start: 100, end: 0 }, [r(3, 4)], NO_TRIMS, [r(3, 4)]],
    ['cuts over everything, dropped too', { start: 9, end: 0 }, [r(0, 9.9)], NO_TRIMS, []],
  ])('%s', (_name, trims, cuts, keptTrims, keptCuts) => {
    expect(keepingEnough(10, trims, cuts)).toEqual({ trims: keptTrims, cuts: keptCuts });
  });
});
