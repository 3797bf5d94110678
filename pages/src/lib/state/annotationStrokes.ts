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

/**
 * The index of the most recent stroke with a point nearer than ERASER_REACH to `at`, measured in
 * window fractions; -1 when none is.
 */
export function topmostStrokeAt(strokes: readonly Stroke[], at: InkPoint): number {
  for (let i = strokes.length - 1; i >= 0; i--) {
    if (strokes[i]!.points.some((p) => Math.hypot(p.x - at.x, p.y - at.y) < ERASER_REACH)) return i;
  }
  return -1;
}

/** The strokes without the topmost one under `at`; the same list when none is there. */
export function eraseAt(strokes: readonly Stroke[], at: InkPoint): readonly Stroke[] {
  const index = topmostStrokeAt(strokes, at);
  return index < 0 ? strokes : [...strokes.slice(0, index), ...strokes.slice(index + 1)];
}

export function undoLast(strokes: readonly Stroke[]): readonly Stroke[] {
  return strokes.length === 0 ? strokes : strokes.slice(0, -1);
}

/** Ctrl+Z or Cmd+Z, with "z" in either case. */
export function isUndoKey(key: string, ctrlKey: boolean, metaKey: boolean): boolean {
  return (ctrlKey || metaKey) && key.toLowerCase() === 'z';
}
