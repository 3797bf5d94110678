import { BACKGROUND_SWATCHES, designSize, OUTPUT_SHAPES, type Look, type OutputShape } from '../../lib/scene/look';
import { POINTER_SIZE_RANGE, type PointerOptions } from '../../lib/scene/pointer';
import type { ZoomSegment } from '../../lib/scene/zoom';
import type { LookSettings, SegmentSettings } from '../../lib/state/editorState';
import { captionPhaseText, type CaptionProgress } from './useCaptionGeneration';

export type PanelTab = 'look' | 'pointer' | 'captions';

interface SliderRange {
  min: number;
  max: number;
  step: number;
}

// What each slider offers, from the look's margin to a segment's ease-out.
const RANGES = {
  padding: { min: 0, max: 0.18, step: 0.01 },
  cornerRadius: { min: 0, max: 0.08, step: 0.005 },
  targetScale: { min: 1.2, max: 3, step: 0.1 },
  damping: { min: 1, max: 20, step: 1 },
  ease: { min: 0, max: 2, step: 0.1 },
  pointerSize: { ...POINTER_SIZE_RANGE, step: 0.05 },
  smoothing: { min: 0, max: 1, step: 0.05 },
} satisfies Record<string, SliderRange>;

const SHAPE_LABELS: Record<OutputShape, string> = { '16:9': '横屏 16:9', '9:16': '竖屏 9:16', '1:1': '方形 1:1' };

/** Where a demo gets posted: the output's shape, each drawn as a small frame of its own proportions. */
function ShapeChoice({ shape, onShape }: { shape: OutputShape; onShape: (shape: OutputShape) => void }) {
  return (
    <div class="side-panel__shapes" role="group" aria-label="画面比例">
      {OUTPUT_SHAPES.map((choice) => {
        const size = designSize(choice);
        const current = choice === shape;
        return (
          <button
            key={choice}
            type="button"
            class={`side-panel__shape${current ? ' side-panel__shape--current' : ''}`}
            aria-pressed={current}
            onClick={() => onShape(choice)}
          >
            <span class="side-panel__shape-frame" style={{ width: `${size.width / 96}px`, height: `${size.height / 96}px` }} />
            {SHAPE_LABELS[choice]}
          </button>
        );
      })}
    </div>
  );
}

interface SliderProps extends SliderRange {
  label: string;
  value: number;
  onInput: (value: number) => void;
}

function Slider({ label, min, max, step, value, onInput }: SliderProps) {
  return (
    <input
      class="side-panel__slider"
      type="range"
      aria-label={label}
      min={min}
      max={max}
      step={step}
      value={value}
      onInput={(event) => onInput(Number(event.currentTarget.value))}
    />
  );
}

interface LookPanelProps {
  look: Look;
  hasCamera: boolean;
  segment: ZoomSegment | null;
  onLook: (change: LookSettings) => void;
  onSegment: (change: SegmentSettings) => void;
  onDeleteSegment: () => void;
}

function LookPanel({ look, hasCamera, segment, onLook, onSegment, onDeleteSegment }: LookPanelProps) {
  return (
    <div class="side-panel__panel">
      <h2 class="side-panel__heading">外观</h2>
      <p class="side-panel__label">画面比例</p>
      <ShapeChoice shape={look.shape} onShape={(shape) => onLook({ shape })} />
      <p class="side-panel__label">背景</p>
      <div class="side-panel__swatches">
        {BACKGROUND_SWATCHES.map((colour) => (
          <button
            key={colour}
            type="button"
            class={`side-panel__swatch${look.background === colour ? ' side-panel__swatch--current' : ''}`}
            style={{ background: colour }}
            aria-label={`背景 ${colour}`}
            aria-pressed={look.background === colour}
            onClick={() => onLook({ background: colour })}
          />
        ))}
      </div>
      <p class="side-panel__label">边距 {Math.round(look.padding * 100)}%</p>
      <Slider label="边距" {...RANGES.padding} value={look.padding} onInput={(padding) => onLook({ padding })} />
      <p class="side-panel__label">圆角 {Math.round(look.cornerRadius * 100)}%</p>
      <Slider label="圆角" {...RANGES.cornerRadius} value={look.cornerRadius} onInput={(cornerRadius) => onLook({ cornerRadius })} />
      {hasCamera && (
        <label class="side-panel__check">
          <input type="checkbox" checked={look.faceCam} onChange={(event) => onLook({ faceCam: event.currentTarget.checked })} />
          画中画
        </label>
      )}
      {segment && (
        <div class="side-panel__segment">
          <h2 class="side-panel__heading">缩放片段</h2>
          <p class="side-panel__label">缩放 ×{segment.targetScale.toFixed(1)}</p>
          <Slider
            label="缩放"
            {...RANGES.targetScale}
            value={segment.targetScale}
            onInput={(targetScale) => onSegment({ targetScale })}
          />
          <p class="side-panel__label">跟随惯性 {segment.damping}</p>
          <Slider label="跟随惯性" {...RANGES.damping} value={segment.damping} onInput={(damping) => onSegment({ damping })} />
          <p class="side-panel__label">
            缓入 {segment.easeIn.toFixed(1)}s / 缓出 {segment.easeOut.toFixed(1)}s
          </p>
          <Slider label="缓入" {...RANGES.ease} value={segment.easeIn} onInput={(easeIn) => onSegment({ easeIn })} />
          <Slider label="缓出" {...RANGES.ease} value={segment.easeOut} onInput={(easeOut) => onSegment({ easeOut })} />
          <button type="button" class="vn-button vn-button--danger side-panel__delete" onClick={onDeleteSegment}>
            删除片段（Delete）
          </button>
        </div>
      )}
    </div>
  );
}

