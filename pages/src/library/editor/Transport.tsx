import { useRef } from 'preact/hooks';
import type { TimeRange, Trims } from '../../lib/scene/keptTime';
import { draggedSpan, type ChipGrip } from '../../lib/scene/zoomSegments';
import { formatClock } from '../../lib/state/format';
import type { ZoomSegment } from '../../lib/scene/zoom';
import { KeptLayer, timeAt, type TrimSide } from './TimelineKept';

/** Until the recording can play, a press is kept and plays it as soon as it can. */
export type PlayButtonState = 'loading' | 'waitingToPlay' | 'paused' | 'playing';

const PLAY_LABELS: Record<PlayButtonState, string> = {
  loading: '正在加载…',
  waitingToPlay: '正在加载…',
  paused: '播放',
  playing: '暂停',
};

interface TransportProps {
  play: PlayButtonState;
  /** Output time: the kept time played so far and in all. */
  currentTime: number;
  duration: number;
  canSuggest: boolean;
  /** A range is selected on the timeline (Shift + drag). */
  canCut: boolean;
  /** Why the last cut was refused, shown until the next selection. */
  cutProblem: string;
  onToggle: () => void;
  onAddSegment: () => void;
  onSuggest: () => void;
  onCut: () => void;
}

// A click leaves the keyboard focus where it was, so Space and Delete keep working on the editor.
const keepFocus = (event: MouseEvent) => event.preventDefault();

export function Transport(props: TransportProps) {
  return (
    <div class="transport" onMouseDown={keepFocus}>
      <button
        type="button"
        class={`vn-button transport__play${props.play === 'waitingToPlay' ? ' transport__play--waiting' : ''}`}
        title={props.play === 'waitingToPlay' ? '加载完成后开始播放（空格取消）' : '空格'}
        aria-busy={props.play === 'loading' || props.play === 'waitingToPlay'}
        aria-pressed={props.play === 'waitingToPlay'}
        onClick={props.onToggle}
      >
        {PLAY_LABELS[props.play]}
      </button>
      <span class="transport__time">
        {formatClock(props.currentTime)} / {formatClock(props.duration)}
      </span>
      <span class="transport__spacer" />
      {props.cutProblem && (
        <span class="transport__problem" role="status">
          {props.cutProblem}
        </span>
      )}
      <button
        type="button"
        class="vn-button"
        title="按住 Shift 在时间轴上拖动选择范围"
        disabled={!props.canCut}
        onClick={props.onCut}
      >
        剪掉所选
      </button>
      <button type="button" class="vn-button" onClick={props.onAddSegment}>
        ＋ 缩放片段
      </button>
      <button
        type="button"
        class="vn-button"
        title="按鼠标点击自动生成缩放"
        disabled={!props.canSuggest}
        onClick={props.onSuggest}
      >
        点击建议
      </button>
    </div>
  );
}

interface TimelineProps {
  segments: readonly ZoomSegment[];
  selectedId: string | null;
  currentTime: number;
  duration: number;
  onSeek: (time: number) => void;
  onSelect: (id: string) => void;
  /** A chip dragged to a new span; `settle` once it is let go. */
  onPlace: (id: string, span: { start: number; end: number }, settle: boolean) => void;
  trims: Trims;
  cuts: readonly TimeRange[];
  /** The range chosen for a cut, on the recording's timeline. */
  selection: TimeRange | null;
  onSelectRange: (range: TimeRange | null) => void;
  onTrim: (trims: Trims, held: TrimSide) => void;
  onRestoreCut: (index: number) => void;
}

/** An edge grip is this wide, but never more than a third of a narrow chip. */
const EDGE_GRIP_PX = 8;

interface ChipDrag {
  readonly id: string;
  readonly pointerId: number;
  readonly grip: ChipGrip;
  readonly fromX: number;
  readonly secondsPerPixel: number;
  readonly span: { readonly start: number; readonly end: number };
  moved: boolean;
}

function gripAt(chip: HTMLElement, clientX: number): ChipGrip {
  const box = chip.getBoundingClientRect();
  const edge = Math.min(EDGE_GRIP_PX, box.width / 3);
  if (clientX - box.left < edge) return 'start';
  if (box.right - clientX < edge) return 'end';
  return 'body';
}

