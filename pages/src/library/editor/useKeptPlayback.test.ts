import { createRef } from 'preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { nextJumpTarget, SHOWN_CLASS, SPARE_CLASS, spareReadyAt, swapStageVideos } from './useKeptPlayback';

const kept = [
  { start: 1, end: 3 },
  { start: 4.5, end: 6 },
  { start: 7.5, end: 9 },
];

describe('the spare video at the cuts', () => {
  afterEach(() => vi.restoreAllMocks());

  it('waits where the next jump lands', () => {
    const cases: [number, number | null][] = [
      [0, 1], // in the trimmed start: the kept start
      [2, 4.5],
      [2.99, 4.5],
      [3.5, 4.5], // inside a cut
      [4.5, 7.5],
      [8, null], // the last kept range: no jump follows
      [9, null],
    ];
    for (const [t, target] of cases) expect(nextJumpTarget(kept, t), `at ${t}`).toBe(target);
    expect(nextJumpTarget([], 1)).toBeNull();
  });

  it('takes over only once it stands decoded at the target', () => {
    const cases: [{ currentTime: number; seeking: boolean; readyState: number }, boolean][] = [
      [{ currentTime: 4.5, seeking: false, readyState: 4 }, true],
      [{ currentTime: 4.501, seeking: false, readyState: 2 }, true],
      [{ currentTime: 4.5, seeking: true, readyState: 4 }, false],
      [{ currentTime: 4.5, seeking: false, readyState: 1 }, false],
      [{ currentTime: 3.7, seeking: false, readyState: 4 }, false],
    ];
    for (const [spare, ready] of cases) expect(spareReadyAt(spare, 4.5), JSON.stringify(spare)).toBe(ready);
  });

  it('swaps which element is shown, heard and playing', () => {
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
    const pause = vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
    const shown = document.createElement('video');
    const spare = document.createElement('video');
    shown.className = SHOWN_CLASS;
    shown.volume = 0.5;
    shown.playbackRate = 2;
    spare.className = SPARE_CLASS;
    spare.muted = true;
    const videoRef = createRef<HTMLVideoElement>();
    const spareRef = createRef<HTMLVideoElement>();
    videoRef.current = shown;
    spareRef.current = spare;

    swapStageVideos(videoRef, spareRef);

    expect(videoRef.current).toBe(spare);
    expect(spareRef.current).toBe(shown);
    expect([spare.className, spare.muted, spare.volume, spare.playbackRate]).toEqual([SHOWN_CLASS, false, 0.5, 2]);
    expect([shown.className, shown.muted]).toEqual([SPARE_CLASS, true]);
    expect(play.mock.contexts).toEqual([spare]);
    expect(pause.mock.contexts).toEqual([shown]);
  });
});
