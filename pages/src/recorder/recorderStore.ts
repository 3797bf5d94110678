// The recorder bar's one store: what the system last said and what the user has set up.
import { areaForSource, selectSource, type CaptureSource, type PickedArea } from '../lib/state/captureSources';
import {
  rememberedMicrophoneId,
  rememberedSelection,
  type RecorderChoices,
  type RememberedMicrophone,
  type RememberedSource,
} from '../lib/state/recorderChoices';
import { isSavingFailed } from '../lib/state/recorderPhase';
import { keptMicrophone, type Microphone } from '../lib/state/recordingInputs';
import { createStore, type Store } from '../lib/state/store';

export interface RecorderStatus {
  readonly phase: string;
  readonly projectId: string | null;
  readonly elapsedSec: number;
  readonly error: string | null;
}

export interface RecorderState {
  readonly status: RecorderStatus;
  readonly sources: readonly CaptureSource[];
  readonly sourcesLoading: boolean;
  readonly selectedSourceId: string | null;
  readonly microphones: readonly Microphone[];
  readonly outputDevice: string | null;
  readonly systemAudio: boolean;
  readonly microphoneId: string | null;
  readonly cameraEnabled: boolean;
  readonly cameraStarting: boolean;
  /** The camera as the user last switched it: the bubble comes back with the bar while it is on. */
  readonly cameraChoice: boolean;
  readonly area: PickedArea | null;
  /** The desktop's kept choice was dropped: its picker asks at the next start. */
  readonly desktopWillAsk: boolean;
  readonly micLevel: number;
  /** A start request is on its way; a second click must not start another. */
  readonly starting: boolean;
  /** Seconds left of the count before a start; null when not counting. */
  readonly countdown: number | null;
  /** Text of the error toast. */
  readonly error: string | null;
}

export const initialRecorderState: RecorderState = {
  status: { phase: 'idle', projectId: null, elapsedSec: 0, error: null },
  sources: [],
  sourcesLoading: false,
  selectedSourceId: null,
  microphones: [],
  outputDevice: null,
  systemAudio: true,
  microphoneId: null,
  cameraEnabled: false,
  cameraStarting: false,
  cameraChoice: false,
  area: null,
  desktopWillAsk: false,
  micLevel: 0,
  starting: false,
  countdown: null,
  error: null,
};

export type RecorderStore = Store<RecorderState>;

export function createRecorderStore(): RecorderStore {
  return createStore(initialRecorderState);
}

/** The selection moves to a source; an area picked on another source no longer applies. */
export function withSelectedSource(state: RecorderState, sourceId: string | null): RecorderState {
  return { ...state, selectedSourceId: sourceId, area: areaForSource(state.area, sourceId) };
}

/** A new source list; with `remembered`, the first one of the run, which brings back that source. */
export function withSources(
  state: RecorderState,
  sources: readonly CaptureSource[],
  remembered?: RememberedSource | null,
): RecorderState {
  const listed = { ...state, sources, sourcesLoading: false };
  if (remembered !== undefined) return { ...listed, ...rememberedSelection(sources, remembered) };
  return withSelectedSource(listed, selectSource(sources, state.selectedSourceId));
}

/** A new device list; with `remembered`, the first one of the run, which brings back that microphone. */
export function withAudioDevices(
  state: RecorderState,
  microphones: readonly Microphone[],
  outputDevice: string | null,
  remembered?: RememberedMicrophone | null,
): RecorderState {
  const microphoneId =
    remembered !== undefined
      ? rememberedMicrophoneId(microphones, remembered)
      : keptMicrophone(microphones, state.microphoneId);
  return { ...state, microphones, outputDevice, microphoneId };
}

/** The switches of the last run; the source and the microphone wait for their lists. */
export function withRememberedSwitches(state: RecorderState, choices: RecorderChoices): RecorderState {
  return { ...state, systemAudio: choices.systemAudio, cameraChoice: choices.camera };
}

/** An area picked in the picker also selects the display it was picked on. */
export function withPickedArea(state: RecorderState, area: PickedArea): RecorderState {
  return { ...state, selectedSourceId: area.sourceId, area };
}

/**
 * A state the recorder broadcast. A save that has just failed puts its reason in the toast, since
 * the bar goes back to its set-up controls and would otherwise not say why.
 */
export function withBroadcastStatus(state: RecorderState, status: RecorderStatus): RecorderState {
  const failedNow = isSavingFailed(state.status.phase, status.phase) && status.error;
  return { ...state, status, error: failedNow ? status.error : state.error };
}
