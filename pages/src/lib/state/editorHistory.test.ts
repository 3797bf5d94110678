import { describe, expect, it } from 'vitest';
import { DEFAULT_LOOK, type OutputShape } from '../scene/look';
import { DEFAULT_POINTER_OPTIONS } from '../scene/pointer';
import type { ZoomSegment } from '../scene/zoom';
import {
  canRedo,
  canUndo,
  historyReducer,
  initialHistory,
  MAX_UNDO_STEPS,
  type EditorHistory,
  type HistoryAction,
} from './editorHistory';
import { editedWork, initialEditorState } from './editorState';

function segment(id: string, start: number, end: number): ZoomSegment {
  return { id, start, end, mode: 'follow-cursor', targetScale: 1.6, easeIn: 0.6, easeOut: 0.6, damping: 6 };
}

const opened = () => initialHistory(initialEditorState({ durationSecs: 12 }));
const run = (history: EditorHistory, ...actions: HistoryAction[]) => actions.reduce(historyReducer, history);
const add = (id: string, start: number): HistoryAction => ({ type: 'addSegment', segment: segment(id, start, start + 2) });
const ids = (history: EditorHistory) => history.present.segments.map((s) => s.id);
const undo: HistoryAction = { type: 'undo' };
const redo: HistoryAction = { type: 'redo' };
const release: HistoryAction = { type: 'endGesture' };
/** A slider dragged through these values, then let go. */
const drag = (...scales: number[]): HistoryAction[] => [
  ...scales.map((targetScale): HistoryAction => ({ type: 'changeSegment', change: { targetScale } })),
  release,
];

describe('undo and redo: sequences', () => {
  it.each<[string, HistoryAction[], string[], boolean, boolean]>([
    ['nothing done: nothing to undo or redo', [undo, redo], [], false, false],
    ['one edit undone', [add('a', 1), undo], [], false, true],
    ['one edit undone and redone', [add('a', 1), undo, redo], ['a'], true, false],
    ['two undone, one redone', [add('a', 1), add('b', 4), undo, undo, redo], ['a'], true, true],
    ['undo past the first edit stays at the start', [add('a', 1), undo, undo, undo], [], false, true],
    ['redo past the last stays at the end', [add('a', 1), undo, redo, redo], ['a'], true, false],
    ['a new edit after undo drops what could be redone', [add('a', 1), add('b', 4), undo, add('c', 6)], ['a', 'c'], true, false],
    ['a deletion undone brings the segment back', [add('a', 1), { type: 'deleteSelected' }, undo], ['a'], true, true],
  ])('%s', (_case, actions, segments, undoable, redoable) => {
    const history = run(opened(), ...actions);
    expect(ids(history)).toEqual(segments);
    expect(canUndo(history)).toBe(undoable);
    expect(canRedo(history)).toBe(redoable);
  });

  it('brings back every kind of edit: look, shape, bubble, caption switch, pointer, suggested zooms, segment settings, trims, cuts', () => {
    const steps: HistoryAction[] = [
      { type: 'changeLook', change: { background: '#2b1d4e' } },
      release,
      { type: 'changeLook', change: { shape: '9:16' } },
      { type: 'moveBubble', position: { x: 0.3, y: 0.4 } },
      release,
      { type: 'showCaptions', on: false },
      { type: 'changePointer', change: { smoothing: 0.9 } },
      release,
      { type: 'suggestZooms', samples: [{ t: 3, x: 0.5, y: 0.5, kind: 'down' }] },
      add('hand', 6),
      ...drag(2.2),
      { type: 'trim', trims: { start: 1.5, end: 0 }, held: 'start' },
      release,
      { type: 'cutRange', range: { start: 4, end: 5 } },
      { type: 'restoreCut', index: 0 },
    ];
    const states = [opened()];
    for (const action of steps) states.push(historyReducer(states.at(-1)!, action));
    const works = states.map((h) => editedWork(h.present));
    // Back step by step through every distinct work, then forward again.
    const distinct = works.filter((w, i) => i === 0 || JSON.stringify(w) !== JSON.stringify(works[i - 1]));
    expect(distinct).toHaveLength(12);
    let history = states.at(-1)!;
    for (let i = distinct.length - 2; i >= 0; --i) {
      history = historyReducer(history, undo);
      expect(editedWork(history.present)).toEqual(distinct[i]);
    }
    expect(canUndo(history)).toBe(false);
    for (let i = 1; i < distinct.length; ++i) {
      history = historyReducer(history, redo);
      expect(editedWork(history.present)).toEqual(distinct[i]);
    }
  });

  it('brings back the selection of the step, so the segment a change was made to is the one shown', () => {
    const history = run(opened(), add('a', 1), add('b', 5), { type: 'select', id: 'a' }, ...drag(2.5), { type: 'select', id: 'b' }, undo);
    expect(history.present.selectedId).toBe('a');
    expect(history.present.segments[0]!.targetScale).toBe(1.6);
  });
});

