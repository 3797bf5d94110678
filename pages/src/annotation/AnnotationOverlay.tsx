import '../ui/common.css';
import './annotation.css';
import type { JSX } from 'preact';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { invoke, listen } from '../bridge';
import {
  eraseAt,
  extendStroke,
  INK_COLORS,
  isDrawn,
  isUndoKey,
  lineWidthOn,
  startStroke,
  surfaceSize,
  undoLast,
  type InkPoint,
  type InkTool,
  type Stroke,
} from '../lib/state/annotationStrokes';
import { pixelRatio } from '../ui/pixelRatio';
import { Toolbar } from './Toolbar';

const PRIMARY_BUTTON = 0;
const DEFAULT_WIDTH = 6;

function draw(canvas: HTMLCanvasElement, strokes: readonly Stroke[], current: Stroke | null): void {
  const context = canvas.getContext('2d');
  if (!context) return;
  context.clearRect(0, 0, canvas.width, canvas.height);
  for (const stroke of current ? [...strokes, current] : strokes) {
    if (!isDrawn(stroke)) continue;
    context.globalAlpha = stroke.alpha;
    context.strokeStyle = stroke.color;
    context.lineWidth = lineWidthOn(stroke, canvas.height);
    context.lineCap = 'round';
    context.lineJoin = 'round';
    context.beginPath();
    stroke.points.forEach((p, i) => {
      const x = p.x * canvas.width;
      const y = p.y * canvas.height;
      if (i === 0) context.moveTo(x, y);
      else context.lineTo(x, y);
    });
    context.stroke();
  }
  context.globalAlpha = 1;
}

function fractionOf(event: PointerEvent): InkPoint {
  return { x: event.clientX / Math.max(1, window.innerWidth), y: event.clientY / Math.max(1, window.innerHeight) };
}

/** A transparent overlay over the display on which the user draws while recording. */
export function AnnotationOverlay() {
  const [strokes, setStrokes] = useState<readonly Stroke[]>([]);
  const [tool, setTool] = useState<InkTool>('pen');
  const [color, setColor] = useState<string>(INK_COLORS[0]);
  const [width, setWidth] = useState(DEFAULT_WIDTH);
  const canvas = useRef<HTMLCanvasElement>(null);
  // Read by the pointer handlers between renders.
  const committed = useRef<readonly Stroke[]>(strokes);
  const drawing = useRef<Stroke | null>(null);
  const erasing = useRef(false);
  const erasedAt = useRef<InkPoint | null>(null);

  const commit = useCallback((next: readonly Stroke[]) => {
    committed.current = next;
    setStrokes(next);
  }, []);

  const redraw = useCallback(() => {
    if (canvas.current) draw(canvas.current, committed.current, drawing.current);
  }, []);

  // Closing the overlay discards the ink, whoever closes it.
  const forget = useCallback(() => {
    drawing.current = null;
    erasing.current = false;
    commit([]);
  }, [commit]);

  const close = useCallback(() => {
    forget();
    invoke('stop_annotation').catch(() => {});
  }, [forget]);

  useLayoutEffect(() => {
    const resize = () => {
      const surface = canvas.current;
      if (!surface) return;
      const size = surfaceSize(window.innerWidth, window.innerHeight, pixelRatio());
      surface.width = size.width;
      surface.height = size.height;
      redraw();
    };
    resize();
    window.addEventListener('resize', resize);
    return () => window.removeEventListener('resize', resize);
  }, [redraw]);

  useEffect(redraw, [strokes, redraw]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        close();
      } else if (isUndoKey(event.key, event.ctrlKey, event.metaKey)) {
        event.preventDefault();
        commit(undoLast(committed.current));
      }
    };
    const onHidden = () => {
      if (document.visibilityState === 'hidden') forget();
    };
    window.addEventListener('keydown', onKeyDown);
    document.addEventListener('visibilitychange', onHidden);
    // The end of the recording closes the overlay, however it ended.
    const unlisten = listen('recorder://state', (state) => {
      if (state.phase !== 'recording' && state.phase !== 'paused') close();
    });
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      document.removeEventListener('visibilitychange', onHidden);
      unlisten();
    };
  }, [close, commit, forget]);

  // Along the way from where the eraser last was in this press: the webview drops moves when busy.
  const erase = (at: InkPoint) => {
    const from = erasedAt.current ?? at;
    erasedAt.current = at;
    const next = eraseAt(committed.current, at, from);
    if (next !== committed.current) commit(next);
  };

  const onPointerDown = (event: JSX.TargetedPointerEvent<HTMLDivElement>) => {
    if (event.button !== PRIMARY_BUTTON) return;
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // Without capture the stroke still follows the pointer over the window.
    }
    const at = fractionOf(event);
    if (tool === 'eraser') {
      erasing.current = true;
      erasedAt.current = null;
      erase(at);
      return;
    }
    drawing.current = startStroke(tool, color, width, at);
    redraw();
  };

  const onPointerMove = (event: JSX.TargetedPointerEvent<HTMLDivElement>) => {
    // With the places a busy webview folded into this move, so that ink and eraser follow the hand.
    const folded = event.getCoalescedEvents?.() ?? [];
    const moves = (folded.length > 0 ? folded : [event]).map(fractionOf);
    if (drawing.current) {
      for (const at of moves) drawing.current = extendStroke(drawing.current, at);
      redraw();
    } else if (erasing.current && (event.buttons & 1) !== 0) {
      for (const at of moves) erase(at);
    }
  };

  const finish = () => {
    erasing.current = false;
    const finished = drawing.current;
    if (!finished) return;
    drawing.current = null;
    commit([...committed.current, finished]);
  };

  return (
    <>
      <canvas class="annotation-surface" ref={canvas} />
      <div
        class="annotation-input"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={(event) => {
          if (event.button !== PRIMARY_BUTTON) return;
          // WebKit may fold the last move into the release: the eraser wipes where it lets go too.
          const at = fractionOf(event);
          const last = erasedAt.current;
          if (erasing.current && (!last || last.x !== at.x || last.y !== at.y)) erase(at);
          finish();
        }}
        onPointerCancel={finish}
      />
      <Toolbar
        tool={tool}
        color={color}
        width={width}
        strokeCount={strokes.length}
        onTool={setTool}
        onColor={setColor}
        onWidth={setWidth}
        onUndo={() => commit(undoLast(committed.current))}
        onClear={() => commit([])}
        onDone={close}
      />
    </>
  );
}
