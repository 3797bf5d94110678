// The user's work in the editor as the project folder keeps it ("edits.json"): what is read back
// when the project opens again, and the notices shown when it cannot be.
//
// The file is one JSON object. Its members in schema version 1:
//   schemaVersion  1
//   segments       the zoom segments, sorted by start
//   look           the output's shape ("16:9", "9:16" or "1:1"; "16:9" when left out), background,
//                  margins, corners and the camera bubble (shown, size, centre)
//   showCaptions   the caption switch
//   pointer        the pointer's size, smoothing, click rings and hiding at rest
//   trims          { start, end }: seconds taken off the recording's start and end
//   cuts           [{ start, end }]: recording seconds left out, sorted and apart
// Members this build does not know, at the top, in the look and in a segment, are carried along
// as they were read and written back, so that saving here never loses them.

import { joinRanges, MAX_CUTS, NO_TRIMS, type TimeRange, type Trims } from '../scene/keptTime';
import { DEFAULT_LOOK, keepBubbleInside, OUTPUT_SHAPES, type Look, type OutputShape } from '../scene/look';
import { DEFAULT_POINTER_OPTIONS, POINTER_SIZE_RANGE, type PointerOptions } from '../scene/pointer';
import type { ZoomSegment } from '../scene/zoom';
import { withSegments } from '../scene/zoomSegments';

export const EDITS_SCHEMA_VERSION = 1;

/** More segments than anyone places by hand or by suggestion: a file past it is no editor's. */
export const MAX_SEGMENTS = 2000;
/** Ids and colours are short; a long text in their place is damage. */
const MAX_SHORT_TEXT = 100;

/** What the editor keeps of a project. */
export interface EditedWork {
  readonly segments: readonly ZoomSegment[];
  readonly look: Look;
  readonly showCaptions: boolean;
  readonly pointer: PointerOptions;
  readonly trims: Trims;
  readonly cuts: readonly TimeRange[];
}

/** The top-level members of a file that this build does not know, kept to be written back. */
export type LaterMembers = Readonly<Record<string, unknown>>;

export type ReadEdits =
  | { readonly ok: true; readonly work: EditedWork; readonly later: LaterMembers }
  | { readonly ok: false; readonly why: string };

const KNOWN_MEMBERS = new Set(['schemaVersion', 'segments', 'look', 'showCaptions', 'pointer', 'trims', 'cuts']);

type Json = Record<string, unknown>;

const isObject = (value: unknown): value is Json =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const isShortText = (value: unknown): value is string =>
  typeof value === 'string' && value.length > 0 && value.length <= MAX_SHORT_TEXT;
const isShape = (value: unknown): value is OutputShape => OUTPUT_SHAPES.includes(value as OutputShape);

class Refusal extends Error {}

function refuse(why: string): never {
  throw new Refusal(why);
}

function numberAtLeast(value: unknown, min: number, what: string): number {
  if (!isNumber(value) || value < min) refuse(`${what} 不是不小于 ${min} 的数`);
  return value;
}

/** A span of the recording in seconds: from 0 on, ending after it starts. */
function readSpan(value: Json, what: string): TimeRange {
  const start = numberAtLeast(value.start, 0, `${what}的 start`);
  const end = numberAtLeast(value.end, 0, `${what}的 end`);
  if (!(end > start)) refuse(`${what}的 end 不在 start 之后`);
  return { start, end };
}

function readSegment(value: unknown, index: number): ZoomSegment {
  const what = `第 ${index + 1} 个缩放片段`;
  if (!isObject(value)) refuse(`${what}不是对象`);
  if (!isShortText(value.id)) refuse(`${what}的 id 无效`);
  if (value.mode !== 'follow-cursor') refuse(`${what}的 mode 无效`);
  return {
    ...value,
    id: value.id,
    ...readSpan(value, what),
    mode: 'follow-cursor',
    targetScale: numberAtLeast(value.targetScale, 1, `${what}的 targetScale`),
    easeIn: numberAtLeast(value.easeIn, 0, `${what}的 easeIn`),
    easeOut: numberAtLeast(value.easeOut, 0, `${what}的 easeOut`),
    damping: numberAtLeast(value.damping, 1, `${what}的 damping`),
  };
}

function fraction(value: unknown, what: string): number {
  if (!isNumber(value) || value < 0 || value > 1) refuse(`${what} 不是 0 到 1 之间的数`);
  return value;
}

/** A member left out keeps its default; one of the wrong kind refuses the file. */
function readLook(value: unknown): Look {
  if (value === undefined) return DEFAULT_LOOK;
  if (!isObject(value)) refuse('look 不是对象');
  const look: Record<string, unknown> = { ...DEFAULT_LOOK, ...value };
  if (!isShape(look.shape)) refuse('look.shape 不是 16:9、9:16 或 1:1');
  if (!isShortText(look.background)) refuse('look.background 无效');
  if (typeof look.faceCam !== 'boolean') refuse('look.faceCam 不是布尔值');
  const position = look.faceCamPos;
  if (!isObject(position)) refuse('look.faceCamPos 不是对象');
  return {
    ...look,
    shape: look.shape,
    background: look.background,
    padding: fraction(look.padding, 'look.padding'),
    cornerRadius: fraction(look.cornerRadius, 'look.cornerRadius'),
    faceCam: look.faceCam,
    faceCamScale: fraction(look.faceCamScale, 'look.faceCamScale'),
    faceCamPos: keepBubbleInside({
      x: fraction(position.x, 'look.faceCamPos.x'),
      y: fraction(position.y, 'look.faceCamPos.y'),
    }),
  };
}

