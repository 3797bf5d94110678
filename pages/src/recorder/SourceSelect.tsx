import type { JSX } from 'preact';
import {
  chosenByDesktop,
  DESKTOP_CHOICE_HINT,
  displayLabel,
  groupSources,
  windowLabel,
  type CaptureSource,
} from '../lib/state/captureSources';

interface SourceSelectProps {
  sources: readonly CaptureSource[];
  loading: boolean;
  selectedId: string | null;
  onChoose: (sourceId: string) => void;
}

/** The displays and windows that can be recorded, in two groups. */
export function SourceSelect({ sources, loading, selectedId, onChoose }: SourceSelectProps) {
  const { displays, windows } = groupSources(sources);
  const onChange = (event: JSX.TargetedEvent<HTMLSelectElement>) => {
    if (event.currentTarget.value) onChoose(event.currentTarget.value);
  };
  return (
    <select
      class="vn-select recorder-select recorder-source"
      title={chosenByDesktop(sources, selectedId) ? DESKTOP_CHOICE_HINT : '选择录制源'}
      aria-label="录制源"
      disabled={loading}
      value={selectedId ?? ''}
      onChange={onChange}
    >
      {sources.length === 0 && <option value="">{loading ? '正在加载…' : '无可用录制源'}</option>}
      {displays.length > 0 && (
        <optgroup label="显示器">
          {displays.map((display) => (
            <option key={display.id} value={display.id}>
              {displayLabel(display)}
            </option>
          ))}
        </optgroup>
      )}
      {windows.length > 0 && (
        <optgroup label="窗口">
          {windows.map((window) => (
            <option key={window.id} value={window.id} title={window.title}>
              {windowLabel(window)}
            </option>
          ))}
        </optgroup>
      )}
    </select>
  );
}
