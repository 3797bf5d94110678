import { LEVEL_BAR_HEIGHTS_PX, litLevelBars } from '../lib/state/recordingInputs';

/** Four bars that light up with the microphone's level (0–100). */
export function LevelMeter({ level }: { level: number }) {
  const lit = litLevelBars(level);
  return (
    <span
      class="recorder-meter"
      title="麦克风输入电平"
      role="meter"
      aria-label="麦克风输入电平"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={level}
    >
      {LEVEL_BAR_HEIGHTS_PX.map((height, index) => (
        <span
          key={height}
          class={lit[index] ? 'recorder-meter__bar recorder-meter__bar--lit' : 'recorder-meter__bar'}
          style={{ height: `${height}px` }}
        />
      ))}
    </span>
  );
}
