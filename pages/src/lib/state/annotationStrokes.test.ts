import { describe, expect, it } from 'vitest';
import {
  eraseAt,
  extendStroke,
  isDrawn,
  isUndoKey,
  lineWidthOn,
  startStroke,
  surfaceSize,
  topmostStrokeAt,
  undoLast,
  type InkPoint,
  type Stroke,
} from './annotationStrokes';

function line(color: string, from: InkPoint, to: InkPoint, tool: 'pen' | 'highlighter' = 'pen'): Stroke {
  return extendStroke(startStroke(tool, color, 6, from), to);
}

describe('strokes', () => {
  it('take the tool’s opacity and keep a one-point click undrawn', () => {
    const click = startStroke('pen', '#ff5459', 6, { x: 0.5, y: 0.5 });
    expect(click).toEqual({ color: '#ff5459', width: 6, alpha: 1, points: [{ x: 0.5, y: 0.5 }] });
    expect(isDrawn(click)).toBe(false);
    const marker = extendStroke(startStroke('highlighter', '#ffb020', 12, { x: 0, y: 0 }), { x: 1, y: 1 });
    expect(marker.alpha).toBe(0.35);
    expect(isDrawn(marker)).toBe(true);
  });

  it('scale their width with the surface height', () => {
    expect(lineWidthOn({ width: 6 }, 1080)).toBe(12);
    expect(lineWidthOn({ width: 3 }, 720)).toBeCloseTo(4);
  });

  it.each([
    [1280, 720, 1, { width: 1280, height: 720 }],
    [1280, 720, 2, { width: 2560, height: 1440 }],
    [1001, 333, 1.5, { width: 1502, height: 500 }],
    [800, 600, 0, { width: 800, height: 600 }],
    [800, 600, Number.NaN, { width: 800, height: 600 }],
  ])('give a %ix%i window at ratio %d a surface of %o', (w, h, ratio, expected) => {
    expect(surfaceSize(w, h, ratio)).toEqual(expected);
  });
});

describe('the eraser', () => {
  const lower = line('#ff5459', { x: 0.1, y: 0.5 }, { x: 0.5, y: 0.5 });
  const upper = line('#4f9cf9', { x: 0.5, y: 0.5 }, { x: 0.5, y: 0.9 });
  const apart = line('#38d996', { x: 0.9, y: 0.1 }, { x: 0.9, y: 0.2 });

  it('takes only the topmost stroke with a point under it', () => {
    const strokes = [lower, upper, apart];
    expect(topmostStrokeAt(strokes, { x: 0.505, y: 0.5 })).toBe(1);
    const once = eraseAt(strokes, { x: 0.505, y: 0.5 });
    expect(once).toEqual([lower, apart]);
    // The next pass over the same place takes the one below.
    expect(eraseAt(once, { x: 0.505, y: 0.5 })).toEqual([apart]);
  });

  it('reaches just below 0.012 from the line drawn, between its points too', () => {
    const strokes = [lower];
    expect(eraseAt(strokes, { x: 0.1, y: 0.5 + 0.0119 })).toEqual([]);
    expect(eraseAt(strokes, { x: 0.1, y: 0.5 + 0.0121 })).toBe(strokes);
    expect(eraseAt(strokes, { x: 0.3, y: 0.5 - 0.0119 })).toEqual([]);
    // Beyond the line's end, as far as from a point.
    expect(eraseAt(strokes, { x: 0.5 + 0.0121, y: 0.5 })).toBe(strokes);
    const click = startStroke('pen', '#ffffff', 3, { x: 0.7, y: 0.7 });
    expect(eraseAt([click], { x: 0.7, y: 0.71 })).toEqual([]);
  });

  it.each([
    ['crosses it', { x: 0.3, y: 0.4 }, { x: 0.32, y: 0.6 }, []],
    ['passes its end within reach', { x: 0.51, y: 0.45 }, { x: 0.51, y: 0.55 }, []],
    ['stays out of reach', { x: 0.2, y: 0.6 }, { x: 0.4, y: 0.52 }, [lower]],
    ['runs beside it', { x: 0.1, y: 0.52 }, { x: 0.5, y: 0.52 }, [lower]],
  ])('takes a stroke when its path from one place to the next %s', (_, from, to, left) => {
    expect(eraseAt([lower], to, from)).toEqual(left);
  });
});

describe('undo', () => {
  it('takes the last stroke, and nothing from an empty list', () => {
    const a = line('#ff5459', { x: 0, y: 0 }, { x: 1, y: 1 });
    const b = startStroke('pen', '#ffffff', 3, { x: 0.2, y: 0.2 });
    expect(undoLast([a, b])).toEqual([a]);
    const none: Stroke[] = [];
    expect(undoLast(none)).toBe(none);
  });

  it.each([
    ['z', true, false, true],
    ['Z', true, false, true],
    ['z', false, true, true],
    ['z', false, false, false],
    ['y', true, false, false],
  ])('key %s with ctrl %s meta %s is undo: %s', (key, ctrl, meta, expected) => {
    expect(isUndoKey(key, ctrl, meta)).toBe(expected);
  });
});
