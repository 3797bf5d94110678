import { shellComposited } from '../bridge';
import { formatDuration } from '../lib/state/format';
import { inputBadges } from '../lib/state/recordingInputs';
import { LevelMeter } from './LevelMeter';
import type { RecorderActions } from './recorderActions';
import type { RecorderState } from './recorderStore';

interface ControlStripProps {
  state: RecorderState;
  actions: RecorderActions;
}

const ANNOTATE_TITLE = '屏幕标注（墨迹会录进视频）';
const ANNOTATE_TITLE_UNCOMPOSITED = `${ANNOTATE_TITLE}：未检测到窗口合成器，标注层会以黑底盖住屏幕`;

/** The bar while a recording runs or is paused. */
export function ControlStrip({ state, actions }: ControlStripProps) {
  const recording = state.status.phase === 'recording';
  const badges = inputBadges({
    systemAudio: state.systemAudio,
    outputDevice: state.outputDevice,
    microphoneId: state.microphoneId,
    cameraEnabled: state.cameraEnabled,
    hasArea: state.area !== null,
  });
  return (
    <>
      <span class={recording ? 'recorder-dot recorder-dot--pulsing' : 'recorder-dot'} aria-hidden="true" />
      {recording && state.microphoneId !== null && <LevelMeter level={state.micLevel} />}
      <span class="recorder-timer" role="timer">
        {formatDuration(state.status.elapsedSec)}
      </span>
      {badges.length > 0 && (
        <span class="recorder-badges" title="本次录制的输入">
          {badges.map((badge) => (
            <span key={badge} class="recorder-badge">
              {badge}
            </span>
          ))}
        </span>
      )}
      {recording ? (
        <button type="button" class="vn-button" title="暂停" onClick={actions.pause}>
          暂停
        </button>
      ) : (
        <button type="button" class="vn-button" title="继续" onClick={actions.resume}>
          继续
        </button>
      )}
      <button type="button" class="vn-button" title={shellComposited() ? ANNOTATE_TITLE : ANNOTATE_TITLE_UNCOMPOSITED} onClick={actions.annotate}>
        标注
      </button>
      <button type="button" class="vn-button recorder-stop" title="停止并保存" onClick={actions.stop}>
        停止
      </button>
    </>
  );
}
