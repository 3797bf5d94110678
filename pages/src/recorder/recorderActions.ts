// What the recorder bar's controls and events do: commands to the system, results into the store.
import { errorText, invoke, startWindowDrag, type Events } from '../bridge';
import {
  choicesOf,
  DEFAULT_CHOICES,
  type RecorderChoices,
  type RememberedMicrophone,
  type RememberedSource,
} from '../lib/state/recorderChoices';
import { barMode } from '../lib/state/recorderPhase';
import { COUNTDOWN_SECS, countdownEnabled } from './countdown';
import {
  withAudioDevices,
  withBroadcastStatus,
  withPickedArea,
  withRememberedSwitches,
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

  // The source and microphone of the last run, until a list they can be looked up in arrives.
  let rememberedSource: RememberedSource | null | undefined;
  let rememberedMicrophone: RememberedMicrophone | null | undefined;

  /** The choices of the last run; the defaults when the system cannot say. */
  const readChoices = async (): Promise<RecorderChoices> => {
    try {
      return await invoke('load_recorder_choices');
    } catch (error) {
      console.warn('读取录制栏的上次选择失败', errorText(error));
      return DEFAULT_CHOICES;
    }
  };

  // One toast for a run of failing saves: every later click would fail the same way.
  let saveFailureShown = false;

  /** Keeps the user's choices for the next run; called when the user changes one. */
  const remember = () => {
    invoke('save_recorder_choices', { choices: JSON.stringify(choicesOf(store.get())) })
      .then(() => {
        saveFailureShown = false;
      })
      .catch((error: unknown) => {
        if (!saveFailureShown) showError(error);
        saveFailureShown = true;
      });
  };

  const loadSources = async () => {
    store.set({ sourcesLoading: true, error: null });
    try {
      const sources = await invoke('list_capture_sources');
      store.set((state) => withSources({ ...state, desktopWillAsk: false }, sources, rememberedSource));
      rememberedSource = undefined;
    } catch (error) {
      store.set({ sourcesLoading: false, error: errorText(error) });
    }
  };

  const loadAudioDevices = async () => {
    try {
      const { microphones, outputDevice } = await invoke('list_audio_devices');
      store.set((state) => withAudioDevices(state, microphones, outputDevice, rememberedMicrophone));
      rememberedMicrophone = undefined;
    } catch (error) {
      // The bar still records without a device list; the choice stays as it was.
      console.warn('音频设备枚举失败', errorText(error));
    }
  };

  /** Shows or hides the bubble; false when the switch was refused or is already under way. */
  const switchCamera = async (on: boolean, onFailure: (error: unknown) => void): Promise<boolean> => {
    if (store.get().cameraStarting) return false;
    store.set({ cameraStarting: true });
    try {
      await invoke(on ? 'show_camera' : 'hide_camera');
      store.set({ cameraEnabled: on });
      return true;
    } catch (error) {
      onFailure(error);
      return false;
    } finally {
      store.set({ cameraStarting: false });
    }
  };

  /** The bar is on screen: the bubble the user left on comes with it. */
  const showChosenCamera = async () => {
    const { cameraChoice, cameraEnabled } = store.get();
    if (!cameraChoice || cameraEnabled) return;
    await switchCamera(true, (error) => console.warn('摄像头窗口未能打开', errorText(error)));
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
    /** The page has loaded; `shown` says whether its window is on screen already. */
    async start({ shown }: { shown: boolean }) {
      const [, choices] = await Promise.all([readState(), readChoices()]);
      store.set((state) => withRememberedSwitches(state, choices));
      rememberedSource = choices.source;
      rememberedMicrophone = choices.microphone;
      await Promise.all([loadSources(), loadAudioDevices()]);
      if (shown) await showChosenCamera();
    },

    /** The window was shown again: everything may have changed while it was hidden. */
    async refresh() {
      await readState();
      await loadSources();
      await loadAudioDevices();
      await showChosenCamera();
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
      remember();
    },

    onCameraVisibility(payload: Events['camera://visibility']) {
      store.set({ cameraEnabled: payload.visible });
    },

    chooseSource(sourceId: string) {
      const before = store.get().area;
      store.set((state) => withSelectedSource(state, sourceId));
      // The outline on screen belongs to the area just dropped.
      if (before && !store.get().area) hideAreaFrame();
      remember();
    },

    chooseMicrophone(microphoneId: string | null) {
      store.set({ microphoneId });
      remember();
    },

    toggleSystemAudio() {
      store.set((state) => ({ ...state, systemAudio: !state.systemAudio }));
      remember();
    },

    async toggleCamera() {
      const on = !store.get().cameraEnabled;
      if (!(await switchCamera(on, showError))) return;
      store.set({ cameraChoice: on });
      remember();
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

    /** The desktop's picker asks again at the next start, for another display or window. */
    chooseOtherSource: () =>
      attempt(async () => {
        await invoke('choose_other_source');
        store.set({ desktopWillAsk: true });
      }),

    clearArea() {
      store.set({ area: null });
      hideAreaFrame();
      remember();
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
