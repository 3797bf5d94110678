import { chosenByDesktop } from '../lib/state/captureSources';
import { systemAudioTooltip } from '../lib/state/recordingInputs';
import { AreaControl } from './AreaControl';
import { MicrophoneSelect } from './MicrophoneSelect';
import type { RecorderActions } from './recorderActions';
import type { RecorderState } from './recorderStore';
import { SourceSelect } from './SourceSelect';
import { ToggleButton } from './ToggleButton';

interface SetupControlsProps {
  state: RecorderState;
  actions: RecorderActions;
}

/** What to record and with which inputs, and the start. */
export function SetupControls({ state, actions }: SetupControlsProps) {
  return (
    <>
      <span class="vn-mark recorder-mark" aria-hidden="true" />
      <SourceSelect
        sources={state.sources}
        loading={state.sourcesLoading}
        selectedId={state.selectedSourceId}
        onChoose={actions.chooseSource}
      />
      {chosenByDesktop(state.sources, state.selectedSourceId) && (
        <button
          type="button"
          class="vn-button recorder-quiet recorder-other-source"
          title={state.desktopWillAsk ? '开始录制时桌面会询问要录制的显示器或窗口' : '让桌面重新询问要录制的显示器或窗口'}
          disabled={state.desktopWillAsk}
          onClick={actions.chooseOtherSource}
        >
          {state.desktopWillAsk ? '开始时重新选择' : '选择其他画面…'}
        </button>
      )}
      <AreaControl area={state.area} onPick={actions.pickArea} onClear={actions.clearArea} />
      <ToggleButton
        label="系统声音"
        on={state.systemAudio}
        title={systemAudioTooltip(state.outputDevice)}
        onToggle={actions.toggleSystemAudio}
      />
      <ToggleButton
        label="摄像头"
        on={state.cameraEnabled}
        title="摄像头画中画"
        busy={state.cameraStarting}
        onToggle={actions.toggleCamera}
      />
      <MicrophoneSelect
        microphones={state.microphones}
        microphoneId={state.microphoneId}
        onChoose={actions.chooseMicrophone}
      />
      <button
        type="button"
        class="vn-button vn-button--primary recorder-start"
        title="开始录制"
        disabled={!state.selectedSourceId || state.starting}
        onClick={actions.startRecording}
      >
        <span class="recorder-start__dot" aria-hidden="true" />
        开始录制
      </button>
      <button type="button" class="vn-button recorder-quiet" title="打开媒体库" onClick={actions.openLibrary}>
        媒体库
      </button>
      <button
        type="button"
        class="vn-button recorder-quiet"
        title="隐藏录制栏（Esc；Alt+Shift+R 再次打开）"
        onClick={actions.hide}
      >
        隐藏
      </button>
    </>
  );
}
