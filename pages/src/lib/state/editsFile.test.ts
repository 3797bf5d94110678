import { describe, expect, it } from 'vitest';
import { NO_TRIMS } from '../scene/keptTime';
import { DEFAULT_LOOK } from '../scene/look';
import { DEFAULT_POINTER_OPTIONS } from '../scene/pointer';
import type { ZoomSegment } from '../scene/zoom';
import { editsSetAsideNotice, editsText, MAX_SEGMENTS, readEdits, type EditedWork } from './editsFile';

function segment(id: string, start: number, end: number): ZoomSegment {
  return { id, start, end, mode: 'follow-cursor', targetScale: 1.6, easeIn: 0.6, easeOut: 0.6, damping: 6 };
}

const WORK: EditedWork = {
  segments: [segment('auto-1.00-0', 1, 2.2), { ...segment('zf-abc-12345', 3.25, 7.25), targetScale: 2.4, damping: 11 }],
  look: { ...DEFAULT_LOOK, shape: '9:16', background: '#134e4a', padding: 0.12, faceCam: false, faceCamPos: { x: 0.2, y: 0.3 } },
  showCaptions: false,
  pointer: { size: 2, smoothing: 0.8, clickHighlight: false, hideWhenIdle: true },
  trims: { start: 2, end: 0.5 },
  cuts: [{ start: 4, end: 5 }, { start: 6.5, end: 7.25 }],
};
const DEFAULTS = { segments: [], look: DEFAULT_LOOK, showCaptions: true, pointer: DEFAULT_POINTER_OPTIONS, trims: NO_TRIMS, cuts: [] };

/** What the core hands back: the text as a page wrote it, parsed. */
const reread = (text: string) => readEdits(JSON.parse(text) as unknown);

const file = <T extends Record<string, unknown>>(members: T) => ({ schemaVersion: 1, ...members });

describe('the edits file: round trip', () => {
  it('reads back the segments, the look with its shape and the bubble, the caption switch, the pointer, the trims and the cuts as written', () => {
    expect(reread(editsText(WORK))).toEqual({ ok: true, work: WORK, later: {} });
  });

  it('keeps what a later editor added, at the top, in the look and in a segment, when written again', () => {
    const written = file({
      segments: [{ ...segment('a', 1, 2), kind: 'suggested' }],
      look: { ...DEFAULT_LOOK, aspect: '9:16' },
      showCaptions: true,
      chapters: [{ at: 4, title: 'intro' }],
      pointer: { ...DEFAULT_POINTER_OPTIONS, trail: true },
      aspect: '9:16',
    });
    const read = readEdits(written);
    if (!read.ok) throw new Error(read.why);
    expect(read.later).toEqual({ chapters: written.chapters, aspect: '9:16' });
    // This editor changes what it knows; the rest goes back as it came.
    const changed = { ...read.work, showCaptions: false };
    expect(JSON.parse(editsText(changed, read.later))).toEqual({ ...written, showCaptions: false, trims: NO_TRIMS, cuts: [] });
  });

  it.each([
    ['an empty file of this version', file({}), DEFAULTS],
    ['a look with members left out', file({ look: { padding: 0.1 } }), { ...DEFAULTS, look: { ...DEFAULT_LOOK, padding: 0.1 } }],
    [
      'a look from before the shapes, as 16:9',
      file({ look: { background: '#2b1d4e', padding: 0.06, cornerRadius: 0.02, faceCam: true, faceCamScale: 0.22, faceCamPos: { x: 0.5, y: 0.5 } } }),
      { ...DEFAULTS, look: { ...DEFAULT_LOOK, shape: '16:9', background: '#2b1d4e', faceCamPos: { x: 0.5, y: 0.5 } } },
    ],
    ['a square look', file({ look: { shape: '1:1' } }), { ...DEFAULTS, look: { ...DEFAULT_LOOK, shape: '1:1' } }],
    [
      'pointer options with members left out',
      file({ pointer: { smoothing: 0 } }),
      { ...DEFAULTS, pointer: { ...DEFAULT_POINTER_OPTIONS, smoothing: 0 } },
    ],
    [
      'segments out of order, sorted by start',
      file({ segments: [segment('b', 5, 6), segment('a', 1, 2)] }),
      { ...DEFAULTS, segments: [segment('a', 1, 2), segment('b', 5, 6)] },
    ],
    [
      'a bubble centre at the edge, kept 5 % inside as a drag keeps it',
      file({ look: { faceCamPos: { x: 1, y: 0 } } }),
      { ...DEFAULTS, look: { ...DEFAULT_LOOK, faceCamPos: { x: 0.95, y: 0.05 } } },
    ],
    [
      'cuts out of order and overlapping, joined',
      file({ cuts: [{ start: 6, end: 7 }, { start: 1, end: 2 }, { start: 1.5, end: 3 }] }),
      { ...DEFAULTS, cuts: [{ start: 1, end: 3 }, { start: 6, end: 7 }] },
    ],
  ])('opens %s with the defaults for what is missing', (_case, written, work) => {
    expect(readEdits(written)).toEqual({ ok: true, work, later: {} });
  });
});

