import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../../bridge';
import { exportFrameCount } from '../../lib/scene/exportFrame';
import type { CancelToken, ExportFormat, ExportJob, ExportResolution } from './exportJob';
import { exportVideo } from './exportVideo';

export type ExportOverlayState =
  | { kind: 'hidden' }
  | { kind: 'running'; done: number; total: number; note: string | null }
  | { kind: 'done'; path: string };

type JobInputs = Omit<ExportJob, 'format' | 'resolution' | 'onProgress' | 'onFallback' | 'token'>;

export const FALLBACK_NOTE = '正在改用兼容方式导出…';

export type ExportFlow = ReturnType<typeof useExportFlow>;

/**
 * "导出": the chosen format and resolution, the destination dialog, the frame loop with its
 * progress (and a note when it starts again the slower way), cancellation and the end states.
 * Leaving the editor cancels a running export.
 */
export function useExportFlow(render: (job: ExportJob) => Promise<string> = exportVideo) {
  const [format, setFormat] = useState<ExportFormat>('mp4');
  const [resolution, setResolution] = useState<ExportResolution>(1080);
  const [choosing, setChoosing] = useState(false);
  const [overlay, setOverlay] = useState<ExportOverlayState>({ kind: 'hidden' });
  const token = useRef<CancelToken | null>(null);
  const lastPath = useRef<string | null>(null);
  useEffect(
    () => () => {
      if (token.current) token.current.cancelled = true;
    },
    [],
  );

  const busy = choosing || overlay.kind === 'running';

  const start = async (projectId: string, inputs: () => JobInputs) => {
    if (token.current) return;
    const mine: CancelToken = { cancelled: false };
    token.current = mine;
    setChoosing(true);
    try {
      const path = await invoke('choose_export_path', { projectId, format });
      if (!path || mine.cancelled) return;
      setChoosing(false);
      const job = { ...inputs(), format, resolution };
      const total = exportFrameCount(job.duration);
      let note: string | null = null;
      setOverlay({ kind: 'running', done: 0, total, note });
      const saved = await render({
        ...job,
        token: mine,
        onProgress: (done, frames) => {
          if (!mine.cancelled) setOverlay({ kind: 'running', done, total: frames, note });
        },
        onFallback: () => {
          note = FALLBACK_NOTE;
          if (!mine.cancelled) setOverlay({ kind: 'running', done: 0, total, note });
        },
      });
      lastPath.current = saved;
      setOverlay({ kind: 'done', path: saved });
    } catch (failure) {
      setOverlay({ kind: 'hidden' });
      if (!mine.cancelled) alert(`导出失败：${errorText(failure)}`);
    } finally {
      setChoosing(false);
      token.current = null;
    }
  };

  const cancel = () => {
    if (token.current) token.current.cancelled = true;
  };

  const openFolder = async () => {
    if (!lastPath.current) return;
    try {
      await invoke('open_export_folder');
    } catch (failure) {
      alert(`打开文件夹失败：${errorText(failure)}`);
    }
  };

  const close = () => setOverlay({ kind: 'hidden' });

  return { format, setFormat, resolution, setResolution, choosing, busy, overlay, start, cancel, openFolder, close };
}
