import type { ExportOverlayState } from './useExportFlow';

interface ExportOverlayProps {
  state: ExportOverlayState;
  onCancel: () => void;
  onOpenFolder: () => void;
  onClose: () => void;
}

export function ExportOverlay({ state, onCancel, onOpenFolder, onClose }: ExportOverlayProps) {
  if (state.kind === 'hidden') return null;
  if (state.kind === 'done') {
    return (
      <div class="export-overlay" role="dialog" aria-label="导出完成">
        <div class="export-overlay__panel">
          <p class="export-overlay__title">导出完成</p>
          <p class="export-overlay__path">已保存到：{state.path}</p>
          <div class="export-overlay__actions">
            <button type="button" class="vn-button" onClick={onOpenFolder}>
              打开文件夹
            </button>
            <button type="button" class="vn-button vn-button--primary" onClick={onClose}>
              关闭
            </button>
          </div>
        </div>
      </div>
    );
  }
  const percent = Math.round((state.done / Math.max(1, state.total)) * 100);
  return (
    <div class="export-overlay" role="dialog" aria-label="正在导出">
      <div class="export-overlay__panel">
        <p class="export-overlay__title">正在导出…</p>
        {state.note && <p class="export-overlay__note">{state.note}</p>}
        <p class="export-overlay__count">
          {state.done} / {state.total} 帧（{percent}%）
        </p>
        <div class="export-overlay__track">
          <div class="export-overlay__bar" style={{ width: `${percent}%` }} />
        </div>
        <div class="export-overlay__actions">
          <button type="button" class="vn-button" onClick={onCancel}>
            取消
          </button>
        </div>
      </div>
    </div>
  );
}
