import type { ProjectSummary } from '../projectTypes';
import { EXPORT_FORMATS, EXPORT_RESOLUTIONS, type ExportFormat, type ExportResolution } from './exportJob';
import type { ExportFlow } from './useExportFlow';

interface EditorHeaderProps {
  project: Pick<ProjectSummary, 'title' | 'width' | 'height'>;
  exporting: Pick<ExportFlow, 'format' | 'setFormat' | 'resolution' | 'setResolution' | 'choosing' | 'busy'>;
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

export function EditorHeader({ project, exporting, onBack, onExport }: EditorHeaderProps) {
  return (
    <header class="editor__header">
      <BackButton label="← 媒体库" onBack={onBack} />
      <h1 class="editor__title" title={project.title}>
        {project.title}
      </h1>
      <span class="editor__size">
        {project.width}×{project.height}
      </span>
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
