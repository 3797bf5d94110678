import { describe, expect, expectTypeOf, it } from 'vitest';
import {
  CURSOR_GLYPH_PATH,
  CURSOR_GLYPH_VIEWBOX,
  cursorGlyphBox,
  drawCaption,
  drawCursor,
  MAX_CAPTION_CHARS,
  type DrawingSurface,
} from './drawing';

type Point = [number, number];

interface Paint {
  fillStyle: DrawingSurface['fillStyle'];
  strokeStyle: DrawingSurface['strokeStyle'];
  lineWidth: number;
  lineJoin: DrawingSurface['lineJoin'];
  font: string;
  textAlign: DrawingSurface['textAlign'];
  textBaseline: DrawingSurface['textBaseline'];
}

/** What was painted: the path (or text) and the state it was painted with. */
type Mark =
  | { op: 'fill' | 'stroke'; path: Point[]; radii: number[]; state: Paint }
  | { op: 'fillText'; text: string; x: number; y: number; maxWidth: number | undefined; state: Paint };

/** A surface that records what is painted; text is 20 px wide per character unless told otherwise. */
class RecordingSurface implements DrawingSurface {
  fillStyle: DrawingSurface['fillStyle'] = '#000000';
  strokeStyle: DrawingSurface['strokeStyle'] = '#000000';
  lineWidth = 1;
  lineJoin: DrawingSurface['lineJoin'] = 'miter';
  font = '10px sans-serif';
  textAlign: DrawingSurface['textAlign'] = 'start';
  textBaseline: DrawingSurface['textBaseline'] = 'alphabetic';
  readonly marks: Mark[] = [];
  /** The length of every text measured. */
  readonly measured: number[] = [];
  private path: Point[] = [];
  private radii: number[] = [];
  private stack: Paint[] = [];

  constructor(private readonly charWidth = 20) {}

  state(): Paint {
    const { fillStyle, strokeStyle, lineWidth, lineJoin, font, textAlign, textBaseline } = this;
    return { fillStyle, strokeStyle, lineWidth, lineJoin, font, textAlign, textBaseline };
  }
  get depth() {
    return this.stack.length;
  }
  save() {
    this.stack.push(this.state());
  }
  restore() {
    Object.assign(this, this.stack.pop());
  }
  beginPath() {
    this.path = [];
    this.radii = [];
  }
  moveTo(x: number, y: number) {
    this.path.push([x, y]);
  }
  lineTo(x: number, y: number) {
    this.path.push([x, y]);
  }
  arcTo(x1: number, y1: number, x2: number, y2: number, radius: number) {
    this.path.push([x1, y1], [x2, y2]);
    this.radii.push(radius);
  }
  closePath() {}
  fill() {
    this.marks.push({ op: 'fill', path: [...this.path], radii: [...this.radii], state: this.state() });
  }
  stroke() {
    this.marks.push({ op: 'stroke', path: [...this.path], radii: [...this.radii], state: this.state() });
  }
  measureText(text: string) {
    this.measured.push(text.length);
    return { width: text.length * this.charWidth };
  }
  fillText(text: string, x: number, y: number, maxWidth?: number) {
    this.marks.push({ op: 'fillText', text, x, y, maxWidth, state: this.state() });
  }
}

function bounds(path: Point[]) {
  const xs = path.map(([x]) => x);
  const ys = path.map(([, y]) => y);
  const left = Math.min(...xs);
  const top = Math.min(...ys);
  return { left, top, width: Math.max(...xs) - left, height: Math.max(...ys) - top };
}

function expectClose(actual: Record<string, number>, expected: Record<string, number>) {
  for (const [key, value] of Object.entries(expected)) expect(actual[key], key).toBeCloseTo(value, 9);
}

describe('DrawingSurface', () => {
  it('is a shape both kinds of canvas context have (checked by the type checker)', () => {
    expectTypeOf<CanvasRenderingContext2D>().toExtend<DrawingSurface>();
    expectTypeOf<OffscreenCanvasRenderingContext2D>().toExtend<DrawingSurface>();
  });
});

