// One exported frame: the preview's scene drawn onto a 2D surface of the output size, with the
// same layout, zoom, pointer and caption code as the preview.

import type { CaptionCue } from './captions';
import { drawCaption, roundedRect } from './drawing';
import { shapeSize, type Look, type OutputShape, type OutputSize, type SceneLayout } from './look';
import { drawPointer, pointerFrameAt, type PointerOptions, type PointerPath, type PointerSurface } from './pointer';
import type { ZoomKeyframe, ZoomSegment } from './zoom';
import { segmentAt, zoomTransformAt } from './zoomTransform';

export const EXPORT_FPS = 30;
const OUTSIDE_SCENE = '#0a0c10';
const BUBBLE_RING = '#ffffff';

/** The drawing calls a frame needs beyond the pointer's and the caption's. */
export interface SceneSurface<Image> extends PointerSurface {
  fillRect(x: number, y: number, width: number, height: number): void;
  clip(): void;
  translate(x: number, y: number): void;
  scale(x: number, y: number): void;
  drawImage(image: Image, dx: number, dy: number, dw: number, dh: number): void;
}

export interface ExportScene {
  width: number;
  height: number;
  layout: SceneLayout;
  look: Look;
  segments: readonly ZoomSegment[];
  keyframesOf: (id: string) => readonly ZoomKeyframe[] | null;
  pointerPath: PointerPath;
  pointer: PointerOptions;
  captions: readonly CaptionCue[] | null;
}

/** A camera picture with its own size (0 when unknown). */
export interface CameraPicture<Image> {
  image: Image;
  width: number;
  height: number;
}

/** 720, 1080 and 1440 are the output's shorter side, whatever its shape; anything else is 1080. */
export function resolutionSize(resolution: number, shape: OutputShape): OutputSize {
  return shapeSize(shape, resolution === 720 || resolution === 1440 ? resolution : 1080);
}

/** Frame i shows the recording at i/30 s; even a recording of no length gives one frame. */
export function exportFrameCount(duration: number): number {
  return Math.max(1, Math.ceil(duration * EXPORT_FPS));
}

export function composeExportFrame<Image>(
  surface: SceneSurface<Image>,
  scene: ExportScene,
  t: number,
  screen: Image,
  camera: CameraPicture<Image> | null,
): void {
  const { width: W, height: H, layout, look } = scene;
  const { rect } = layout;
  surface.fillStyle = OUTSIDE_SCENE;
  surface.fillRect(0, 0, W, H);
  surface.fillStyle = look.background;
  roundedRect(surface, 0, 0, W, H, layout.sceneRadius);
  surface.fill();
  surface.save();
  roundedRect(surface, 0, 0, W, H, layout.sceneRadius);
  surface.clip();

  const segment = segmentAt(scene.segments, t);
  const zoom = zoomTransformAt(t, segment ? scene.keyframesOf(segment.id) : null, rect.width, rect.height);
  surface.save();
  surface.translate(rect.x + zoom.x, rect.y + zoom.y);
  surface.scale(zoom.scale, zoom.scale);
  roundedRect(surface, 0, 0, rect.width, rect.height, layout.radius);
  surface.clip();
  surface.drawImage(screen, 0, 0, rect.width, rect.height);
  const pointer = pointerFrameAt(scene.pointerPath, scene.pointer, t);
  if (pointer) drawPointer(surface, pointer, rect.width, rect.height, layout.cursorSize * scene.pointer.size);
  surface.restore();

  if (camera && look.faceCam) {
    const cw = camera.width || 1280;
    const ch = camera.height || 720;
    const d = layout.faceDiameter;
    const ring = Math.max(2, 0.05 * d);
    const cover = Math.max(d / cw, d / ch);
    const { x: cx, y: cy } = layout.faceCentre;
    surface.save();
    surface.fillStyle = BUBBLE_RING;
    surface.beginPath();
    surface.arc(cx, cy, d / 2, 0, 2 * Math.PI);
    surface.fill();
    surface.beginPath();
    surface.arc(cx, cy, d / 2 - ring, 0, 2 * Math.PI);
    surface.clip();
    // Mirrored about the bubble's centre, as a person expects to see themselves.
    surface.translate(cx, cy);
    surface.scale(-1, 1);
    surface.drawImage(camera.image, (-cw * cover) / 2, (-ch * cover) / 2, cw * cover, ch * cover);
    surface.restore();
  }

  if (scene.captions && scene.captions.length > 0) drawCaption(surface, W, H, scene.captions, t);
  surface.restore();
}
