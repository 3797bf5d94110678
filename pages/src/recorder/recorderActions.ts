// What the recorder bar's controls and events do: commands to the system, results into the store.
import { errorText, invoke, startWindowDrag, type Events } from '../bridge';
import { barMode } from '../lib/state/recorderPhase';
import { COUNTDOWN_SECS, countdownEnabled } from './countdown';
import {
  withAudioDevices,
  withBroadcastStatus,
  withPickedArea,
  withSelectedSource,
  withSources,
  type RecorderStore,
} from './recorderStore';

const RECORDING_FPS = 30;

export type RecorderActions = ReturnType<typeof createRecorderActions>;

export function createRecorderActions(store: RecorderStore) {
  const showError = (error: unknown) => store.set({ error: errorText(error) });

  /** Runs a command whose failure belongs in the toast. */
  const attempt = async (work: () => Promise<unknown>) => {
    try {
      await work();
    } catch (error) {
      showError(error);
    }
  };

  // An event that arrives while recorder_state is on its way is newer than its answer.
  let stateEvents = 0;

  const readState = () =>
    attempt(async () => {
      const eventsBefore = stateEvents;
      const { phase, projectId, elapsedSecs, error } = await invoke('recorder_state');
      if (stateEvents === eventsBefore) store.set({ status: { phase, projectId, elapsedSec: elapsedSecs, error } });
    });

  const loadSources = async () => {
    store.set({ sourcesLoading: true, error: null });
    try {
      const sources = await invoke('list_capture_sources');
      store.set((state) => withSources(state, sources));
    } catch (error) {
      store.set({ sourcesLoading: false, error: errorText(error) });
    }
  };

  const loadAudioDevices = async () => {
    try {
      const { microphones, outputDevice } = await invoke('list_audio_devices');
      store.set((state) => withAudioDevices(state, microphones, outputDevice));
    } catch (error) {
      // The bar still records without a device list; the choice stays as it was.
      console.warn('音频设备枚举失败', errorText(error));
    }
  };

  const hideAreaFrame = () => {
    invoke('hide_area_frame').catch(() => {});
  };

  let countdownTimer: ReturnType<typeof setInterval> | null = null;
  const stopCountdown = () => {
    if (countdownTimer !== null) clearInterval(countdownTimer);
    countdownTimer = null;
    store.set({ countdown: null });
  };
  const storage = () => (typeof localStorage === 'undefined' ? null : localStorage);

  /** Starts now: the recording's time zero is this request, after any count. */
  const beginRecording = async () => {
    stopCountdown();
    const { selectedSourceId, systemAudio, microphoneId, area, starting } = store.get();
    if (!selectedSourceId || starting) return;
    store.set({ starting: true });
    const crop = area ? { x: area.x, y: area.y, width: area.width, height: area.height } : null;
    await attempt(() =>
      invoke('start_recording', {
        sourceId: selectedSourceId,
        fps: RECORDING_FPS,
        systemAudio,
        micDevice: microphoneId,
        crop,
      }),
    );
    store.set({ starting: false });
  };

  return {
    async start() {
      await readState();
      await Promise.all([loadSources(), loadAudioDevices()]);
    },

    /** The window was shown again: everything may have changed while it was hidden. */
    async refresh() {
      await readState();
      await loadSources();
      await loadAudioDevices();
    },

    onState(payload: Events['recorder://state']) {
      const { phase, projectId, elapsedSec, error } = payload;
      stateEvents += 1;
      // A recording started another way (the shortcut, a script) ends the count.
      if (barMode(phase) !== 'setup' && store.get().countdown !== null) stopCountdown();
      store.set((state) => withBroadcastStatus(state, { phase, projectId, elapsedSec, error }));
    },

    onLevel(payload: Events['recorder://level']) {
      store.set({ micLevel: payload.level });
    },

    onAreaPicked(payload: Events['area://picked']) {
      const { sourceId, x, y, width, height } = payload;
      store.set((state) => withPickedArea(state, { sourceId, x, y, width, height }));
    },

    onCameraVisibility(payload: Events['camera://visibility']) {
      store.set({ cameraEnabled: payload.visible });
    },

    chooseSource(sourceId: string) {
      const before = store.get().area;
      store.set((state) => withSelectedSource(state, sourceId));
      // The outline on screen belongs to the area just dropped.
      if (before && !store.get().area) hideAreaFrame();
    },

    chooseMicrophone(microphoneId: string | null) {
      store.set({ microphoneId });
    },

    toggleSystemAudio() {
      store.set((state) => ({ ...state, systemAudio: !state.systemAudio }));
    },

    async toggleCamera() {
      const { cameraEnabled, cameraStarting } = store.get();
      if (cameraStarting) return;
      store.set({ cameraStarting: true });
      try {
        await invoke(cameraEnabled ? 'hide_camera' : 'show_camera');
        store.set({ cameraEnabled: !cameraEnabled });
      } catch (error) {
        showError(error);
      } finally {
        store.set({ cameraStarting: false });
      }
    },

    /** Out of the way until the tray, the library's 新建录制 or Alt+Shift+R brings it back. The
     *  camera's preview goes with it: only the bar can switch it off, and it would otherwise sit
     *  over whatever the user turns to next. */
    hide: () =>
      attempt(async () => {
        if (store.get().cameraEnabled) await invoke('hide_camera');
        await invoke('hide_recorder');
      }),

    pickArea: () =>
      attempt(async () => {
        await invoke('hide_recorder');
        await invoke('pick_capture_area');
      }),

    clearArea() {
      store.set({ area: null });
      hideAreaFrame();
    },

    /** The start button: the count first, unless it is switched off. */
    async startRecording() {
      const { selectedSourceId, starting, countdown } = store.get();
      if (!selectedSourceId || starting || countdown !== null) return;
      if (!countdownEnabled(storage())) {
        await beginRecording();
        return;
      }
      store.set({ countdown: COUNTDOWN_SECS });
      countdownTimer = setInterval(() => {
        const left = (store.get().countdown ?? 1) - 1;
        if (left > 0) store.set({ countdown: left });
        else void beginRecording();
      }, 1000);
    },

    skipCountdown() {
      if (store.get().countdown !== null) void beginRecording();
    },

    cancelCountdown() {
      stopCountdown();
    },

    pause: () => attempt(() => invoke('pause_recording')),
    resume: () => attempt(() => invoke('resume_recording')),
    stop: () => attempt(() => invoke('stop_recording')),
    annotate: () => attempt(() => invoke('start_annotation')),
    openLibrary: () => attempt(() => invoke('open_library', {})),

    dragWindow() {
      try {
        startWindowDrag();
      } catch (error) {
        store.set({ error: `拖动失败: ${errorText(error)}` });
      }
    },

    dismissError() {
      store.set({ error: null });
    },
  };
}
