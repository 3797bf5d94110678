import { INK_COLORS, INK_WIDTHS, type InkTool } from '../lib/state/annotationStrokes';

const TOOLS: { tool: InkTool; label: string; title: string }[] = [
  { tool: 'pen', label: '笔', title: '笔' },
  { tool: 'highlighter', label: '荧光', title: '荧光笔' },
  { tool: 'eraser', label: '擦', title: '橡皮' },
];

export interface ToolbarProps {
  tool: InkTool;
  color: string;
  width: number;
  strokeCount: number;
  onTool: (tool: InkTool) => void;
  onColor: (color: string) => void;
  onWidth: (width: number) => void;
  onUndo: () => void;
  onClear: () => void;
  onDone: () => void;
}

/** The overlay's tools, colours, widths, undo, clear and done. */
export function Toolbar(props: ToolbarProps) {
  const empty = props.strokeCount === 0;
  return (
    <div class="annotation-toolbar">
      {TOOLS.map(({ tool, label, title }) => (
        <button
          key={tool}
          type="button"
          class="vn-button annotation-tool"
          title={title}
          aria-pressed={props.tool === tool}
          onClick={() => props.onTool(tool)}
        >
          {label}
        </button>
      ))}
      <span class="annotation-separator" />
      {INK_COLORS.map((color) => (
        <button
          key={color}
          type="button"
          class={color === props.color ? 'annotation-color annotation-color--current' : 'annotation-color'}
          style={{ background: color }}
          title={color}
          aria-pressed={color === props.color}
          data-color={color}
          onClick={() => props.onColor(color)}
        />
      ))}
      <span class="annotation-separator" />
      {INK_WIDTHS.map(({ label, width }) => (
        <button
          key={width}
          type="button"
          class="vn-button annotation-width"
          title={`粗细 ${label}`}
          aria-pressed={props.width === width}
          onClick={() => props.onWidth(width)}
        >
          <span class="annotation-width__dot" style={{ width: width + 4, height: width + 4 }} />
        </button>
      ))}
      <span class="annotation-separator" />
      <button type="button" class="vn-button" title="撤销 (Ctrl+Z)" disabled={empty} onClick={props.onUndo}>
        撤销
      </button>
      <button type="button" class="vn-button" title="清空" disabled={empty} onClick={props.onClear}>
        清空
      </button>
      <span class="annotation-separator" />
      <button type="button" class="vn-button vn-button--primary" title="完成 (Esc)" onClick={props.onDone}>
        完成
      </button>
    </div>
  );
}
