// Undo and redo of the editor's work, wrapped around editorReducer. Each edit is one step; the
// many changes of one drag (a slider, the camera bubble, a chip or a trim handle on the timeline) are one step, which ends when the
// pointer or key is released. What is not the user's work (the selection alone, the video's
// length) is no step. The history lives as long as the open editor and is never saved.

import { editedWork, editorReducer, type EditorAction, type EditorState } from './editorState';
import { sameWork } from './editsFile';

/** Steps kept back; the oldest go first. */
export const MAX_UNDO_STEPS = 200;

export interface EditorHistory {
  readonly past: readonly EditorState[];
  readonly present: EditorState;
  readonly future: readonly EditorState[];
  /** The drag whose changes go on joining the last step, if one is under way. */
  readonly gesture: string | null;
}

export type HistoryAction =
  | EditorAction
  | { readonly type: 'undo' }
  | { readonly type: 'redo' }
  /** The pointer or a key was released: the next change is a step of its own. */
  | { readonly type: 'endGesture' };

export function initialHistory(state: EditorState): EditorHistory {
  return { past: [], present: state, future: [], gesture: null };
}

export const canUndo = (history: EditorHistory) => history.past.length > 0;
export const canRedo = (history: EditorHistory) => history.future.length > 0;

/** Changes that come many to a drag, named so that the changes of one drag join one step. */
function gestureOf(action: EditorAction, before: EditorState): string | null {
  switch (action.type) {
    case 'changeSegment':
      return `segment:${before.selectedId}:${Object.keys(action.change).sort().join(',')}`;
    case 'changeLook':
      return `look:${Object.keys(action.change).sort().join(',')}`;
    case 'moveBubble':
      return 'bubble';
    case 'placeSegment':
      return `place:${action.id}`;
    case 'trim':
      return `trim:${action.held}`;
    case 'changePointer':
      return `pointer:${Object.keys(action.change).sort().join(',')}`;
    default:
      return null;
  }
}

const workChanged = (a: EditorState, b: EditorState) => !sameWork(editedWork(a), editedWork(b));

/** An earlier or later state brought back, with the video's length as it is now known. */
function brought(state: EditorState, now: EditorState): EditorState {
  return state.duration === now.duration ? state : { ...state, duration: now.duration };
}

export function historyReducer(history: EditorHistory, action: HistoryAction): EditorHistory {
  const { past, present, future } = history;
  switch (action.type) {
    case 'undo': {
      const before = past.at(-1);
      if (!before) return history;
      return { past: past.slice(0, -1), present: brought(before, present), future: [present, ...future], gesture: null };
    }
    case 'redo': {
      const [after, ...rest] = future;
      if (!after) return history;
      return { past: [...past, present], present: brought(after, present), future: rest, gesture: null };
    }
    case 'endGesture':
      return history.gesture === null ? history : { ...history, gesture: null };
    case 'loadEdits':
      // The work kept in the project is where this editor starts: nothing to undo before it.
      return initialHistory(editorReducer(present, action));
  }
  const next = editorReducer(present, action);
  if (next === present) return history;
  if (!workChanged(present, next)) return { ...history, present: next };
  const gesture = gestureOf(action, present);
  if (gesture !== null && gesture === history.gesture) return { past, present: next, future: [], gesture };
  return { past: [...past, present].slice(-MAX_UNDO_STEPS), present: next, future: [], gesture };
}
