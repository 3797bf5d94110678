import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke, listen } from '../../bridge';
import type { CaptionCue } from '../../lib/scene/captions';

export interface CaptionProgress {
  phase: string;
  progress: number;
}

/** How a generation step reads in the side panel. */
export function captionPhaseText(phase: string): string {
  switch (phase) {
    case 'downloading':
      return '下载模型';
    case 'transcribing':
      return '识别中';
    case 'verifying':
      return '校验模型';
    default:
      return '处理中';
  }
}

/**
 * "生成字幕": one run at a time; only the latest run may change the view, and closing the
 * editor makes every run stale, so a late answer is dropped.
 */
export function useCaptionGeneration(projectId: string, onCaptions: (cues: CaptionCue[]) => void) {
  const [progress, setProgress] = useState<CaptionProgress | null>(null);
  const [error, setError] = useState('');
  const run = useRef(0);
  const running = useRef(false);
  useEffect(
    () => () => {
      run.current++;
    },
    [],
  );

  const generate = async () => {
    if (running.current) return;
    running.current = true;
    const mine = ++run.current;
    const current = () => run.current === mine;
    setError('');
    setProgress({ phase: 'preparing', progress: 0 });
    const stop = listen('captions://progress', (payload) => {
      if (current() && payload.projectId === projectId)
        setProgress({ phase: payload.phase, progress: payload.progress ?? 0 });
    });
    try {
      const cues = await invoke('generate_captions', { projectId });
      if (!current()) return;
      if (cues.length > 0) onCaptions(cues);
      else setError('未识别到语音，请确认录音中有清晰的人声。');
    } catch (failure) {
      if (current()) setError(`字幕生成失败：${errorText(failure)}`);
    } finally {
      stop();
      running.current = false;
      if (current()) setProgress(null);
    }
  };
  return { progress, error, generate };
}
