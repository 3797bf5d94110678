import '../ui/common.css';
import './area.css';
import type { JSX } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { pixelRatio } from '../ui/pixelRatio';
import { pickedArea, pickerSizeLabel, selectionBetween, type PagePoint, type PageRect } from '../lib/state/areaGeometry';

const HINT_TEXT = '拖拽选择录制区域 · Esc 取消';
const PRIMARY_BUTTON = 0;
// Below this distance from the top edge the size label moves inside the box to stay visible.
const LABEL_ROOM_PX = 30;

function pointOf(event: PointerEvent): PagePoint {
  return { x: event.clientX, y: event.clientY };
}

/** Full-window overlay on which the user drags out the area of the display to record. */
export function AreaPicker() {
  const [selection, setSelection] = useState<PageRect | null>(null);
  const [error, setError] = useState<string | null>(null);
  const dragStart = useRef<PagePoint | null>(null);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      dragStart.current = null;
      setSelection(null);
      setError(null);
      invoke('cancel_area_pick').catch((e: unknown) => setError(errorText(e)));
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);

  const onPointerDown = (event: JSX.TargetedPointerEvent<HTMLDivElement>) => {
    if (event.button !== PRIMARY_BUTTON) return;
    const start = pointOf(event);
    dragStart.current = start;
    setSelection(selectionBetween(start, start));
    setError(null);
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // Without capture the drag still works while the pointer stays over the window.
    }
  };

  const onPointerMove = (event: JSX.TargetedPointerEvent<HTMLDivElement>) => {
    const start = dragStart.current;
    if (start) setSelection(selectionBetween(start, pointOf(event)));
  };

  const onPointerUp = (event: JSX.TargetedPointerEvent<HTMLDivElement>) => {
    const start = dragStart.current;
    if (!start || event.button !== PRIMARY_BUTTON) return;
    dragStart.current = null;
    const released = selectionBetween(start, pointOf(event));
    const area = pickedArea(released, pixelRatio());
    if (!area) {
      // Too small to be meant: drop it and stay open for another try.
      setSelection(null);
      return;
    }
    setSelection(released);
    const { x, y, width, height } = area;
    // The system hides this window when it accepts the area; the box stays until then.
    invoke('complete_area_pick', { x, y, width, height })
      .catch((e: unknown) => setError(errorText(e)))
      .finally(() => setSelection(null));
  };

  const onPointerCancel = () => {
    dragStart.current = null;
    setSelection(null);
  };

  return (
    <div
      class="area-picker"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerCancel}
    >
      {selection && selection.width > 0 && <SelectionBox selection={selection} />}
      {!selection && (
        <div class={error ? 'area-picker__hint area-picker__hint--error' : 'area-picker__hint'}>{error ?? HINT_TEXT}</div>
      )}
    </div>
  );
}

function SelectionBox({ selection }: { selection: PageRect }) {
  const labelInside = selection.y < LABEL_ROOM_PX;
  return (
    <div
      class="area-picker__box"
      style={{ left: selection.x, top: selection.y, width: selection.width, height: selection.height }}
    >
      <div class={labelInside ? 'vn-badge area-picker__size area-picker__size--inside' : 'vn-badge area-picker__size'}>
        {pickerSizeLabel(selection)}
      </div>
    </div>
  );
}
