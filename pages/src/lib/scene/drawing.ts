// The pointer glyph and the caption band, drawn the same way onto the preview's canvas and the
// export's frames.

import { captionAt, type CaptionCue } from './captions';

/** Canvases also take gradients and patterns; only colour text is set here. */
type Paint = string | object;

/**
 * The members of a 2D canvas context used here. Both CanvasRenderingContext2D and
 * OffscreenCanvasRenderingContext2D have this shape, and tests can record the calls.
 */
export interface DrawingSurface {
  fillStyle: Paint;
  strokeStyle: Paint;
  lineWidth: number;
  lineJoin: 'bevel' | 'miter' | 'round';
  font: string;
  textAlign: 'center' | 'end' | 'left' | 'right' | 'start';
  textBaseline: 'alphabetic' | 'bottom' | 'hanging' | 'ideographic' | 'middle' | 'top';
  save(): void;
  restore(): void;
  beginPath(): void;
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  arcTo(x1: number, y1: number, x2: number, y2: number, radius: number): void;
  closePath(): void;
  fill(): void;
  stroke(): void;
  measureText(text: string): { readonly width: number };
  fillText(text: string, x: number, y: number, maxWidth?: number): void;
}

/** The arrow, tip at (0, 0), in units of the layout's cursor size. */
export const CURSOR_GLYPH_POINTS: readonly (readonly [number, number])[] = [
  [0, 0],
  [0, 0.86],
  [0.24, 0.66],
  [0.4, 1.02],
  [0.55, 0.95],
  [0.39, 0.6],
  [0.68, 0.58],
];

function svgNumber(value: number): string {
  return String(value).replace(/^0\./, '.');
}

/** The same arrow as an SVG path, for the preview's glyph. */
export const CURSOR_GLYPH_PATH = `${CURSOR_GLYPH_POINTS.map(
  ([x, y], i) => `${i === 0 ? 'M' : 'L'}${svgNumber(x)} ${svgNumber(y)}`,
).join(' ')} Z`;

/** The glyph's box in the preview, in cursor-size units; the tip sits CURSOR_GLYPH_INSET in from its corner. */
export const CURSOR_GLYPH_WIDTH = 0.8;
export const CURSOR_GLYPH_HEIGHT = 1.12;
export const CURSOR_GLYPH_INSET = 0.06;
/** SVG viewBox of that box: the drawing area starts the inset left of and above the tip. */
export const CURSOR_GLYPH_VIEWBOX = [
  -CURSOR_GLYPH_INSET,
  -CURSOR_GLYPH_INSET,
  CURSOR_GLYPH_WIDTH,
  CURSOR_GLYPH_HEIGHT,
].join(' ');

const CURSOR_FILL = '#111114';
const CURSOR_OUTLINE = '#ffffff';

/** Outline width in pixels for a glyph of this size; never thinner than 1.5 px. */
export function cursorOutlineWidth(size: number): number {
  return Math.max(1.5, size * 0.07);
}

export interface CursorGlyphBox {
  /** Size of the box, pixels. */
  readonly width: number;
  readonly height: number;
  /** How far right of and below the box's corner the tip sits, pixels. */
  readonly tipInset: number;
  /** Outline width in glyph units (the path's own units), the same pixels as drawCursor's. */
  readonly strokeWidth: number;
}

/** The preview's glyph box for the layout's cursor size. */
export function cursorGlyphBox(cursorSize: number): CursorGlyphBox {
  return {
    width: CURSOR_GLYPH_WIDTH * cursorSize,
    height: CURSOR_GLYPH_HEIGHT * cursorSize,
    tipInset: CURSOR_GLYPH_INSET * cursorSize,
    strokeWidth: cursorOutlineWidth(cursorSize) / cursorSize,
  };
}

/** Draws the arrow with its tip at (x, y), scaled by size; the recorded cursor's own look is not kept. */
export function drawCursor(surface: DrawingSurface, x: number, y: number, size: number): void {
  surface.save();
  surface.beginPath();
  CURSOR_GLYPH_POINTS.forEach(([px, py], i) => {
    if (i === 0) surface.moveTo(x + px * size, y + py * size);
    else surface.lineTo(x + px * size, y + py * size);
  });
  surface.closePath();
  surface.fillStyle = CURSOR_FILL;
  surface.fill();
  surface.strokeStyle = CURSOR_OUTLINE;
  surface.lineWidth = cursorOutlineWidth(size);
  surface.lineJoin = 'round';
  surface.stroke();
  surface.restore();
}

const CAPTION_FAMILIES = '"Segoe UI", "Microsoft YaHei", system-ui, sans-serif';
const CAPTION_BOX = 'rgba(10, 12, 18, 0.78)';
const CAPTION_TEXT = '#ffffff';

/** Starts a new path: a rectangle with its corners rounded by radius, cut to fit. */
export function roundedRect(surface: DrawingSurface, x: number, y: number, width: number, height: number, radius: number) {
  const r = Math.max(0, Math.min(radius, width / 2, height / 2));
  surface.beginPath();
  surface.moveTo(x + r, y);
  surface.arcTo(x + width, y, x + width, y + height, r);
  surface.arcTo(x + width, y + height, x, y + height, r);
  surface.arcTo(x, y + height, x, y, r);
  surface.arcTo(x, y, x + width, y, r);
  surface.closePath();
}

/** Characters of a caption drawn at most: a band holds far fewer, and measuring costs by length. */
export const MAX_CAPTION_CHARS = 300;

/** The text as drawn: past MAX_CAPTION_CHARS characters, cut there and ended with an ellipsis. */
export function captionTextToDraw(text: string): string {
  let chars = 0;
  let end = 0;
  // By code points, so that a character outside the BMP is never split; stops at the cap.
  for (const char of text) {
    if (chars === MAX_CAPTION_CHARS) return `${text.slice(0, end)}…`;
    chars += 1;
    end += char.length;
  }
  return text;
}

/**
 * Draws the cue showing at t as a band near the bottom of a W × H surface. A text too wide for
 * the band is squeezed, never wrapped, and the band is drawn taller behind it.
 */
export function drawCaption(
  surface: DrawingSurface,
  width: number,
  height: number,
  cues: readonly CaptionCue[],
  t: number,
): void {
  const cue = captionAt(cues, t);
  if (!cue || cue.text === '') return;
  const text = captionTextToDraw(cue.text);
  // From the shorter side, so that a tall output's captions are not twice a wide one's.
  const fontSize = Math.round(Math.min(width, height) * 0.036);
  surface.save();
  surface.font = `600 ${fontSize}px ${CAPTION_FAMILIES}`;
  surface.textAlign = 'center';
  surface.textBaseline = 'middle';
  const padX = 0.7 * fontSize;
  const padY = 0.42 * fontSize;
  const wanted = surface.measureText(text).width + 2 * padX;
  const boxWidth = Math.min(wanted, 0.86 * width);
  const boxHeight = fontSize + 2 * padY;
  const left = (width - boxWidth) / 2;
  const top = height - boxHeight - 0.055 * height;
  const radius = Math.min(boxHeight / 2, 18);
  surface.fillStyle = CAPTION_BOX;
  roundedRect(surface, left, top, boxWidth, boxHeight, radius);
  surface.fill();
  if (wanted > 0.86 * width) {
    roundedRect(surface, left, top - 0.65 * boxHeight, boxWidth, 2.3 * boxHeight, radius);
    surface.fill();
  }
  surface.fillStyle = CAPTION_TEXT;
  surface.fillText(text, width / 2, top + boxHeight / 2 + 1, 0.84 * width);
  surface.restore();
}