describe('the edits file: refusals', () => {
  const huge = Array.from({ length: MAX_SEGMENTS + 1 }, (_, i) => segment(`s${i}`, i, i + 0.5));
  it.each<[string, unknown]>([
    ['no object', [1, 2]],
    ['null', null],
    ['a newer version', { schemaVersion: 2 }],
    ['no version', { segments: [] }],
    ['a version as text', { schemaVersion: '1' }],
    ['segments that are no list', file({ segments: { 0: segment('a', 1, 2) } })],
    ['a segment that is no object', file({ segments: ['a'] })],
    ['a segment without an id', file({ segments: [{ ...segment('a', 1, 2), id: '' }] })],
    ['a segment id of a whole page', file({ segments: [segment('x'.repeat(5000), 1, 2)] })],
    ['a segment of another mode', file({ segments: [{ ...segment('a', 1, 2), mode: 'fixed' }] })],
    ['a start given as text', file({ segments: [{ ...segment('a', 1, 2), start: '1' }] })],
    ['an end before the start', file({ segments: [segment('a', 3, 2)] })],
    ['an empty segment', file({ segments: [segment('a', 2, 2)] })],
    ['a negative start', file({ segments: [segment('a', -1, 2)] })],
    ['a scale below 1', file({ segments: [{ ...segment('a', 1, 2), targetScale: 0.5 }] })],
    ['a missing damping', file({ segments: [{ ...segment('a', 1, 2), damping: undefined }] })],
    ['an ease that is no number', file({ segments: [{ ...segment('a', 1, 2), easeIn: null }] })],
    ['more segments than anyone makes', file({ segments: huge })],
    ['a look that is a list', file({ look: [] })],
    ['a background that is no text', file({ look: { background: 7 } })],
    ['a shape of no such name', file({ look: { shape: '4:3' } })],
    ['a shape as a number', file({ look: { shape: 0.5625 } })],
    ['a shape that is null', file({ look: { shape: null } })],
    ['a margin past the whole picture', file({ look: { padding: 3 } })],
    ['a corner radius that is no number', file({ look: { cornerRadius: 'round' } })],
    ['a bubble switch as text', file({ look: { faceCam: 'yes' } })],
    ['a bubble centre that is no point', file({ look: { faceCamPos: [0.5, 0.5] } })],
    ['a bubble centre outside the picture', file({ look: { faceCamPos: { x: 0.5, y: 7 } } })],
    ['a caption switch as a number', file({ showCaptions: 1 })],
    ['pointer options that are a list', file({ pointer: [] })],
    ['a pointer size past its range', file({ pointer: { size: 40 } })],
    ['a smoothing as text', file({ pointer: { smoothing: 'soft' } })],
    ['a click ring switch as a number', file({ pointer: { clickHighlight: 0 } })],
    ['a hiding switch that is null', file({ pointer: { hideWhenIdle: null } })],
    ['trims that are a list', file({ trims: [2, 0] })],
    ['a negative trim', file({ trims: { start: -1, end: 0 } })],
    ['a trim left out inside the member', file({ trims: { start: 2 } })],
    ['a trim as text', file({ trims: { start: '2', end: 0 } })],
    ['cuts that are no list', file({ cuts: { start: 1, end: 2 } })],
    ['a cut that is no object', file({ cuts: [[1, 2]] })],
    ['a cut ending before it starts', file({ cuts: [{ start: 3, end: 2 }] })],
    ['an empty cut', file({ cuts: [{ start: 2, end: 2 }] })],
    ['a cut of infinite length', file({ cuts: [{ start: 2, end: 1e400 }] })],
    ['more cuts than anyone makes', file({ cuts: Array.from({ length: 501 }, (_, i) => ({ start: i, end: i + 0.5 })) })],
  ])('refuses %s', (_case, written) => {
    const read = readEdits(written);
    expect(read.ok).toBe(false);
    if (!read.ok) expect(read.why).not.toBe('');
  });
});

describe('the edits file: notices', () => {
  it.each([
    ['damaged', 'edits.json.damaged-20250307-140500', '保存的编辑已损坏，已使用默认设置；原文件保留为 edits.json.damaged-20250307-140500'],
    ['tooLarge', 'edits.json.damaged-20250307-140500', '保存的编辑文件过大，已使用默认设置；原文件保留为 edits.json.damaged-20250307-140500'],
    ['newerVersion', 'edits.json.newer-20250307-140500', '保存的编辑来自更新版本的 Vornel，已使用默认设置；原文件保留为 edits.json.newer-20250307-140500'],
    ['damaged', null, '保存的编辑已损坏，已使用默认设置'],
  ] as const)('says what happened to a %s file and where it is', (problem, keptAs, text) => {
    expect(editsSetAsideNotice(problem, keptAs)).toBe(text);
  });
});