describe('undo and redo: what one step is', () => {
  it('takes a whole slider drag as one step, and the next drag of the same slider as another', () => {
    const history = run(opened(), add('a', 1), ...drag(1.8, 2.0, 2.4), ...drag(2.6, 3));
    expect(history.present.segments[0]!.targetScale).toBe(3);
    const once = run(history, undo);
    expect(once.present.segments[0]!.targetScale).toBe(2.4);
    expect(run(once, undo).present.segments[0]!.targetScale).toBe(1.6);
  });

  it('takes a chip dragged along the timeline, with its settling when let go, as one step', () => {
    const place = (start: number, settle = false): HistoryAction => ({ type: 'placeSegment', id: 'a', start, end: start + 2, settle });
    const history = run(opened(), add('a', 1), place(1.5), place(2), place(2.5), place(2.5, true), release);
    expect(history.present.segments[0]).toMatchObject({ start: 2.5, end: 4.5 });
    expect(run(history, undo).present.segments[0]).toMatchObject({ start: 1, end: 3 });
  });

  it('takes a trim handle drag as one step, and a drag of the other handle as another', () => {
    const trim = (start: number, end: number, held: 'start' | 'end'): HistoryAction => ({ type: 'trim', trims: { start, end }, held });
    const history = run(opened(), trim(0.5, 0, 'start'), trim(1.2, 0, 'start'), trim(2, 0, 'start'), release, trim(2, 1, 'end'), trim(2, 3, 'end'), release);
    expect(history.present.trims).toEqual({ start: 2, end: 3 });
    const once = run(history, undo);
    expect(once.present.trims).toEqual({ start: 2, end: 0 });
    expect(run(once, undo).present.trims).toEqual({ start: 0, end: 0 });
  });

  it('takes a bubble drag as one step', () => {
    const moves = [0.2, 0.3, 0.4].map((x): HistoryAction => ({ type: 'moveBubble', position: { x, y: 0.5 } }));
    const history = run(opened(), ...moves, release);
    expect(history.present.look.faceCamPos).toEqual({ x: 0.4, y: 0.5 });
    expect(run(history, undo).present.look).toBe(DEFAULT_LOOK);
  });

  it('takes each click on a shape as a step, and a click on the current one as none', () => {
    const shape = (value: OutputShape): HistoryAction => ({ type: 'changeLook', change: { shape: value } });
    const history = run(opened(), shape('9:16'), release, shape('9:16'), release, shape('1:1'), release);
    expect(history.present.look.shape).toBe('1:1');
    const once = run(history, undo);
    expect(once.present.look.shape).toBe('9:16');
    expect(run(once, undo).present.look).toBe(DEFAULT_LOOK);
    expect(canUndo(run(once, undo))).toBe(false);
  });

  it('ends a drag at a change of a different slider even without a release', () => {
    const history = run(
      opened(),
      add('a', 1),
      { type: 'changeSegment', change: { targetScale: 2 } },
      { type: 'changeSegment', change: { damping: 12 } },
      undo,
    );
    expect(history.present.segments[0]).toMatchObject({ targetScale: 2, damping: 6 });
  });

  it.each<[string, HistoryAction]>([
    ['the selection alone', { type: 'select', id: null }],
    ['the video’s own length', { type: 'durationKnown', duration: 11.9 }],
    ['a suggestion without presses', { type: 'suggestZooms', samples: [] }],
    ['a release with no drag', release],
    ['a cut that would leave too little', { type: 'cutRange', range: { start: 0, end: 11.9 } }],
    ['the restore of a cut that is not there', { type: 'restoreCut', index: 3 }],
  ])('records no step for %s', (_case, action) => {
    const before = run(opened(), add('a', 1));
    const after = run(before, action);
    expect(after.past).toHaveLength(1);
    expect(run(after, undo).present.segments).toEqual([]);
  });

  it('keeps the video’s length as now known when it goes back', () => {
    const history = run(opened(), add('a', 1), { type: 'durationKnown', duration: 11.9 }, undo);
    expect(history.present.duration).toBe(11.9);
    expect(run(history, redo).present.duration).toBe(11.9);
  });

  it('starts from the work kept in the project with nothing to undo', () => {
    const work = {
      segments: [segment('kept', 2, 4)],
      look: { ...DEFAULT_LOOK, padding: 0.1 },
      showCaptions: false,
      pointer: { ...DEFAULT_POINTER_OPTIONS, size: 2 },
      trims: { start: 1, end: 0.5 },
      cuts: [{ start: 5, end: 6 }],
    };
    const history = run(opened(), add('a', 1), { type: 'loadEdits', work });
    expect(editedWork(history.present)).toEqual(work);
    expect(canUndo(history)).toBe(false);
    expect(canRedo(history)).toBe(false);
  });

  it(`keeps the last ${MAX_UNDO_STEPS} steps`, () => {
    const adds = Array.from({ length: MAX_UNDO_STEPS + 5 }, (_, i) => add(`s${i}`, i * 3));
    let history = run(opened(), ...adds);
    while (canUndo(history)) history = historyReducer(history, undo);
    expect(history.present.segments).toHaveLength(5);
  });
});
