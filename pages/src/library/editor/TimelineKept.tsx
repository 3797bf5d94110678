import { useRef, useState } from 'preact/hooks';
import { clamp } from '../../lib/scene/clamp';
import type { TimeRange, Trims } from '../../lib/scene/keptTime';

// What the timeline shows of the kept time: the trimmed ends dimmed with a handle each, the cuts
// hatched (a click on one offers "恢复"), and the range selected for "剪掉所选".

export type TrimSide = 'start' | 'end';

interface KeptLayerProps {
  duration: number;
  trims: Trims;
  cuts: readonly TimeRange[];
  selection: TimeRange | null;
  /** A handle dragged to the trims asked for; the drag ends with the pointer's release. */
  onTrim: (trims: Trims, held: TrimSide) => void;
  onRestoreCut: (index: number) => void;
}

const percent = (time: number, duration: number) => (duration > 0 ? (clamp(time, 0, duration) / duration) * 100 : 0);

/** The recording time under the pointer on the timeline that holds `element`. */
export function timeAt(element: HTMLElement, clientX: number, duration: number): number | null {
  const area = (element.closest('.timeline') ?? element).getBoundingClientRect();
  if (area.width <= 0) return null;
  return clamp((clientX - area.left) / area.width, 0, 1) * duration;
}

const seconds = (value: number) => `${value.toFixed(1)} 秒`;

export function KeptLayer({ duration, trims, cuts, selection, onTrim, onRestoreCut }: KeptLayerProps) {
  const [openCut, setOpenCut] = useState<number | null>(null);
  const held = useRef<{ side: TrimSide; pointerId: number } | null>(null);
  const at = (time: number) => percent(time, duration);
  const trimEnd = duration - trims.end;

  const dragTrim = (event: PointerEvent) => {
    const grip = held.current;
    if (!grip || grip.pointerId !== event.pointerId) return;
    const time = timeAt(event.currentTarget as HTMLElement, event.clientX, duration);
    if (time === null) return;
    onTrim(grip.side === 'start' ? { start: time, end: trims.end } : { start: trims.start, end: duration - time }, grip.side);
  };
  const handle = (side: TrimSide) => (
    <div
      role="slider"
      class={`timeline__trim timeline__trim--${side}`}
      style={{ left: `${at(side === 'start' ? trims.start : trimEnd)}%` }}
      aria-label={side === 'start' ? '裁剪开头' : '裁剪结尾'}
      aria-valuetext={seconds(side === 'start' ? trims.start : trimEnd)}
      title={side === 'start' ? '拖动裁剪开头' : '拖动裁剪结尾'}
      onPointerDown={(event) => {
        event.stopPropagation();
        if (event.button !== 0) return;
        event.preventDefault();
        event.currentTarget.setPointerCapture(event.pointerId);
        held.current = { side, pointerId: event.pointerId };
      }}
      onPointerMove={(event) => {
        event.stopPropagation();
        dragTrim(event);
      }}
      onPointerUp={(event) => {
        event.stopPropagation();
        dragTrim(event);
        held.current = null;
      }}
      onPointerCancel={() => (held.current = null)}
    />
  );

  return (
    <>
      {trims.start > 0 && <div class="timeline__trimmed" style={{ left: 0, width: `${at(trims.start)}%` }} />}
      {trims.end > 0 && <div class="timeline__trimmed" style={{ left: `${at(trimEnd)}%`, right: 0 }} />}
      {cuts.map((cut, index) => (
        <div
          key={`${cut.start}-${cut.end}`}
          class={`timeline__cut${openCut === index ? ' timeline__cut--open' : ''}`}
          style={{ left: `${at(cut.start)}%`, width: `max(4px, ${at(cut.end) - at(cut.start)}%)` }}
          role="button"
          aria-label={`剪掉的片段 ${seconds(cut.start)} 到 ${seconds(cut.end)}`}
          title="点击后可恢复"
          onPointerDown={(event) => {
            event.stopPropagation();
            setOpenCut(openCut === index ? null : index);
          }}
        >
          {openCut === index && (
            <button
              type="button"
              class="vn-button timeline__restore"
              onPointerDown={(event) => event.stopPropagation()}
              onClick={() => {
                setOpenCut(null);
                onRestoreCut(index);
              }}
            >
              恢复
            </button>
          )}
        </div>
      ))}
      {selection && (
        <div class="timeline__range" style={{ left: `${at(selection.start)}%`, width: `${at(selection.end) - at(selection.start)}%` }} />
      )}
      {handle('start')}
      {handle('end')}
    </>
  );
}
