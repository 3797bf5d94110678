import type { RefObject } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { playableTime, type TimeRange } from '../../lib/scene/keptTime';

/** A cut is jumped over this early, so that no frame of it is shown at display rate. */
const JUMP_AHEAD_SEC = 0.02;

/** A spare this near the jump's target shows the target's frame. */
const SPARE_MATCH_SEC = 0.005;

declare global {
  interface Window {
    /** Each jump over a cut or trim while playing: from where to where, when (ms), and whether the spare took over. */
    vornelKeptJumps?: { from: number; to: number; at: number; swapped: boolean }[];
  }
}

/** The start of the kept range after the one playback at `t` is in: where the next jump lands. */
export function nextJumpTarget(kept: readonly TimeRange[], t: number): number | null {
  const index = kept.findIndex((range) => t < range.end);
  if (index < 0) return null;
  return t < kept[index]!.start ? kept[index]!.start : (kept[index + 1]?.start ?? null);
}

/** Whether the spare already stands, decoded, at `target`. */
export function spareReadyAt(spare: Pick<HTMLVideoElement, 'currentTime' | 'seeking' | 'readyState'>, target: number): boolean {
  return !spare.seeking && spare.readyState >= 2 && Math.abs(spare.currentTime - target) < SPARE_MATCH_SEC;
}

export const SHOWN_CLASS = 'stage__video';
export const SPARE_CLASS = 'stage__spare';

/**
 * The spare, standing at the jump's target, plays and is shown (with the sound) at once; the
 * element shown before waits, paused and muted, as the next spare.
 */
export function swapStageVideos(videoRef: RefObject<HTMLVideoElement>, spareRef: RefObject<HTMLVideoElement>): void {
  const shown = videoRef.current;
  const spare = spareRef.current;
  if (!shown || !spare) return;
  videoRef.current = spare;
  spareRef.current = shown;
  spare.volume = shown.volume;
  spare.playbackRate = shown.playbackRate;
  spare.muted = shown.muted;
  spare.className = SHOWN_CLASS;
  shown.className = SPARE_CLASS;
  void spare.play().catch((error: unknown) => console.warn('播放失败', error));
  shown.pause();
  shown.muted = true;
}

/**
 * Playback over the kept time only: on each display frame while the recording plays, a
 * position in a cut or trimmed part moves on to the next kept instant, and the end of the kept
 * time pauses. `seek` moves the recording (and the camera clip with it). With cuts, a spare
 * element waits at the next cut's end, so that the jump shows its frame without waiting for a seek.
 */
export function useKeptPlayback(
  videoRef: RefObject<HTMLVideoElement>,
  kept: readonly TimeRange[],
  playing: boolean,
  seek: (time: number) => void,
  spareRef: RefObject<HTMLVideoElement>,
) {
  const latest = useRef({ kept, seek });
  latest.current = { kept, seek };

  useEffect(() => {
    if (!playing || !videoRef.current) return;
    let frame = 0;
    const step = () => {
      frame = requestAnimationFrame(step);
      const video = videoRef.current;
      if (!video || video.seeking || video.paused) return;
      const t = video.currentTime;
      const spare = spareRef.current;
      const next = playableTime(latest.current.kept, t + JUMP_AHEAD_SEC);
      if (next === null) {
        video.pause();
        const last = latest.current.kept.at(-1);
        if (last) latest.current.seek(last.end);
        return;
      }
      if (next > t + JUMP_AHEAD_SEC) {
        const swapped = spare !== null && spareReadyAt(spare, next);
        (window.vornelKeptJumps ??= []).push({ from: t, to: next, at: performance.now(), swapped });
        if (swapped) swapStageVideos(videoRef, spareRef);
        else latest.current.seek(next);
        return;
      }
      const target = spare && nextJumpTarget(latest.current.kept, t);
      if (spare && target !== null && !spare.seeking && Math.abs(spare.currentTime - target) >= SPARE_MATCH_SEC)
        spare.currentTime = target;
    };
    step();
    return () => cancelAnimationFrame(frame);
  }, [videoRef, spareRef, playing]);
}

/** Where a press of play starts: where the recording stands if that is kept, else the kept start. */
export function playStart(kept: readonly TimeRange[], t: number): number | null {
  const next = playableTime(kept, t);
  return next ?? kept[0]?.start ?? null;
}
