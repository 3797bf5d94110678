import { EXPORT_FORMATS, EXPORT_RESOLUTIONS, type ExportFormat, type ExportResolution } from './exportJob';

interface EditorHeaderProps {
  title: string;
  width: number;
  height: number;
  format: ExportFormat;
  resolution: ExportResolution;
  choosing: boolean;
  busy: boolean;
  onBack: () => void;
  onFormat: (format: ExportFormat) => void;
  onResolution: (resolution: ExportResolution) => void;
  onExport: () => void;
}

export function BackButton({ label, onBack }: { label: string; onBack: () => void }) {
  return (
    <button type="button" class="library-button editor__back" onClick={onBack}>
      {label}
    </button>
  );
}

export function EditorHeader(props: EditorHeaderProps) {
  return (
    <header class="editor__header">
      <BackButton label="← 媒体库" onBack={props.onBack} />
      <h1 class="editor__title" title={props.title}>
        {props.title}
      </h1>
      <span class="editor__size">
        {props.width}×{props.height}
      </span>
      <div class="editor__export">
        <select
          class="editor__select"
          title="导出格式"
          aria-label="导出格式"
          value={props.format}
          disabled={props.busy}
          onChange={(event) => props.onFormat(event.currentTarget.value as ExportFormat)}
        >
          {EXPORT_FORMATS.map((f) => (
            <option key={f.value} value={f.value}>
              {f.label}
            </option>
          ))}
        </select>
        <select
          class="editor__select"
          title="导出分辨率"
          aria-label="导出分辨率"
          value={String(props.resolution)}
          disabled={props.busy}
          onChange={(event) => props.onResolution(Number(event.currentTarget.value) as ExportResolution)}
        >
          {EXPORT_RESOLUTIONS.map((r) => (
            <option key={r} value={String(r)}>
              {r}p
            </option>
          ))}
        </select>
        <button type="button" class="library-button library-button--primary" disabled={props.busy} onClick={props.onExport}>
          {props.choosing ? '选择保存位置…' : '导出'}
        </button>
      </div>
    </header>
  );
}
