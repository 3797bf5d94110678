import { describe, expect, it } from 'vitest';
import {
  areaForSource,
  displayLabel,
  groupSources,
  selectSource,
  windowLabel,
  type CaptureSource,
  type PickedArea,
} from './captureSources';

function display(id: number, isPrimary = false): CaptureSource {
  return { id: `display:${id}`, kind: 'display', title: `显示器 ${id}`, width: 1920, height: 1080, isPrimary, chosenByDesktop: false };
}

function window(id: number, title = `窗口 ${id}`): CaptureSource {
  return { id: `window:${id}`, kind: 'window', title, width: 800, height: 600, isPrimary: false, chosenByDesktop: false };
}

describe('source labels', () => {
  it('names a display with its size and marks the primary one', () => {
    expect(displayLabel(display(1, true))).toBe('显示器 1（主屏） · 1920×1080');
    expect(displayLabel({ ...display(2), width: 2560, height: 1440 })).toBe('显示器 2 · 2560×1440');
  });

  it('cuts a window title of 30 characters to 22 and an ellipsis', () => {
    const title = '一二三四五六七八九十'.repeat(3);
    expect(windowLabel(window(7, title))).toBe(`${title.slice(0, 22)}…`);
    expect(windowLabel(window(8, title.slice(0, 22)))).toBe(title.slice(0, 22));
  });
});

describe('groupSources', () => {
  it('keeps a display and a window of the same title in their own groups, in listed order', () => {
    const sameTitle = { ...window(5), title: '显示器 1' };
    const groups = groupSources([window(9), display(1), sameTitle, display(2)]);
    expect(groups.displays.map((source) => source.id)).toEqual(['display:1', 'display:2']);
    expect(groups.windows.map((source) => source.id)).toEqual(['window:9', 'window:5']);
  });
});

describe('selectSource', () => {
  it.each([
    ['keeps a source still listed', [display(1, true), window(3)], 'window:3', 'window:3'],
    ['falls back to the primary display when the selection vanished', [window(3), display(1), display(2, true)], 'window:9', 'display:2'],
    ['takes the first source without a primary display', [window(3), display(1)], 'window:9', 'window:3'],
    ['takes the primary display when nothing was selected', [display(1), display(2, true)], null, 'display:2'],
    ['selects nothing in an empty list', [], 'display:1', null],
  ] as const)('%s', (_case, sources, previous, selected) => {
    expect(selectSource(sources, previous)).toBe(selected);
  });
});

describe('areaForSource', () => {
  const area: PickedArea = { sourceId: 'display:2', x: 10, y: 20, width: 640, height: 360 };

  it('keeps the area for its own display and drops it for any other source', () => {
    expect(areaForSource(area, 'display:2')).toBe(area);
    expect(areaForSource(area, 'display:1')).toBeNull();
    expect(areaForSource(area, null)).toBeNull();
    expect(areaForSource(null, 'display:2')).toBeNull();
  });
});
