// What the user edits in the editor, and every way it can change. All changes go through
// editorReducer, so that undo, redo and saving can be built on its actions and states.
// Playback, the open side-panel tab and the export choices belong to the view, not here.

import type { CursorSample } from '../scene/cursorTrack';
import { fittedTrims, keepingEnough, NO_TRIMS, withCut, withoutCut, type TimeRange, type Trims } from '../scene/keptTime';
import { DEFAULT_LOOK, keepBubbleInside, type Look, type OutputFraction } from '../scene/look';
import { changedPointerOptions, DEFAULT_POINTER_OPTIONS, type PointerOptions } from '../scene/pointer';
import type { ZoomSegment } from '../scene/zoom';
import { joinSegments, MIN_SEGMENT_SEC, newSuggestions, suggestZoomsFromClicks, withSegments } from '../scene/zoomSegments';
import type { EditedWork } from './editsFile';

export interface EditorState {
  /** The recording's length in seconds: the bounds of every segment. */
  readonly duration: number;
  /** Sorted by start. */
  readonly segments: readonly ZoomSegment[];
  readonly selectedId: string | null;
  /** Background, margins, corners and the camera bubble (shown, size, position). */
  readonly look: Look;
  /** The caption switch: captions show in the preview and are burnt into the export. */
  readonly showCaptions: boolean;
  /** How the pointer is drawn: size, smoothing, click rings, hiding while it rests. */
  readonly pointer: PointerOptions;
  /** Seconds taken off the recording's start and end. */
  readonly trims: Trims;
  /** Ranges of the recording left out of the output, sorted and apart. */
  readonly cuts: readonly TimeRange[];
}

/** What the side panel sets on a segment; its place on the timeline is not among them. */
export type SegmentSettings = Partial<Pick<ZoomSegment, 'targetScale' | 'damping' | 'easeIn' | 'easeOut'>>;

/** What the side panel sets on the look; the bubble's position moves only by dragging. */
export type LookSettings = Partial<Omit<Look, 'faceCamPos'>>;

export type EditorAction =
  /**
   * The video's own length, once its metadata is read (the project's figure is a first guess);
   * a length that is not finite is ignored.
   */
  | { readonly type: 'durationKnown'; readonly duration: number }
  /** A segment made by addSegmentAt, outside because its id is random; it becomes the selection. */
  | { readonly type: 'addSegment'; readonly segment: ZoomSegment }
  /** Zooms suggested from the recorded presses; the selection is dropped when any are added. */
  | { readonly type: 'suggestZooms'; readonly samples: readonly CursorSample[] }
  | { readonly type: 'select'; readonly id: string | null }
  | { readonly type: 'changeSegment'; readonly change: SegmentSettings }
  /**
   * A chip dragged on the timeline: the segment's new span (kept within the recording), and
   * selected. While the drag goes on (`settle` false) it may overlap others; when it is let go it
   * joins those it overlaps or touches.
   */
  | { readonly type: 'placeSegment'; readonly id: string; readonly start: number; readonly end: number; readonly settle: boolean }
  | { readonly type: 'deleteSelected' }
  | { readonly type: 'changeLook'; readonly change: LookSettings }
  | { readonly type: 'moveBubble'; readonly position: OutputFraction }
  | { readonly type: 'showCaptions'; readonly on: boolean }
  | { readonly type: 'changePointer'; readonly change: Partial<PointerOptions> }
  /** A trim handle dragged: the trims asked for, fitted so that enough stays kept. */
  | { readonly type: 'trim'; readonly trims: Trims; readonly held: 'start' | 'end' }
  /** A range of the recording cut out; refused (no change) when too little would stay. */
  | { readonly type: 'cutRange'; readonly range: TimeRange }
  | { readonly type: 'restoreCut'; readonly index: number }
  /** The work kept in the project, read after the editor opened; nothing is selected. */
  | { readonly type: 'loadEdits'; readonly work: EditedWork };