function readPointer(value: unknown): PointerOptions {
  if (value === undefined) return DEFAULT_POINTER_OPTIONS;
  if (!isObject(value)) refuse('pointer 不是对象');
  const pointer: Record<string, unknown> = { ...DEFAULT_POINTER_OPTIONS, ...value };
  const { size, clickHighlight, hideWhenIdle } = pointer;
  if (!isNumber(size) || size < POINTER_SIZE_RANGE.min || size > POINTER_SIZE_RANGE.max) refuse('pointer.size 超出范围');
  if (typeof clickHighlight !== 'boolean') refuse('pointer.clickHighlight 不是布尔值');
  if (typeof hideWhenIdle !== 'boolean') refuse('pointer.hideWhenIdle 不是布尔值');
  return { ...pointer, size, smoothing: fraction(pointer.smoothing, 'pointer.smoothing'), clickHighlight, hideWhenIdle };
}

function readTrims(value: unknown): Trims {
  if (value === undefined) return NO_TRIMS;
  if (!isObject(value)) refuse('trims 不是对象');
  return { start: numberAtLeast(value.start, 0, 'trims.start'), end: numberAtLeast(value.end, 0, 'trims.end') };
}

/** The recording's length is not known here: the cuts are only kept in order and apart. */
function readCuts(value: unknown): TimeRange[] {
  if (value === undefined) return [];
  if (!Array.isArray(value)) refuse('cuts 不是列表');
  if (value.length > MAX_CUTS) refuse(`剪掉的片段超过 ${MAX_CUTS} 个`);
  const cuts = value.map((cut: unknown, index) => {
    const what = `第 ${index + 1} 个剪掉的片段`;
    if (!isObject(cut)) refuse(`${what}不是对象`);
    return readSpan(cut, what);
  });
  return joinRanges(cuts, Infinity);
}

/**
 * The work held by a file's object, as load_project_edits gives it, or why it is refused: any
 * member of the wrong kind refuses the whole file, which is then kept aside rather than half used.
 */
export function readEdits(file: unknown): ReadEdits {
  try {
    if (!isObject(file)) refuse('不是对象');
    if (file.schemaVersion !== EDITS_SCHEMA_VERSION) refuse(`schemaVersion 不是 ${EDITS_SCHEMA_VERSION}`);
    const segments = file.segments ?? [];
    if (!Array.isArray(segments)) refuse('segments 不是列表');
    if (segments.length > MAX_SEGMENTS) refuse(`缩放片段超过 ${MAX_SEGMENTS} 个`);
    const showCaptions = file.showCaptions ?? true;
    if (typeof showCaptions !== 'boolean') refuse('showCaptions 不是布尔值');
    const work: EditedWork = {
      segments: withSegments([], segments.map(readSegment)),
      look: readLook(file.look),
      showCaptions,
      pointer: readPointer(file.pointer),
      trims: readTrims(file.trims),
      cuts: readCuts(file.cuts),
    };
    const later = Object.fromEntries(Object.entries(file).filter(([name]) => !KNOWN_MEMBERS.has(name)));
    return { ok: true, work, later };
  } catch (error) {
    if (error instanceof Refusal) return { ok: false, why: error.message };
    throw error;
  }
}

/** The file's text for save_project_edits: the work, with the later members read before. */
export function editsText(work: EditedWork, later: LaterMembers = {}): string {
  return JSON.stringify({
    schemaVersion: EDITS_SCHEMA_VERSION,
    ...later,
    segments: work.segments,
    look: work.look,
    showCaptions: work.showCaptions,
    pointer: work.pointer,
    trims: work.trims,
    cuts: work.cuts,
  });
}

/** Whether two works are the same edits: every member is replaced, never changed in place. */
export function sameWork(a: EditedWork, b: EditedWork): boolean {
  return (
    a.segments === b.segments &&
    a.look === b.look &&
    a.showCaptions === b.showCaptions &&
    a.pointer === b.pointer &&
    a.trims === b.trims &&
    a.cuts === b.cuts
  );
}

export type EditsProblem = 'damaged' | 'tooLarge' | 'newerVersion';

/** The one line the editor shows when the kept work could not be used. */
export function editsSetAsideNotice(problem: EditsProblem, keptAs: string | null): string {
  const what = {
    damaged: '保存的编辑已损坏',
    tooLarge: '保存的编辑文件过大',
    newerVersion: '保存的编辑来自更新版本的 Vornel',
  }[problem];
  return keptAs ? `${what}，已使用默认设置；原文件保留为 ${keptAs}` : `${what}，已使用默认设置`;
}
