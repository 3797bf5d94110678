// Keeps the camera bubble's clip on the screen video's time. Seeking a video is slow, so while
// playing a small drift is left alone and a large one is corrected at most once a second.

/** What the rules read and change of a media element. */
export interface SyncedClip {
  currentTime: number;
  readonly duration: number;
  readonly paused: boolean;
  readonly seeking: boolean;
  /** 2 (HAVE_CURRENT_DATA) or more once the clip has data for its current position. */
  readonly readyState: number;
  playbackRate: number;
  play(): Promise<void> | void;
  pause(): void;
}

export interface ScreenState {
  readonly time: number;
  readonly paused: boolean;
  readonly ended: boolean;
  readonly seeking: boolean;
  readonly playbackRate: number;
}

export interface CameraSyncState {
  /** The clip element of the previous frame, to tell a new one. */
  clip: SyncedClip | null;
  /** When the last seek was made, in milliseconds. */
  lastSeekAt: number;
}

const HAVE_CURRENT_DATA = 2;
const CORRECTABLE_DRIFT_SEC = 0.03;
const PLAYING_DRIFT_SEC = 0.35;
const PLAYING_SEEK_INTERVAL_MS = 1000;

export function newCameraSyncState(): CameraSyncState {
  return { clip: null, lastSeekAt: Number.NEGATIVE_INFINITY };
}

/** One display frame's sync of `clip` to the screen video; `now` in milliseconds. */
export function syncCameraClip(state: CameraSyncState, clip: SyncedClip, screen: ScreenState, now: number): void {
  const isNew = state.clip !== clip;
  if (isNew && state.clip && !state.clip.paused) state.clip.pause();
  state.clip = clip;
  if (clip.readyState < HAVE_CURRENT_DATA) return;

  const clipDuration = Number.isFinite(clip.duration) ? clip.duration : Number.POSITIVE_INFINITY;
  const target = Math.min(screen.time, Math.max(0, clipDuration - 0.001));
  const drift = Math.abs(clip.currentTime - target);
  const screenStill = screen.paused || screen.seeking;
  const overdue = drift > PLAYING_DRIFT_SEC && now - state.lastSeekAt > PLAYING_SEEK_INTERVAL_MS;
  if (drift > CORRECTABLE_DRIFT_SEC && !clip.seeking && (isNew || screenStill || overdue)) {
    clip.currentTime = target;
    state.lastSeekAt = now;
  }
  if (clip.playbackRate !== screen.playbackRate) clip.playbackRate = screen.playbackRate;

  if (screen.paused || screen.ended || screen.time >= clipDuration) {
    if (!clip.paused) clip.pause();
  } else if (clip.paused) {
    // A refused start (no data yet, a policy) is tried again on the next frame.
    Promise.resolve(clip.play()).catch(() => {});
  }
}
