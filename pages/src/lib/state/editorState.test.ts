import { describe, expect, it } from 'vitest';
import type { CursorSample } from '../scene/cursorTrack';
import { DEFAULT_LOOK } from '../scene/look';
import type { ZoomSegment } from '../scene/zoom';
import { editedWork, editorReducer, initialEditorState, selectedSegment, type EditorAction, type EditorState } from './editorState';

function segment(id: string, start: number, end: number): ZoomSegment {
  return { id, start, end, mode: 'follow-cursor', targetScale: 1.6, easeIn: 0.6, easeOut: 0.6, damping: 6 };
}

// Frozen all the way down, so a reducer that changed a state in place instead of making a new
// one would throw: undo keeps the earlier states and relies on them staying as they were.
function deepFreeze<T>(value: T): T {
  if (value && typeof value === 'object') {
    Object.values(value).forEach(deepFreeze);
    Object.freeze(value);
  }
  return value;
}

function editor(fields: Partial<EditorState> = {}): EditorState {
  return deepFreeze({ ...initialEditorState({ durationSecs: 12 }), ...fields });
}

const run = (state: EditorState, ...actions: EditorAction[]) => actions.reduce(editorReducer, state);
const ids = (state: EditorState) => state.segments.map((s) => s.id);
const press = (t: number): CursorSample => ({ t, x: 0.5, y: 0.5, kind: 'down' });

describe('initialEditorState', () => {
  it('opens a project with its length, no zooms, nothing selected, the default look and pointer, and captions on', () => {
    expect(initialEditorState({ durationSecs: 7.5 })).toEqual({
      duration: 7.5,
      segments: [],
      selectedId: null,
      look: DEFAULT_LOOK,
      showCaptions: true,
      pointer: { size: 1.25, smoothing: 0.5, clickHighlight: true, hideWhenIdle: true },
      trims: { start: 0, end: 0 },
      cuts: [],
    });
  });
});

describe('editorReducer: the recording’s length', () => {
  it.each([
    ['takes the video’s own length', 11.96, 11.96],
    ['ignores a length that is not a number yet', Number.NaN, 12],
    ['ignores an endless stream', Number.POSITIVE_INFINITY, 12],
  ])('%s', (_case, duration, expected) => {
    expect(run(editor(), { type: 'durationKnown', duration }).duration).toBe(expected);
  });
});

describe('editorReducer: zoom segments', () => {
  it('adds a segment in start order and selects it', () => {
    const state = run(
      editor(),
      { type: 'addSegment', segment: segment('b', 6, 9) },
      { type: 'addSegment', segment: segment('a', 1, 5) },
    );
    expect(ids(state)).toEqual(['a', 'b']);
    expect(state.selectedId).toBe('a');
    expect(selectedSegment(state)).toEqual(segment('a', 1, 5));
  });

  it('joins a segment added over another into one, as the added one with both spans', () => {
    const state = run(
      editor({ segments: [segment('auto', 2, 4.2)] }),
      { type: 'addSegment', segment: { ...segment('hand', 3.9, 7.9), targetScale: 1.6 } },
    );
    expect(state.segments).toEqual([{ ...segment('hand', 2, 7.9), targetScale: 1.6 }]);
    expect(state.selectedId).toBe('hand');
  });

  it('adds no duplicate when 点击建议 is pressed again', () => {
    const once = run(editor(), { type: 'suggestZooms', samples: [press(1), press(6)] });
    expect(ids(once)).toEqual(['auto-0.00-0', 'auto-5.00-1']);
    expect(run(once, { type: 'suggestZooms', samples: [press(1), press(6)] })).toBe(once);
    // One Delete removes one zoom.
    const deleted = run(once, { type: 'select', id: 'auto-0.00-0' }, { type: 'deleteSelected' });
    expect(ids(deleted)).toEqual(['auto-5.00-1']);
  });

  it('places a dragged segment freely while dragging and joins it with what it overlaps once let go', () => {
    const before = editor({ segments: [segment('a', 1, 3), segment('b', 6, 9)] });
    const dragging = run(before, { type: 'placeSegment', id: 'a', start: 5, end: 7, settle: false });
    expect(dragging.segments.map((s) => [s.id, s.start, s.end])).toEqual([['a', 5, 7], ['b', 6, 9]]);
    expect(dragging.selectedId).toBe('a');
    const dropped = run(dragging, { type: 'placeSegment', id: 'a', start: 5.5, end: 7.5, settle: true });
    expect(dropped.segments.map((s) => [s.id, s.start, s.end])).toEqual([['a', 5.5, 9]]);
  });

  it.each([
    ['past the end', 10, 14, [10, 12]],
    ['shorter than the shortest', 4, 4.1, [3.6, 4.1]],
  ])('keeps a placed segment within the recording: %s', (_case, start, end, span) => {
    const state = run(editor({ segments: [segment('a', 1, 3)] }), { type: 'placeSegment', id: 'a', start, end, settle: true });
    expect([state.segments[0]!.start, state.segments[0]!.end]).toEqual(span.map((v) => expect.closeTo(v, 12)));
  });

  it('suggests zooms within the recording’s length as it is now known, and drops the selection', () => {
    const before = editor({ segments: [segment('hand', 4, 8)], selectedId: 'hand' });
    const state = run(
      before,
      { type: 'durationKnown', duration: 6.2 },
      { type: 'suggestZooms', samples: [press(1), press(6)] },
    );
    // The second press's zoom would lie over the one placed by hand: that one stays alone.
    expect(state.segments.map((s) => [s.id, s.start, s.end])).toEqual([
      ['auto-0.00-0', 0, expect.closeTo(2.2, 12)],
      ['hand', 4, 8],
    ]);
    expect(state.selectedId).toBeNull();
    expect(selectedSegment(state)).toBeNull();
  });

  it('leaves everything as it was when there are no presses to suggest from', () => {
    const before = editor({ segments: [segment('hand', 4, 8)], selectedId: 'hand' });
    expect(run(before, { type: 'suggestZooms', samples: [] })).toBe(before);
  });

  it('changes the settings of the selected segment only, keeping the others as they were', () => {
    const [a, b] = [segment('a', 0, 4), segment('b', 5, 9)];
    const state = run(
      editor({ segments: [a, b] }),
      { type: 'select', id: 'b' },
      { type: 'changeSegment', change: { targetScale: 2.5, damping: 12 } },
    );
    expect(state.segments[0]).toBe(a);
    expect(state.segments[1]).toEqual({ ...b, targetScale: 2.5, damping: 12 });
  });

  it('deletes the selected segment, after which nothing is selected', () => {
    const before = editor({ segments: [segment('a', 0, 4), segment('b', 5, 9)], selectedId: 'a' });
    const state = run(before, { type: 'deleteSelected' });
    expect(ids(state)).toEqual(['b']);
    expect(state.selectedId).toBeNull();
  });

  it.each<EditorAction>([{ type: 'deleteSelected' }, { type: 'changeSegment', change: { easeIn: 2 } }])(
    'does nothing on $type while no segment is selected',
    (action) => {
      const before = editor({ segments: [segment('a', 0, 4)] });
      expect(run(before, action)).toBe(before);
    },
  );
});

