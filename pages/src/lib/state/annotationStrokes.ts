// The annotation overlay's ink: strokes kept as fractions of the window, so that they keep their
// places when the window changes size, and the rules for drawing, erasing and shaping them.

/** A point as fractions (0..1) of the overlay's width and height. */
export interface InkPoint {
  x: number;
  y: number;
}

export interface Stroke {
  color: string;
  /** 3, 6 or 12: the toolbar's widths, in points of a 1080-high surface. */
  width: number;
  /** 1 for the pen, 0.35 for the highlighter. */
  alpha: number;
  points: InkPoint[];
}

export type InkTool = 'pen' | 'highlighter' | 'eraser';

export const INK_COLORS = ['#ff5459', '#ffb020', '#38d996', '#4f9cf9', '#b18cff', '#ffffff'] as const;

export const INK_WIDTHS = [
  { label: '细', width: 3 },
  { label: '中', width: 6 },
  { label: '粗', width: 12 },
] as const;

export const PEN_ALPHA = 1;
export const HIGHLIGHTER_ALPHA = 0.35;

/** How near (in window fractions) the eraser must come to a point of a stroke to take it. */
export const ERASER_REACH = 0.012;

/** A surface of physical pixels behind a window of page pixels. */
export interface SurfaceSize {
  width: number;
  height: number;
}

export function surfaceSize(windowWidth: number, windowHeight: number, pixelRatio: number): SurfaceSize {
  const ratio = Number.isFinite(pixelRatio) && pixelRatio > 0 ? pixelRatio : 1;
  return { width: Math.round(windowWidth * ratio), height: Math.round(windowHeight * ratio) };
}

/** The stroke's line width on a surface `surfaceHeight` pixels high. */
export function lineWidthOn(stroke: Pick<Stroke, 'width'>, surfaceHeight: number): number {
  return stroke.width * (surfaceHeight / 1080) * 2;
}

export function startStroke(tool: Exclude<InkTool, 'eraser'>, color: string, width: number, at: InkPoint): Stroke {
  return { color, width, alpha: tool === 'highlighter' ? HIGHLIGHTER_ALPHA : PEN_ALPHA, points: [at] };
}

export function extendStroke(stroke: Stroke, at: InkPoint): Stroke {
  return { ...stroke, points: [...stroke.points, at] };
}

/** A stroke with fewer than two points is kept (undo takes it) but never drawn. */
export function isDrawn(stroke: Stroke): boolean {
  return stroke.points.length >= 2;
}

/** The distance from `p` to the segment from `a` to `b`, in window fractions. */
function distanceToSegment(p: InkPoint, a: InkPoint, b: InkPoint): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const length2 = dx * dx + dy * dy;
  const t = length2 === 0 ? 0 : Math.min(1, Math.max(0, ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2));
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

function side(a: InkPoint, b: InkPoint, p: InkPoint): number {
  return Math.sign((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x));
}

/** The distance between the segments p–q and a–b: 0 where they cross. */
function segmentDistance(p: InkPoint, q: InkPoint, a: InkPoint, b: InkPoint): number {
  const crossing = side(p, q, a) * side(p, q, b) < 0 && side(a, b, p) * side(a, b, q) < 0;
  if (crossing) return 0;
  return Math.min(
    distanceToSegment(p, a, b),
    distanceToSegment(q, a, b),
    distanceToSegment(a, p, q),
    distanceToSegment(b, p, q),
  );
}

/**
 * The index of the most recent stroke whose line passes nearer than ERASER_REACH to the eraser,
 * measured in window fractions; -1 when none does. The eraser is at `at`, or went from `from` to
 * `at` since the last event: the webview drops moves when it is busy, so neither the stroke's
 * points nor the eraser's places are every place the pointer passed.
 */
export function topmostStrokeAt(strokes: readonly Stroke[], at: InkPoint, from: InkPoint = at): number {
  for (let i = strokes.length - 1; i >= 0; i--) {
    const points = strokes[i]!.points;
    for (let j = 0; j < points.length; j++) {
      const a = points[j]!;
      const b = points[Math.min(j + 1, points.length - 1)]!;
      if (segmentDistance(from, at, a, b) < ERASER_REACH) return i;
    }
  }
  return -1;
}

/** The strokes without the topmost one the eraser touches; the same list when it touches none. */
export function eraseAt(strokes: readonly Stroke[], at: InkPoint, from: InkPoint = at): readonly Stroke[] {
  const index = topmostStrokeAt(strokes, at, from);
  return index < 0 ? strokes : [...strokes.slice(0, index), ...strokes.slice(index + 1)];
}

export function undoLast(strokes: readonly Stroke[]): readonly Stroke[] {
  return strokes.length === 0 ? strokes : strokes.slice(0, -1);
}

/** Ctrl+Z or Cmd+Z, with "z" in either case. */
export function isUndoKey(key: string, ctrlKey: boolean, metaKey: boolean): boolean {
  return (ctrlKey || metaKey) && key.toLowerCase() === 'z';
}