/** A project opened in the editor starts with no zooms, the default look and captions on. */
export function initialEditorState(project: { readonly durationSecs: number }): EditorState {
  return {
    duration: project.durationSecs,
    segments: [],
    selectedId: null,
    look: DEFAULT_LOOK,
    showCaptions: true,
    pointer: DEFAULT_POINTER_OPTIONS,
    trims: NO_TRIMS,
    cuts: [],
  };
}

export function selectedSegment(state: EditorState): ZoomSegment | null {
  return state.segments.find((s) => s.id === state.selectedId) ?? null;
}

/** What of the state is the user's work: what undo steps through and the project keeps. */
export function editedWork(state: EditorState): EditedWork {
  const { segments, look, showCaptions, pointer, trims, cuts } = state;
  return { segments, look, showCaptions, pointer, trims, cuts };
}

export function editorReducer(state: EditorState, action: EditorAction): EditorState {
  switch (action.type) {
    case 'durationKnown':
      return Number.isFinite(action.duration) ? { ...state, duration: action.duration } : state;
    case 'addSegment':
      return {
        ...state,
        segments: joinSegments(withSegments(state.segments, [action.segment]), action.segment.id),
        selectedId: action.segment.id,
      };
    case 'suggestZooms': {
      const batch = newSuggestions(state.segments, suggestZoomsFromClicks(action.samples, state.duration));
      if (batch.length === 0) return state;
      return { ...state, segments: withSegments(state.segments, batch), selectedId: null };
    }
    case 'placeSegment': {
      const placed = state.segments.find((s) => s.id === action.id);
      if (!placed) return state;
      const end = Math.min(state.duration, action.end);
      const start = Math.max(0, Math.min(action.start, end - MIN_SEGMENT_SEC));
      if (!(end - start > 0)) return state;
      const moved = state.segments.map((s) => (s === placed ? { ...s, start, end } : s));
      const sorted = withSegments(moved, []);
      return { ...state, segments: action.settle ? joinSegments(sorted, action.id) : sorted, selectedId: action.id };
    }
    case 'select':
      return { ...state, selectedId: action.id };
    case 'changeSegment':
      if (state.selectedId === null) return state;
      // Unchanged segments keep their objects, so only the changed one gets new keyframes.
      return {
        ...state,
        segments: state.segments.map((s) => (s.id === state.selectedId ? { ...s, ...action.change } : s)),
      };
    case 'deleteSelected':
      if (state.selectedId === null) return state;
      return { ...state, segments: state.segments.filter((s) => s.id !== state.selectedId), selectedId: null };
    case 'changeLook': {
      // A choice made again (the current shape or swatch) is no edit, so no undo step.
      const same = Object.entries(action.change).every(([key, value]) => state.look[key as keyof Look] === value);
      return same ? state : { ...state, look: { ...state.look, ...action.change } };
    }
    case 'moveBubble':
      return { ...state, look: { ...state.look, faceCamPos: keepBubbleInside(action.position) } };
    case 'showCaptions':
      return { ...state, showCaptions: action.on };
    case 'changePointer':
      return { ...state, pointer: changedPointerOptions(state.pointer, action.change) };
    case 'trim': {
      const trims = fittedTrims(state.duration, state.cuts, action.trims, action.held);
      if (!trims || (trims.start === state.trims.start && trims.end === state.trims.end)) return state;
      return { ...state, trims };
    }
    case 'cutRange': {
      const cuts = withCut(state.duration, state.trims, state.cuts, action.range);
      return cuts ? { ...state, cuts } : state;
    }
    case 'restoreCut':
      return action.index >= 0 && action.index < state.cuts.length ? { ...state, cuts: withoutCut(state.cuts, action.index) } : state;
    case 'loadEdits':
      return {
        ...state,
        ...action.work,
        ...keepingEnough(state.duration, action.work.trims, action.work.cuts),
        selectedId: null,
      };
  }
}