describe('editorReducer: the look', () => {
  it('changes what the side panel sets and leaves the rest of the look', () => {
    const state = run(
      editor(),
      { type: 'changeLook', change: { background: '#134e4a', padding: 0.1 } },
      { type: 'changeLook', change: { faceCam: false } },
    );
    expect(state.look).toEqual({ ...DEFAULT_LOOK, background: '#134e4a', padding: 0.1, faceCam: false });
  });

  it('takes a shape or swatch chosen again as no change', () => {
    const tall = run(editor(), { type: 'changeLook', change: { shape: '9:16' } });
    expect(tall.look).toEqual({ ...DEFAULT_LOOK, shape: '9:16' });
    expect(run(tall, { type: 'changeLook', change: { shape: '9:16', background: DEFAULT_LOOK.background } })).toBe(tall);
  });

  it.each([
    ['where it is dropped', { x: 0.25, y: 0.6 }, { x: 0.25, y: 0.6 }],
    ['5 % inside the top-left edges', { x: -0.3, y: 0.01 }, { x: 0.05, y: 0.05 }],
    ['5 % inside the bottom-right edges', { x: 0.99, y: 1.7 }, { x: 0.95, y: 0.95 }],
  ])('moves the camera bubble %s', (_case, position, expected) => {
    const state = run(editor(), { type: 'moveBubble', position });
    expect(state.look).toEqual({ ...DEFAULT_LOOK, faceCamPos: expected });
  });
});

describe('editorReducer: the pointer', () => {
  it.each([
    ['a size and a switch', { size: 2, hideWhenIdle: false }, { size: 2, smoothing: 0.5, clickHighlight: true, hideWhenIdle: false }],
    ['numbers past their ranges', { size: 9, smoothing: -1 }, { size: 3, smoothing: 0, clickHighlight: true, hideWhenIdle: true }],
    ['a number that is none', { size: Number.NaN }, { size: 1.25, smoothing: 0.5, clickHighlight: true, hideWhenIdle: true }],
  ])('changes %s and leaves the rest', (_case, change, expected) => {
    const state = run(editor(), { type: 'changePointer', change });
    expect(state.pointer).toEqual(expected);
  });
});

describe('editorReducer: the caption switch', () => {
  it('turns captions off and on again', () => {
    const off = run(editor(), { type: 'showCaptions', on: false });
    expect(off.showCaptions).toBe(false);
    expect(run(off, { type: 'showCaptions', on: true }).showCaptions).toBe(true);
  });
});

describe('trims and cuts', () => {
  it('fits a trim dragged past the other so that half a second stays', () => {
    const state = run(editor(), { type: 'trim', trims: { start: 0, end: 2 }, held: 'end' }, { type: 'trim', trims: { start: 11, end: 2 }, held: 'start' });
    expect(state.trims.end).toBe(2);
    expect(state.trims.start).toBeCloseTo(9.5, 6);
  });

  it('cuts selected ranges, joins those that touch, refuses one leaving too little, and restores each', () => {
    const cut = (start: number, end: number): EditorAction => ({ type: 'cutRange', range: { start, end } });
    const state = run(editor(), cut(2, 3), cut(3, 4), cut(8, 9));
    expect(state.cuts).toEqual([{ start: 2, end: 4 }, { start: 8, end: 9 }]);
    expect(run(state, cut(0, 11.8))).toBe(state);
    expect(run(state, { type: 'restoreCut', index: 0 }).cuts).toEqual([{ start: 8, end: 9 }]);
  });

  it('opens trims kept for a longer recording without them, so that something is kept', () => {
    const work = { ...editedWork(editor()), trims: { start: 30, end: 0 }, cuts: [{ start: 2, end: 3 }] };
    const state = run(editor(), { type: 'loadEdits', work });
    expect([state.trims, state.cuts]).toEqual([{ start: 0, end: 0 }, [{ start: 2, end: 3 }]]);
  });

  it('leaves the zoom segments where they are on the recording', () => {
    const a = segment('a', 5, 7);
    const state = run(editor({ segments: [a] }), { type: 'cutRange', range: { start: 1, end: 3 } }, { type: 'trim', trims: { start: 0.5, end: 0 }, held: 'start' });
    expect(state.segments).toEqual([a]);
  });
});