interface PointerPanelProps {
  pointer: PointerOptions;
  onPointer: (change: Partial<PointerOptions>) => void;
}

function PointerPanel({ pointer, onPointer }: PointerPanelProps) {
  return (
    <div class="side-panel__panel">
      <h2 class="side-panel__heading">指针</h2>
      <p class="side-panel__label">大小 ×{pointer.size.toFixed(2)}</p>
      <Slider label="指针大小" {...RANGES.pointerSize} value={pointer.size} onInput={(size) => onPointer({ size })} />
      <p class="side-panel__label">平滑 {Math.round(pointer.smoothing * 100)}%</p>
      <Slider label="指针平滑" {...RANGES.smoothing} value={pointer.smoothing} onInput={(smoothing) => onPointer({ smoothing })} />
      <p class="side-panel__hint">平滑让抖动的移动变得顺滑，点击的位置和时间保持不变。</p>
      <label class="side-panel__check">
        <input
          type="checkbox"
          checked={pointer.clickHighlight}
          onChange={(event) => onPointer({ clickHighlight: event.currentTarget.checked })}
        />
        点击高亮
      </label>
      <label class="side-panel__check">
        <input
          type="checkbox"
          checked={pointer.hideWhenIdle}
          onChange={(event) => onPointer({ hideWhenIdle: event.currentTarget.checked })}
        />
        静止时隐藏指针
      </label>
    </div>
  );
}

interface CaptionsPanelProps {
  hasCaptions: boolean;
  showCaptions: boolean;
  progress: CaptionProgress | null;
  error: string;
  onShowCaptions: (on: boolean) => void;
  onGenerate: () => void;
}

function CaptionsPanel({ hasCaptions, showCaptions, progress, error, onShowCaptions, onGenerate }: CaptionsPanelProps) {
  let body;
  if (hasCaptions) {
    body = (
      <>
        <label class="side-panel__switch">
          <span>显示字幕</span>
          <input
            type="checkbox"
            role="switch"
            checked={showCaptions}
            onChange={(event) => onShowCaptions(event.currentTarget.checked)}
          />
        </label>
        <p class="side-panel__hint">导出时字幕会烧录进视频。</p>
      </>
    );
  } else if (progress) {
    body = (
      <p class="side-panel__hint">
        {captionPhaseText(progress.phase)} {Math.round(progress.progress * 100)}%
      </p>
    );
  } else {
    body = (
      <button type="button" class="vn-button vn-button--primary" onClick={onGenerate}>
        生成字幕
      </button>
    );
  }
  return (
    <div class="side-panel__panel">
      {body}
      {error && (
        <p class="side-panel__error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

interface SidePanelProps extends LookPanelProps, PointerPanelProps, CaptionsPanelProps {
  tab: PanelTab;
  onTab: (tab: PanelTab) => void;
}

export function SidePanel(props: SidePanelProps) {
  const tabs: [PanelTab, string][] = [
    ['look', '外观'],
    ['pointer', '指针'],
    ['captions', '字幕'],
  ];
  return (
    <aside class="side-panel">
      <div class="side-panel__tabs" role="tablist">
        {tabs.map(([tab, label]) => (
          <button
            key={tab}
            type="button"
            role="tab"
            aria-selected={props.tab === tab}
            class={`side-panel__tab${props.tab === tab ? ' side-panel__tab--current' : ''}`}
            onClick={() => props.onTab(tab)}
          >
            {label}
          </button>
        ))}
      </div>
      {props.tab === 'look' ? (
        <LookPanel {...props} />
      ) : props.tab === 'pointer' ? (
        <PointerPanel {...props} />
      ) : (
        <CaptionsPanel {...props} />
      )}
    </aside>
  );
}
