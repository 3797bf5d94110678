import type { ProjectSummary } from '../projectTypes';
import { EXPORT_FORMATS, EXPORT_RESOLUTIONS, type ExportFormat, type ExportResolution } from './exportJob';
import type { ExportFlow } from './useExportFlow';

export interface UndoControls {
  canUndo: boolean;
  canRedo: boolean;
  onUndo: () => void;
  onRedo: () => void;
}

interface EditorHeaderProps {
  project: Pick<ProjectSummary, 'title' | 'width' | 'height'>;
  exporting: Pick<ExportFlow, 'format' | 'setFormat' | 'resolution' | 'setResolution' | 'choosing' | 'busy'>;
  undo: UndoControls;
  onBack: () => void;
  onExport: () => void;
}

export function BackButton({ label, onBack }: { label: string; onBack: () => void }) {
  return (
    <button type="button" class="vn-button editor__back" onClick={onBack}>
      {label}
    </button>
  );
}

function UndoButtons({ canUndo, canRedo, onUndo, onRedo }: UndoControls) {
  return (
    <div class="editor__history">
      <button type="button" class="vn-button editor__undo" title="撤销（Ctrl+Z）" disabled={!canUndo} onClick={onUndo}>
        ↶ 撤销
      </button>
      <button type="button" class="vn-button editor__redo" title="重做（Ctrl+Shift+Z）" disabled={!canRedo} onClick={onRedo}>
        ↷ 重做
      </button>
    </div>
  );
}

export function EditorHeader({ project, exporting, undo, onBack, onExport }: EditorHeaderProps) {
  return (
    <header class="editor__header">
      <BackButton label="← 媒体库" onBack={onBack} />
      <h1 class="editor__title" title={project.title}>
        {project.title}
      </h1>
      <span class="editor__size">
        {project.width}×{project.height}
      </span>
      <UndoButtons {...undo} />
      <div class="editor__export">
        <select
          class="vn-select editor__select"
          title="导出格式"
          aria-label="导出格式"
          value={exporting.format}
          disabled={exporting.busy}
          onChange={(event) => exporting.setFormat(event.currentTarget.value as ExportFormat)}
        >
          {EXPORT_FORMATS.map((f) => (
            <option key={f.value} value={f.value}>
              {f.label}
            </option>
          ))}
        </select>
        <select
          class="vn-select editor__select"
          title="导出分辨率"
          aria-label="导出分辨率"
          value={String(exporting.resolution)}
          disabled={exporting.busy}
          onChange={(event) => exporting.setResolution(Number(event.currentTarget.value) as ExportResolution)}
        >
          {EXPORT_RESOLUTIONS.map((r) => (
            <option key={r} value={String(r)}>
              {r}p
            </option>
          ))}
        </select>
        <button type="button" class="vn-button vn-button--primary" disabled={exporting.busy} onClick={onExport}>
          {exporting.choosing ? '选择保存位置…' : '导出'}
        </button>
      </div>
    </header>
  );
}
