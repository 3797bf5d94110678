import { useEffect } from 'preact/hooks';
import { countdownSteps } from './countdown';

const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock']);

interface CountdownStripProps {
  /** Seconds left before the recording starts. */
  left: number;
  onSkip(): void;
  onCancel(): void;
}

/** "3 · 2 · 1" before a start: a click or any key starts at once, Escape cancels. */
export function CountdownStrip({ left, onSkip, onCancel }: CountdownStripProps) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      // A modifier alone is half of a shortcut, not a key meant for the count.
      if (MODIFIERS.has(event.key)) return;
      event.preventDefault();
      event.stopPropagation();
      if (event.key === 'Escape') onCancel();
      else onSkip();
    };
    // Captured first, so that no other key handler of the bar acts on a key meant for the count.
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onSkip, onCancel]);

  return (
    <button
      type="button"
      class="vn-button recorder-countdown"
      title="点击或按任意键立即开始，Esc 取消"
      aria-label={`${left} 秒后开始录制`}
      onClick={onSkip}
    >
      {countdownSteps().map((step, i) => (
        <span key={step} class={step === left ? 'recorder-countdown__now' : 'recorder-countdown__step'}>
          {i > 0 ? ' · ' : ''}
          {step}
        </span>
      ))}
    </button>
  );
}
