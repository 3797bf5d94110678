import { describe, expect, it } from 'vitest';
import { composeExportFrame, exportFrameCount, resolutionSize, type ExportScene, type SceneSurface } from './exportFrame';
import { DEFAULT_LOOK, layoutScene, type OutputShape } from './look';
import { DEFAULT_POINTER_OPTIONS, EMPTY_POINTER_PATH } from './pointer';
import type { ZoomKeyframe, ZoomSegment } from './zoom';

/** Tracks translate/scale and records where images and fills land, in output pixels. */
class TransformSurface implements SceneSurface<string> {
  fillStyle: string | object = '#000';
  strokeStyle: string | object = '#000';
  lineWidth = 1;
  globalAlpha = 1;
  lineJoin: 'bevel' | 'miter' | 'round' = 'miter';
  font = '';
  textAlign: SceneSurface<string>['textAlign'] = 'start';
  textBaseline: SceneSurface<string>['textBaseline'] = 'alphabetic';
  images: { image: string; x: number; y: number; width: number; height: number; mirrored: boolean }[] = [];
  fills: { style: string | object; rect?: number[] }[] = [];
  texts: string[] = [];
  private m = { sx: 1, sy: 1, tx: 0, ty: 0 };
  private stack: (typeof this.m)[] = [];
  save() {
    this.stack.push({ ...this.m });
  }
  restore() {
    this.m = this.stack.pop() ?? this.m;
  }
  translate(x: number, y: number) {
    this.m.tx += x * this.m.sx;
    this.m.ty += y * this.m.sy;
  }
  scale(x: number, y: number) {
    this.m.sx *= x;
    this.m.sy *= y;
  }
  drawImage(image: string, dx: number, dy: number, dw: number, dh: number) {
    const x0 = this.m.tx + dx * this.m.sx;
    const x1 = this.m.tx + (dx + dw) * this.m.sx;
    this.images.push({
      image,
      x: Math.min(x0, x1),
      y: this.m.ty + dy * this.m.sy,
      width: Math.abs(x1 - x0),
      height: dh * this.m.sy,
      mirrored: this.m.sx < 0,
    });
  }
  fillRect(x: number, y: number, w: number, h: number) {
    this.fills.push({ style: this.fillStyle, rect: [x, y, w, h] });
  }
  fill() {
    this.fills.push({ style: this.fillStyle });
  }
  fillText(text: string) {
    this.texts.push(text);
  }
  measureText(text: string) {
    return { width: text.length * 20 };
  }
  clip() {}
  beginPath() {}
  closePath() {}
  moveTo() {}
  lineTo() {}
  arcTo() {}
  arc() {}
  stroke() {}
}

const W = 1920;
const H = 1080;

function scene(fields: Partial<ExportScene> = {}): ExportScene {
  return {
    width: W,
    height: H,
    layout: layoutScene(W, H, 1920, 1080, DEFAULT_LOOK),
    look: DEFAULT_LOOK,
    segments: [],
    keyframesOf: () => null,
    pointerPath: EMPTY_POINTER_PATH,
    pointer: DEFAULT_POINTER_OPTIONS,
    captions: null,
    ...fields,
  };
}

