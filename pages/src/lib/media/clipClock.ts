// Puts the camera's frames on the recording's own timeline, the one "screen.mp4" is cut to.
// The page sees that timeline only through the recorder's state events (the active seconds
// when the event left); a frame's place is the page's clock minus the earliest origin those
// events allow, since a late event can only make the origin look later than it is. A pause
// stops the timeline: frames met while paused have no place, and the origin is found again
// from the first event after the resume, so the clip has no gap where the screen has none.

const MICROS_PER_SECOND = 1_000_000;
// A key frame at least every second starts a cluster of the clip: a clip cut short keeps all
// but its last second.
const KEY_FRAME_INTERVAL_US = MICROS_PER_SECOND;
// Frames closer together than this are one frame twice (the camera gives at most 30 a second).
const MIN_FRAME_GAP_US = 20_000;

export interface ClipFrameTime {
  /** Microseconds on the recording's timeline. */
  timestampUs: number;
  keyFrame: boolean;
}

export class ClipClock {
  private originMs = Number.POSITIVE_INFINITY;
  private running = false;
  private lastUs: number | null = null;
  private lastKeyUs = Number.NEGATIVE_INFINITY;

  /** A recorder state seen at `receivedAtMs` on the page's clock. */
  observe(phase: string, elapsedSec: number, receivedAtMs: number): void {
    if (phase !== 'recording' || !Number.isFinite(elapsedSec)) {
      this.running = false;
      this.originMs = Number.POSITIVE_INFINITY;
      return;
    }
    this.running = true;
    this.originMs = Math.min(this.originMs, receivedAtMs - elapsedSec * 1000);
  }

  /**
   * Where a frame seen at `nowMs` goes, or null when it has none (paused, not yet placed, or
   * too close to the previous one). The first frame goes at 0, standing in for the moment
   * between the recording's start and the camera's first frame.
   */
  place(nowMs: number): ClipFrameTime | null {
    if (!this.running || !Number.isFinite(this.originMs)) return null;
    let timestampUs = Math.round((nowMs - this.originMs) * 1000);
    if (this.lastUs === null) {
      timestampUs = 0;
    } else if (timestampUs - this.lastUs < MIN_FRAME_GAP_US) {
      return null;
    }
    this.lastUs = timestampUs;
    const keyFrame = timestampUs - this.lastKeyUs >= KEY_FRAME_INTERVAL_US;
    if (keyFrame) this.lastKeyUs = timestampUs;
    return { timestampUs, keyFrame };
  }
}
