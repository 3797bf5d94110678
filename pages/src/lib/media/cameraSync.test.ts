import { describe, expect, it } from 'vitest';
import { newCameraSyncState, syncCameraClip, type ScreenState, type SyncedClip } from './cameraSync';

function clip(fields: Partial<SyncedClip> = {}): SyncedClip & { seeks: number[]; plays: number; pauses: number } {
  const c = {
    currentTime: 0,
    duration: 10,
    paused: true,
    seeking: false,
    readyState: 4,
    playbackRate: 1,
    seeks: [] as number[],
    plays: 0,
    pauses: 0,
    play() {
      c.plays++;
      c.paused = false;
      return Promise.resolve();
    },
    pause() {
      c.pauses++;
      c.paused = true;
    },
    ...fields,
  };
  // Seeks are recorded as they are made.
  let time = c.currentTime;
  Object.defineProperty(c, 'currentTime', {
    get: () => time,
    set: (value: number) => {
      c.seeks.push(value);
      time = value;
    },
  });
  return c;
}

const playing = (time: number): ScreenState => ({ time, paused: false, ended: false, seeking: false, playbackRate: 1 });
const paused = (time: number): ScreenState => ({ ...playing(time), paused: true });

describe('syncCameraClip', () => {
  it('seeks a new clip to the screen time and starts it while the screen plays', () => {
    const state = newCameraSyncState();
    const c = clip({ currentTime: 0 });
    syncCameraClip(state, c, playing(4), 0);
    expect(c.seeks).toEqual([4]);
    expect(c.plays).toBe(1);
  });

  it.each([
    // drift while playing, the last seek this long ago, expected seeks
    [0.2, 5000, 0],
    [0.5, 5000, 1],
    [0.5, 500, 0],
  ])('while playing, a drift of %s s with the last seek %s ms ago is corrected %s times', (drift, since, seeks) => {
    const state = newCameraSyncState();
    const c = clip({ currentTime: 3, paused: false });
    state.clip = c;
    state.lastSeekAt = 10_000 - since;
    syncCameraClip(state, c, playing(3 + drift), 10_000);
    expect(c.seeks.length).toBe(seeks);
  });

  it('corrects any drift above 0.03 s while the screen is paused, and pauses the clip', () => {
    const state = newCameraSyncState();
    const c = clip({ currentTime: 3, paused: false });
    state.clip = c;
    state.lastSeekAt = 9_900;
    syncCameraClip(state, c, paused(3.05), 10_000);
    expect(c.seeks).toEqual([3.05]);
    expect(c.paused).toBe(true);
    syncCameraClip(state, c, paused(3.07), 10_016);
    expect(c.seeks).toEqual([3.05]);
  });

  it('holds the clip at its last frame once the screen passes its end', () => {
    const state = newCameraSyncState();
    const c = clip({ currentTime: 1, duration: 5, paused: false });
    syncCameraClip(state, c, playing(8), 0);
    expect(c.seeks).toEqual([4.999]);
    expect(c.paused).toBe(true);
  });

  it('leaves a clip without data or already seeking alone, and pauses a replaced clip', () => {
    const state = newCameraSyncState();
    const loading = clip({ readyState: 1 });
    syncCameraClip(state, loading, playing(4), 0);
    expect(loading.seeks).toEqual([]);

    const busy = clip({ seeking: true, paused: false });
    syncCameraClip(state, busy, playing(4), 0);
    expect(busy.seeks).toEqual([]);
    expect(busy.pauses).toBe(0);

    syncCameraClip(state, clip(), paused(4), 0);
    expect(busy.pauses).toBe(1);
  });

  it('takes the screen video playback rate', () => {
    const c = clip();
    syncCameraClip(newCameraSyncState(), c, { ...playing(0), playbackRate: 2 }, 0);
    expect(c.playbackRate).toBe(2);
  });
});