describe('composeExportFrame', () => {
  it('paints the outside, then the scene, and the recording into the picture rectangle without a zoom', () => {
    const surface = new TransformSurface();
    composeExportFrame(surface, scene(), 0, 'screen', null);
    expect(surface.fills[0]).toEqual({ style: '#0a0c10', rect: [0, 0, W, H] });
    expect(surface.fills[1]).toEqual({ style: DEFAULT_LOOK.background });
    const [picture] = surface.images;
    expect(picture).toMatchObject({ image: 'screen', mirrored: false });
    expect(picture!.x).toBeCloseTo(115.2, 6);
    expect(picture!.y).toBeCloseTo(64.8, 6);
    expect(picture!.width).toBeCloseTo(1689.6, 6);
    expect(picture!.height).toBeCloseTo(950.4, 6);
  });

  it('magnifies the picture where the zoom keyframes say, so their centre lands mid-rectangle', () => {
    const segment: ZoomSegment = {
      id: 'z',
      start: 1,
      end: 3,
      mode: 'follow-cursor',
      targetScale: 2,
      easeIn: 0.6,
      easeOut: 0.6,
      damping: 6,
    };
    const keyframes: ZoomKeyframe[] = [
      { t: 1, x: 0.5, y: 0.5, scale: 1 },
      { t: 2, x: 0.25, y: 0.75, scale: 2 },
      { t: 3, x: 0.5, y: 0.5, scale: 1 },
    ];
    const surface = new TransformSurface();
    const s = scene({ segments: [segment], keyframesOf: (id) => (id === 'z' ? keyframes : null) });
    composeExportFrame(surface, s, 2, 'screen', null);
    const { rect } = s.layout;
    const [picture] = surface.images;
    expect(picture!.width).toBeCloseTo(rect.width * 2, 6);
    // The keyframe's centre (0.25, 0.75) of the magnified picture sits on the rectangle's middle.
    expect(picture!.x + 0.25 * picture!.width).toBeCloseTo(rect.x + rect.width / 2, 6);
    expect(picture!.y + 0.75 * picture!.height).toBeCloseTo(rect.y + rect.height / 2, 6);
  });

  it('draws the camera mirrored, covering its bubble, only while the bubble is on', () => {
    const surface = new TransformSurface();
    const s = scene();
    composeExportFrame(surface, s, 0, 'screen', { image: 'camera', width: 1280, height: 720 });
    const camera = surface.images.find((i) => i.image === 'camera')!;
    const d = s.layout.faceDiameter;
    expect(camera.mirrored).toBe(true);
    expect(camera.height).toBeCloseTo(d, 6);
    expect(camera.x + camera.width / 2).toBeCloseTo(0.84 * W, 6);
    expect(camera.y + camera.height / 2).toBeCloseTo(0.76 * H, 6);
    expect(surface.fills.some((f) => f.style === '#ffffff')).toBe(true);

    const off = new TransformSurface();
    composeExportFrame(off, scene({ look: { ...DEFAULT_LOOK, faceCam: false } }), 0, 'screen', {
      image: 'camera',
      width: 0,
      height: 0,
    });
    expect(off.images.map((i) => i.image)).toEqual(['screen']);
  });

  it('lays a tall frame out around the recording and keeps the bubble wholly inside it', () => {
    // 9:16 at 720p: margin 43.2 px, the picture 633.6 × 356.4, the bubble 78.408 px across.
    const look = { ...DEFAULT_LOOK, shape: '9:16' as const, faceCamPos: { x: 0.95, y: 0.5 } };
    const s = scene({ width: 720, height: 1280, look, layout: layoutScene(720, 1280, 1920, 1080, look) });
    const surface = new TransformSurface();
    composeExportFrame(surface, s, 0, 'screen', { image: 'camera', width: 1280, height: 720 });
    expect(surface.fills[0]).toEqual({ style: '#0a0c10', rect: [0, 0, 720, 1280] });
    const screen = surface.images.find((i) => i.image === 'screen')!;
    const expected = { x: 43.2, y: 461.8, width: 633.6, height: 356.4 };
    for (const key of ['x', 'y', 'width', 'height'] as const) expect(screen[key]).toBeCloseTo(expected[key], 6);
    const camera = surface.images.find((i) => i.image === 'camera')!;
    expect(camera.y + camera.height / 2).toBeCloseTo(640, 6);
    // 0.95 × 720 = 684 would put the bubble's edge 3.2 px past the frame's.
    expect(camera.x + camera.width / 2).toBeCloseTo(720 - 78.408 / 2, 6);
  });

  it('burns the caption of the instant and nothing for an empty list', () => {
    const withCue = new TransformSurface();
    composeExportFrame(withCue, scene({ captions: [{ start: 0, end: 1, text: '你好' }] }), 0.5, 'screen', null);
    expect(withCue.texts).toEqual(['你好']);
    const empty = new TransformSurface();
    composeExportFrame(empty, scene({ captions: [] }), 0.5, 'screen', null);
    expect(empty.texts).toEqual([]);
  });
});

describe('export frames', () => {
  it.each([
    [0, 1],
    [10.01, 301],
    [10, 300],
  ])('a recording of %s s gives %s frames', (duration, frames) => {
    expect(exportFrameCount(duration)).toBe(frames);
  });

  // The resolution is the shorter side in every shape.
  it.each<[number, OutputShape, number, number]>([
    [720, '16:9', 1280, 720],
    [1080, '16:9', 1920, 1080],
    [1440, '16:9', 2560, 1440],
    [999, '16:9', 1920, 1080],
    [720, '9:16', 720, 1280],
    [1080, '9:16', 1080, 1920],
    [1440, '9:16', 1440, 2560],
    [999, '9:16', 1080, 1920],
    [720, '1:1', 720, 720],
    [1080, '1:1', 1080, 1080],
    [1440, '1:1', 1440, 1440],
  ])('%sp %s is %s×%s', (resolution, shape, width, height) => {
    expect(resolutionSize(resolution, shape)).toEqual({ width, height });
  });
});