describe('drawCursor', () => {
  const ARROW_PATH = 'M0 0 L0 .86 L.24 .66 L.4 1.02 L.55 .95 L.39 .6 L.68 .58 Z';
  const arrow = [...ARROW_PATH.matchAll(/[ML](\S+) (\S+)/g)].map((m): Point => [Number(m[1]), Number(m[2])]);

  it.each([
    // 0.07 × 20 = 1.4 is below the 1.5 px floor.
    [20, 1.5],
    [36.1152, 36.1152 * 0.07],
  ])('draws the arrow at size %s with its tip on the point, outlined %s px wide', (size, outline) => {
    const surface = new RecordingSurface();
    drawCursor(surface, 100, 200, size);
    const [fill, stroke] = surface.marks;
    const expected = arrow.map(([x, y]) => [100 + x * size, 200 + y * size]);
    expect(fill).toMatchObject({ op: 'fill', state: { fillStyle: '#111114' } });
    expect(stroke).toMatchObject({ op: 'stroke', state: { strokeStyle: '#ffffff', lineJoin: 'round' } });
    for (const mark of [fill, stroke]) {
      if (mark?.op !== 'fill' && mark?.op !== 'stroke') throw new Error('expected a path');
      mark.path.forEach(([x, y], i) => {
        expect(x).toBeCloseTo(expected[i]![0]!, 9);
        expect(y).toBeCloseTo(expected[i]![1]!, 9);
      });
      expect(mark.path).toHaveLength(arrow.length);
    }
    expect(stroke?.state.lineWidth).toBeCloseTo(outline, 12);
    expect(surface.marks).toHaveLength(2);
  });

  it('leaves the surface as it found it', () => {
    const surface = new RecordingSurface();
    const before = surface.state();
    drawCursor(surface, 0, 0, 30);
    expect(surface.state()).toEqual(before);
    expect(surface.depth).toBe(0);
  });

  it('gives the preview the same arrow and box as SVG', () => {
    expect(CURSOR_GLYPH_PATH).toBe(ARROW_PATH);
    expect(CURSOR_GLYPH_VIEWBOX).toBe('-0.06 -0.06 0.8 1.12');
  });

  it.each([
    // Outline max(1.5 / size, 0.07) glyph units.
    [20, { width: 16, height: 22.4, tipInset: 1.2, strokeWidth: 0.075 }],
    [50, { width: 40, height: 56, tipInset: 3, strokeWidth: 0.07 }],
  ])('sizes the preview glyph box for cursor size %s', (size, expected) => {
    expectClose({ ...cursorGlyphBox(size) }, expected);
  });
});

