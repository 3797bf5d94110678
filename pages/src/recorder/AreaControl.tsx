import type { PickedArea } from '../lib/state/captureSources';

interface AreaControlProps {
  area: PickedArea | null;
  onPick: () => void;
  onClear: () => void;
}

/** The picked area's size with a way to pick again or drop it, or the button that picks one. */
export function AreaControl({ area, onPick, onClear }: AreaControlProps) {
  if (!area) {
    return (
      <button type="button" class="vn-button" title="框选录制区域" onClick={onPick}>
        框选区域
      </button>
    );
  }
  return (
    <span class="recorder-area">
      <button type="button" class="vn-button recorder-area__size" title="点击重新框选" onClick={onPick}>
        {area.width}×{area.height}
      </button>
      <button type="button" class="vn-button recorder-area__clear" title="清除框选" aria-label="清除框选" onClick={onClear}>
        ×
      </button>
    </span>
  );
}