const oneDecimal = (value: number) => value.toFixed(1);

/** A Shift + drag on the track selects a range; a plain press seeks. */
const MIN_SELECTION_SEC = 0.05;

export function Timeline(props: TimelineProps) {
  const { segments, selectedId, currentTime, duration, onSeek, onSelect, onPlace, onSelectRange } = props;
  const drag = useRef<ChipDrag | null>(null);
  const rangeFrom = useRef<number | null>(null);
  const dragTo = (event: PointerEvent, settle: boolean) => {
    const held = drag.current;
    if (!held || held.pointerId !== event.pointerId) return;
    const delta = (event.clientX - held.fromX) * held.secondsPerPixel;
    // A press that never moved only selects.
    if (delta !== 0) held.moved = true;
    if (held.moved) onPlace(held.id, draggedSpan(held.span, held.grip, delta, duration), settle);
    if (settle) drag.current = null;
  };
  const trackTo = (event: PointerEvent, done: boolean) => {
    const time = timeAt(event.currentTarget as HTMLElement, event.clientX, duration);
    if (time === null) return;
    const from = rangeFrom.current;
    if (from === null) return onSeek(time);
    const range = { start: Math.min(from, time), end: Math.max(from, time) };
    onSelectRange(done && range.end - range.start < MIN_SELECTION_SEC ? null : range);
    if (done) rangeFrom.current = null;
  };
  const at = (time: number) => (duration > 0 ? (time / duration) * 100 : 0);
  return (
    <div
      class="timeline"
      onPointerDown={(event) => {
        if (event.button !== 0) return;
        event.currentTarget.setPointerCapture(event.pointerId);
        rangeFrom.current = event.shiftKey ? timeAt(event.currentTarget, event.clientX, duration) : null;
        if (rangeFrom.current === null) onSelectRange(null);
        trackTo(event, false);
      }}
      onPointerMove={(event) => {
        if (event.currentTarget.hasPointerCapture(event.pointerId)) trackTo(event, false);
      }}
      onPointerUp={(event) => {
        if (rangeFrom.current !== null) trackTo(event, true);
      }}
    >
      {segments.map((segment, index) => (
        <div
          key={`${segment.id}-${index}`}
          role="button"
          class={`timeline__chip${segment.id === selectedId ? ' timeline__chip--selected' : ''}`}
          style={{ left: `${at(segment.start)}%`, width: `max(6px, ${at(segment.end) - at(segment.start)}%)` }}
          aria-label={`缩放片段 ${oneDecimal(segment.start)} 到 ${oneDecimal(segment.end)} 秒`}
          title={`×${oneDecimal(segment.targetScale)} ${oneDecimal(segment.start)}s–${oneDecimal(segment.end)}s`}
          onPointerDown={(event) => {
            // Selecting a chip does not move the playhead.
            event.stopPropagation();
            onSelect(segment.id);
            const timeline = event.currentTarget.parentElement?.getBoundingClientRect();
            if (event.button !== 0 || !timeline || timeline.width <= 0) return;
            event.preventDefault();
            event.currentTarget.setPointerCapture(event.pointerId);
            drag.current = {
              id: segment.id,
              pointerId: event.pointerId,
              grip: gripAt(event.currentTarget, event.clientX),
              fromX: event.clientX,
              secondsPerPixel: duration / timeline.width,
              span: { start: segment.start, end: segment.end },
              moved: false,
            };
          }}
          onPointerMove={(event) => {
            event.stopPropagation();
            dragTo(event, false);
          }}
          onPointerUp={(event) => {
            event.stopPropagation();
            dragTo(event, true);
          }}
          onPointerCancel={(event) => dragTo(event, true)}
        >
          <span class="timeline__grip timeline__grip--start" />
          <span class="timeline__grip timeline__grip--end" />
        </div>
      ))}
      <KeptLayer
        duration={duration}
        trims={props.trims}
        cuts={props.cuts}
        selection={props.selection}
        onTrim={props.onTrim}
        onRestoreCut={props.onRestoreCut}
      />
      <div class="timeline__playhead" style={{ left: `${at(currentTime)}%` }} />
    </div>
  );
}
