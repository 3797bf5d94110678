import type { RefObject } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { playableTime, type TimeRange } from '../../lib/scene/keptTime';

/** A cut is jumped over this early, so that no frame of it is shown at display rate. */
const JUMP_AHEAD_SEC = 0.02;

declare global {
  interface Window {
    /** Each jump over a cut or trim while playing: from where to where, and when (ms). */
    vornelKeptJumps?: { from: number; to: number; at: number }[];
  }
}

/**
 * Playback over the kept time only: on each display frame while the recording plays, a
 * position in a cut or trimmed part moves on to the next kept instant, and the end of the kept
 * time pauses. `seek` moves the recording (and the camera clip with it).
 */
export function useKeptPlayback(
  videoRef: RefObject<HTMLVideoElement>,
  kept: readonly TimeRange[],
  playing: boolean,
  seek: (time: number) => void,
) {
  const latest = useRef({ kept, seek });
  latest.current = { kept, seek };

  useEffect(() => {
    const video = videoRef.current;
    if (!playing || !video) return;
    let frame = 0;
    const step = () => {
      frame = requestAnimationFrame(step);
      if (video.seeking || video.paused) return;
      const t = video.currentTime;
      const next = playableTime(latest.current.kept, t + JUMP_AHEAD_SEC);
      if (next === null) {
        video.pause();
        const last = latest.current.kept.at(-1);
        if (last) latest.current.seek(last.end);
        return;
      }
      if (next > t + JUMP_AHEAD_SEC) {
        (window.vornelKeptJumps ??= []).push({ from: t, to: next, at: performance.now() });
        latest.current.seek(next);
      }
    };
    step();
    return () => cancelAnimationFrame(frame);
  }, [videoRef, playing]);
}

/** Where a press of play starts: where the recording stands if that is kept, else the kept start. */
export function playStart(kept: readonly TimeRange[], t: number): number | null {
  const next = playableTime(kept, t);
  return next ?? kept[0]?.start ?? null;
}
