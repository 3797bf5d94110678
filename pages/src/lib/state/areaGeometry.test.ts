import { describe, expect, it } from 'vitest';
import {
  frameSizeLabel,
  framePanels,
  pageRect,
  parseFrameRect,
  pickedArea,
  pickerSizeLabel,
  physicalRect,
  selectionBetween,
  toPage,
} from './areaGeometry';

describe('selectionBetween', () => {
  it.each([
    ['down and right', { x: 100, y: 50 }, { x: 500, y: 350 }],
    ['up and left', { x: 500, y: 350 }, { x: 100, y: 50 }],
    ['up and right', { x: 100, y: 350 }, { x: 500, y: 50 }],
    ['down and left', { x: 500, y: 50 }, { x: 100, y: 350 }],
  ])('spans the same rectangle when dragging %s', (_direction, start, current) => {
    expect(selectionBetween(start, current)).toEqual({ x: 100, y: 50, width: 400, height: 300 });
  });

  it('starts as an empty rectangle at the press point', () => {
    expect(selectionBetween({ x: 7, y: 9 }, { x: 7, y: 9 })).toEqual({ x: 7, y: 9, width: 0, height: 0 });
  });
});

describe('pickedArea', () => {
  it.each([
    ['a click without dragging', { x: 40, y: 40 }, { x: 40, y: 40 }],
    ['a 9 px wide drag', { x: 40, y: 40 }, { x: 49, y: 140 }],
    ['a 9 px high drag', { x: 40, y: 40 }, { x: 140, y: 31 }],
  ])('sends nothing for %s', (_case, start, end) => {
    expect(pickedArea(selectionBetween(start, end), 1)).toBeNull();
  });

  it('accepts a drag of exactly the minimum size', () => {
    expect(pickedArea(selectionBetween({ x: 0, y: 0 }, { x: 10, y: 10 }), 1)).toEqual({
      x: 0,
      y: 0,
      width: 10,
      height: 10,
    });
  });

  it.each([
    // A 400 × 300 drag at (100, 50) on a ratio-2 display.
    [2, { x: 500, y: 350 }, { x: 100, y: 50 }, { x: 200, y: 100, width: 800, height: 600 }],
    [2, { x: 100, y: 50 }, { x: 300, y: 150 }, { x: 200, y: 100, width: 400, height: 200 }],
    [1, { x: 12.4, y: 3.6 }, { x: 112.6, y: 53.5 }, { x: 12, y: 4, width: 100, height: 50 }],
    // Halves round up: 33 × 1.5 = 49.5 → 50, 101 × 1.5 = 151.5 → 152.
    [1.5, { x: 33, y: 11 }, { x: 134, y: 111 }, { x: 50, y: 17, width: 152, height: 150 }],
    [1.25, { x: 33, y: 0 }, { x: 63, y: 30 }, { x: 41, y: 0, width: 38, height: 38 }],
  ])('at ratio %s converts to rounded physical pixels', (ratio, start, end, expected) => {
    expect(pickedArea(selectionBetween(start, end), ratio)).toEqual(expected);
  });

  it('judges the minimum size in page pixels, before the ratio', () => {
    // 9 page pixels are 18 physical pixels at ratio 2, and still too small.
    expect(pickedArea(pageRect(0, 0, 9, 100), 2)).toBeNull();
  });
});

describe('pickerSizeLabel', () => {
  it('shows whole page pixels', () => {
    expect(pickerSizeLabel(pageRect(0, 0, 400.4, 299.6))).toBe('400 × 300');
  });
});

describe('parseFrameRect', () => {
  it.each([
    ['the list form', [10, 20, 801, 600]],
    ['the record form', { x: 10, y: 20, width: 801, height: 600 }],
    ['a record with extra fields', { sourceId: 'display:1', x: 10, y: 20, width: 801, height: 600 }],
  ])('accepts %s', (_form, value) => {
    expect(parseFrameRect(value)).toEqual({ x: 10, y: 20, width: 801, height: 600 });
  });

  it.each([
    ['null', null],
    ['a text', '10,20,30,40'],
    ['a short list', [10, 20, 30]],
    ['a long list', [10, 20, 30, 40, 50]],
    ['a list with a text', [10, '20', 30, 40]],
    ['a record missing height', { x: 10, y: 20, width: 30 }],
    ['a negative width', [10, 20, -30, 40]],
    ['a non-finite value', { x: 10, y: 20, width: Number.NaN, height: 40 }],
  ])('rejects %s', (_case, value) => {
    expect(parseFrameRect(value)).toBeNull();
  });
});

describe('toPage and frameSizeLabel', () => {
  it('divides by the ratio without rounding', () => {
    const page = toPage(physicalRect(201, 101, 801, 600), 2);
    expect(page).toEqual({ x: 100.5, y: 50.5, width: 400.5, height: 300 });
    expect(frameSizeLabel(page)).toBe('400.5 × 300');
  });

  it('keeps labels short for ratios that do not divide evenly', () => {
    expect(frameSizeLabel(toPage(physicalRect(0, 0, 800, 600), 3))).toBe('266.67 × 200');
  });
});

describe('framePanels', () => {
  it('dims everything outside the rectangle with four non-overlapping panels', () => {
    expect(framePanels(pageRect(100, 50, 400, 300))).toEqual({
      above: { top: 0, left: 0, right: 0, height: 50 },
      below: { top: 350, left: 0, right: 0, bottom: 0 },
      left: { top: 50, left: 0, width: 100, height: 300 },
      right: { top: 50, left: 500, right: 0, height: 300 },
    });
  });

  it('leaves empty panels for a rectangle in the top-left corner', () => {
    const panels = framePanels(pageRect(0, 0, 640, 360));
    expect(panels.above.height).toBe(0);
    expect(panels.left.width).toBe(0);
    expect(panels.below.top).toBe(360);
    expect(panels.right.left).toBe(640);
  });
});
