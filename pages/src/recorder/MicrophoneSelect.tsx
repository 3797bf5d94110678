import type { JSX } from 'preact';
import { microphoneLabel, microphoneTooltip, type Microphone } from '../lib/state/recordingInputs';

interface MicrophoneSelectProps {
  microphones: readonly Microphone[];
  microphoneId: string | null;
  onChoose: (microphoneId: string | null) => void;
}

export function MicrophoneSelect({ microphones, microphoneId, onChoose }: MicrophoneSelectProps) {
  const onChange = (event: JSX.TargetedEvent<HTMLSelectElement>) => onChoose(event.currentTarget.value || null);
  return (
    <select
      class="vn-select recorder-select recorder-microphone"
      title={microphoneTooltip(microphones, microphoneId)}
      aria-label="麦克风"
      value={microphoneId ?? ''}
      onChange={onChange}
    >
      <option value="">麦克风 · 关</option>
      {microphones.map((microphone) => (
        <option key={microphone.id} value={microphone.id} title={microphone.name}>
          {microphoneLabel(microphone)}
        </option>
      ))}
    </select>
  );
}