describe('drawCaption', () => {
  // 1920 × 1080: font 39 px, band 71.76 px high, its top 59.4 px above the bottom plus its height.
  const W = 1920;
  const H = 1080;
  const FONT = '600 39px "Segoe UI", "Microsoft YaHei", system-ui, sans-serif';
  const BAND_HEIGHT = 39 + 2 * 0.42 * 39;
  const BAND_TOP = H - BAND_HEIGHT - 0.055 * H;
  const cues = [{ start: 1, end: 2, text: 'Hello' }];

  const boxes = (surface: RecordingSurface) =>
    surface.marks.flatMap((mark) => (mark.op === 'fill' ? [mark] : []));
  const texts = (surface: RecordingSurface) =>
    surface.marks.flatMap((mark) => (mark.op === 'fillText' ? [mark] : []));

  it('draws one rounded band fitted to the text, and the text centred on it', () => {
    const surface = new RecordingSurface();
    drawCaption(surface, W, H, cues, 1.5);
    const [box, ...more] = boxes(surface);
    // "Hello" is 100 px wide; the band adds 0.7 × 39 px on each side.
    expectClose(bounds(box!.path), { left: (W - 154.6) / 2, top: BAND_TOP, width: 154.6, height: BAND_HEIGHT });
    expect(box!.radii).toEqual([18, 18, 18, 18]);
    expect(box!.state.fillStyle).toBe('rgba(10, 12, 18, 0.78)');
    expect(more).toEqual([]);
    const [text, ...moreText] = texts(surface);
    expect(text).toMatchObject({
      text: 'Hello',
      x: 960,
      maxWidth: 0.84 * W,
      state: { fillStyle: '#ffffff', font: FONT, textAlign: 'center', textBaseline: 'middle' },
    });
    expect(text!.y).toBeCloseTo(BAND_TOP + BAND_HEIGHT / 2 + 1, 9);
    expect(moreText).toEqual([]);
  });

  it('squeezes a text too wide for the band and draws the band taller behind it', () => {
    const surface = new RecordingSurface(100);
    drawCaption(surface, W, H, [{ start: 0, end: 5, text: 'x'.repeat(20) }], 1);
    const [band, taller, ...more] = boxes(surface);
    const width = 0.86 * W;
    expectClose(bounds(band!.path), { left: (W - width) / 2, top: BAND_TOP, width, height: BAND_HEIGHT });
    expectClose(bounds(taller!.path), {
      left: (W - width) / 2,
      top: BAND_TOP - 0.65 * BAND_HEIGHT,
      width,
      height: 2.3 * BAND_HEIGHT,
    });
    expect(taller!.state.fillStyle).toBe('rgba(10, 12, 18, 0.78)');
    expect(more).toEqual([]);
    expect(texts(surface)).toHaveLength(1);
    expect(texts(surface)[0]!.maxWidth).toBe(0.84 * W);
  });

  it('draws at most MAX_CAPTION_CHARS characters of a long text, ending in an ellipsis', () => {
    const cases: [string, string, string][] = [
      // name, text, what is drawn
      ['1.5 million characters', '字'.repeat(1_500_000), `${'字'.repeat(MAX_CAPTION_CHARS)}…`],
      ['exactly the cap', 'a'.repeat(MAX_CAPTION_CHARS), 'a'.repeat(MAX_CAPTION_CHARS)],
      ['one past the cap', 'a'.repeat(MAX_CAPTION_CHARS + 1), `${'a'.repeat(MAX_CAPTION_CHARS)}…`],
      // Characters outside the BMP count once and are never cut in half.
      ['emoji', '😀'.repeat(MAX_CAPTION_CHARS + 5), `${'😀'.repeat(MAX_CAPTION_CHARS)}…`],
    ];
    for (const [name, text, drawn] of cases) {
      const surface = new RecordingSurface();
      drawCaption(surface, W, H, [{ start: 0, end: 5, text }], 1);
      expect(texts(surface).map((mark) => mark.text), name).toEqual([drawn]);
      expect(Math.max(...surface.measured), name).toBe(drawn.length);
    }
  });

  it('sizes the band of a tall frame from its width, as a wide frame of that height has it', () => {
    const surface = new RecordingSurface();
    drawCaption(surface, 1080, 1920, cues, 1.5);
    expect(texts(surface)[0]!.state.font).toBe(FONT);
    expectClose(bounds(boxes(surface)[0]!.path), {
      left: (1080 - 154.6) / 2,
      top: 1920 - BAND_HEIGHT - 0.055 * 1920,
      width: 154.6,
      height: BAND_HEIGHT,
    });
  });

  it('keeps the small corner radius of a low band', () => {
    const surface = new RecordingSurface();
    // 360 px high: font 13 px, band 23.92 px, radius half of it.
    drawCaption(surface, 640, 360, cues, 1.5);
    expect(boxes(surface)[0]!.radii).toEqual(Array(4).fill((13 + 2 * 0.42 * 13) / 2));
  });

  it.each([
    ['before any cue', 0.5],
    ['at the end of a cue', 2],
    ['on a cue without text', 2.5],
    ['after the last cue', 3],
  ])('draws nothing %s', (_case, t) => {
    const surface = new RecordingSurface();
    drawCaption(surface, W, H, [cues[0]!, { start: 2.1, end: 3, text: '' }], t);
    expect(surface.marks).toEqual([]);
  });

  it('leaves the surface as it found it', () => {
    const surface = new RecordingSurface();
    const before = surface.state();
    drawCaption(surface, W, H, cues, 1.5);
    expect(surface.state()).toEqual(before);
    expect(surface.depth).toBe(0);
  });
});
