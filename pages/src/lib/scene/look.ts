// The composed picture's geometry, shared by the editor's preview and the export renderer so
// that both draw the same scene. Everything here is in output pixels.

import { clamp } from './clamp';

/** A point as fractions (0..1) of the output's width and height. */
export interface OutputFraction {
  readonly x: number;
  readonly y: number;
}

/** The output's shape, for where a demo gets posted: wide, tall or square. */
export type OutputShape = '16:9' | '9:16' | '1:1';

export const OUTPUT_SHAPES: readonly OutputShape[] = ['16:9', '9:16', '1:1'];

export interface Look {
  /** The output's shape; the picture, the bubble and the captions are laid out inside it. */
  readonly shape: OutputShape;
  /** Colour of the scene behind the picture. */
  readonly background: string;
  /** Margin as a fraction of the output's shorter side. */
  readonly padding: number;
  /** Corner radius as a fraction of the picture's shorter side. */
  readonly cornerRadius: number;
  /** Show the camera bubble (only when the project has a camera clip). */
  readonly faceCam: boolean;
  /** Bubble diameter as a fraction of the picture's shorter side. */
  readonly faceCamScale: number;
  /** Bubble centre. */
  readonly faceCamPos: OutputFraction;
}

export const BACKGROUND_SWATCHES = ['#141828', '#0b0d14', '#2b1d4e', '#134e4a', '#7c2d12', '#1e3a8a'] as const;

export const DEFAULT_LOOK: Look = Object.freeze({
  shape: '16:9',
  background: BACKGROUND_SWATCHES[0],
  padding: 0.06,
  cornerRadius: 0.02,
  faceCam: true,
  faceCamScale: 0.22,
  faceCamPos: Object.freeze({ x: 0.84, y: 0.76 }),
});

/** The bubble's centre stays this far (as a fraction of the output) inside each edge. */
const BUBBLE_EDGE = 0.05;

/** Where a bubble dragged to `point` goes: the point, kept 5 % inside the output's edges. */
export function keepBubbleInside(point: OutputFraction): OutputFraction {
  return { x: clamp(point.x, BUBBLE_EDGE, 1 - BUBBLE_EDGE), y: clamp(point.y, BUBBLE_EDGE, 1 - BUBBLE_EDGE) };
}

export interface OutputSize {
  readonly width: number;
  readonly height: number;
}

/** The output of a shape whose shorter side is `shortSide` pixels; both sides even, as the video encoders need. */
export function shapeSize(shape: OutputShape, shortSide: number): OutputSize {
  const short = 2 * Math.round(shortSide / 2);
  const long = 2 * Math.round((shortSide * 16) / 9 / 2);
  if (shape === '9:16') return { width: short, height: long };
  if (shape === '1:1') return { width: short, height: short };
  return { width: long, height: short };
}

/** The preview lays the scene out at this size (1920 × 1080 for 16:9) and scales it to its container. */
export function designSize(shape: OutputShape): OutputSize {
  return shapeSize(shape, 1080);
}

export interface OutputRect {
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
}

export interface SceneLayout {
  /** The recorded picture inside the output. */
  readonly rect: OutputRect;
  /** Corner radius of the picture. */
  readonly radius: number;
  /** Corner radius of the whole scene. */
  readonly sceneRadius: number;
  /** Height unit of the pointer glyph. */
  readonly cursorSize: number;
  readonly faceDiameter: number;
  /** Where the bubble's centre is drawn: its place, moved in so that the whole bubble stays inside the output. */
  readonly faceCentre: { readonly x: number; readonly y: number };
}

export interface SourceSize {
  readonly width: number;
  readonly height: number;
}

/** A source size not known yet (0, or not a number) is taken as 16 × 9. */
export function sourceSizeOrDefault(width: number, height: number): SourceSize {
  return { width: width || 16, height: height || 9 };
}

/**
 * The pointer glyph is never smaller than 18 px of a 1080 px shorter side: a share of the output,
 * so that the preview's design scene and an export of any size draw it alike.
 */
const MIN_CURSOR_SHARE = 18 / 1080;

export function layoutScene(
  outputWidth: number,
  outputHeight: number,
  sourceWidth: number,
  sourceHeight: number,
  look: Pick<Look, 'padding' | 'cornerRadius' | 'faceCamScale' | 'faceCamPos'>,
): SceneLayout {
  const margin = look.padding * Math.min(outputWidth, outputHeight);
  const availableWidth = outputWidth - 2 * margin;
  const availableHeight = outputHeight - 2 * margin;
  const aspect = sourceWidth / sourceHeight;
  let width = availableWidth;
  let height = width / aspect;
  if (height > availableHeight) {
    height = availableHeight;
    width = height * aspect;
  }
  const radius = look.cornerRadius * Math.min(width, height);
  const faceDiameter = Math.min(width, height) * look.faceCamScale;
  const inside = (place: number, side: number) => clamp(place * side, faceDiameter / 2, side - faceDiameter / 2);
  return {
    rect: { x: (outputWidth - width) / 2, y: (outputHeight - height) / 2, width, height },
    radius,
    sceneRadius: radius + 0.5 * margin,
    cursorSize: Math.max(MIN_CURSOR_SHARE * Math.min(outputWidth, outputHeight), height * 0.038),
    faceDiameter,
    faceCentre: { x: inside(look.faceCamPos.x, outputWidth), y: inside(look.faceCamPos.y, outputHeight) },
  };
}
