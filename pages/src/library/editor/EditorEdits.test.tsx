import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CommandArgs, CommandResult } from '../../bridge';
import { DEFAULT_LOOK } from '../../lib/scene/look';
import { commandReplies, installFakeShell, mountPageRoot, settle, type FakeShell } from '../../testing/fakeShell';
import type { ProjectSummary } from '../projectTypes';
import { EditorView } from './EditorView';
import { SAVE_DELAY_MS } from './useProjectEdits';

const PROJECT: ProjectSummary = {
  id: 'p1',
  title: '产品演示',
  createdAt: '2024-03-05T10:00:00',
  durationSecs: 12,
  width: 1280,
  height: 720,
  hasCursorTrack: false,
  hasAudio: false,
  hasCamera: true,
};

const KEPT = {
  schemaVersion: 1,
  segments: [
    { id: 'zf-a', start: 1, end: 3, mode: 'follow-cursor', targetScale: 2.2, easeIn: 0.6, easeOut: 0.6, damping: 6 },
    { id: 'zf-b', start: 6, end: 9, mode: 'follow-cursor', targetScale: 1.6, easeIn: 0.4, easeOut: 1, damping: 9 },
  ],
  look: { ...DEFAULT_LOOK, background: '#7c2d12', faceCam: false, faceCamPos: { x: 0.2, y: 0.3 } },
  showCaptions: false,
  pointer: { size: 2, smoothing: 0.2, clickHighlight: false, hideWhenIdle: false },
  trims: { start: 0.5, end: 0 },
  cuts: [{ start: 4, end: 5 }],
  chapters: [{ at: 2, title: 'intro' }],
};

type Loaded = CommandResult<'load_project_edits'>;
const nothingKept: Loaded = { edits: null, revision: null, setAside: null, problem: null };

let root: HTMLElement;
let fake: FakeShell;
let saves: string[];

function answer(load: () => Loaded | Promise<Loaded>, save?: (args: CommandArgs<'save_project_edits'>) => null) {
  saves = [];
  fake = installFakeShell(
    commandReplies({
      load_project_edits: load,
      save_project_edits: (args) => {
        saves.push(args.edits);
        return save ? save(args) : null;
      },
      set_aside_project_edits: () => 'edits.json.damaged-20250307-140500',
    }),
    'library',
  );
}

mountPageRoot((element) => {
  root = element;
  answer(() => nothingKept);
});

beforeEach(() => {
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => new Response('not found', { status: 404 })),
  );
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function button(text: string): HTMLButtonElement {
  const found = [...root.querySelectorAll('button')].find((b) => b.textContent?.includes(text));
  if (!found) throw new Error(`no button ${text}`);
  return found;
}

const swatch = (colour: string) => root.querySelector<HTMLButtonElement>(`button[aria-label="背景 ${colour}"]`)!;
const chips = () => [...root.querySelectorAll('.timeline__chip')].map((chip) => chip.getAttribute('title'));
const notice = () => root.querySelector('.editor__notice-text')?.textContent ?? null;
const savedWork = () => saves.map((text) => JSON.parse(text) as typeof KEPT);

/** Fake time goes on by `ms`, and the page renders what follows. */
async function elapse(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function open() {
  const onBack = vi.fn();
  act(() => render(<EditorView project={PROJECT} onBack={onBack} />, root));
  await settle();
  return onBack;
}

function key(key: string, modifiers: KeyboardEventInit = {}) {
  act(() => {
    window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...modifiers }));
    window.dispatchEvent(new KeyboardEvent('keyup', { key, bubbles: true, ...modifiers }));
  });
}

/** A slider dragged through the values and let go, as a pointer does it. */
function dragSlider(label: string, ...values: number[]) {
  const slider = root.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;
  act(() => {
    for (const value of values) {
      slider.value = String(value);
      slider.dispatchEvent(new Event('input', { bubbles: true }));
    }
    slider.dispatchEvent(new Event('pointerup', { bubbles: true }));
  });
}

describe('the editor keeps the work in the project', () => {
  it('opens with the segments, look, bubble and caption switch kept, and nothing to undo', async () => {
    answer(() => ({ ...nothingKept, edits: KEPT, revision: '0123456789abcdef' }));
    await open();
    expect(chips()).toEqual(['×2.2 1.0s–3.0s', '×1.6 6.0s–9.0s']);
    expect(root.querySelector('.side-panel__swatch--current')?.getAttribute('aria-label')).toBe('背景 #7c2d12');
    expect(root.querySelector<HTMLInputElement>('.side-panel__check input')?.checked).toBe(false);
    expect(button('撤销').disabled).toBe(true);
    expect(notice()).toBeNull();
    expect(saves).toEqual([]);
  });

  it('saves a change a moment after it, a whole drag as one write, what it does not know included', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    answer(() => ({ ...nothingKept, edits: KEPT, revision: '0123456789abcdef' }));
    act(() => render(<EditorView project={PROJECT} onBack={() => {}} />, root));
    await elapse(0);

    act(() => swatch('#1e3a8a').click());
    await elapse(SAVE_DELAY_MS - 1);
    expect(saves).toEqual([]);
    await elapse(1);
    expect(savedWork().map((w) => w.look.background)).toEqual(['#1e3a8a']);
    expect(savedWork()[0]).toEqual({ ...KEPT, look: { ...KEPT.look, background: '#1e3a8a' } });

    for (const padding of [0.08, 0.1, 0.12]) {
      dragSlider('边距', padding);
      await elapse(SAVE_DELAY_MS / 3);
    }
    await elapse(SAVE_DELAY_MS);
    expect(savedWork().map((w) => w.look.padding)).toEqual([KEPT.look.padding, 0.12]);
  });

  it('saves what waits at once when the editor is left with "← 媒体库"', async () => {
    const onBack = await open();
    act(() => button('＋ 缩放片段').click());
    expect(saves).toEqual([]);
    act(() => button('← 媒体库').click());
    expect(onBack).toHaveBeenCalledTimes(1);
    await settle();
    expect(savedWork().map((w) => w.segments.map((s) => [s.start, s.end]))).toEqual([[[0, 4]]]);
    // Unmounted afterwards, nothing is written twice.
    act(() => render(null, root));
    await settle();
    expect(saves).toHaveLength(1);
  });

  it('says so in one line when the core kept a damaged file aside, and saves new work', async () => {
    answer(() => ({ edits: null, revision: 'abc', setAside: 'edits.json.damaged-20250307-140500', problem: 'damaged' }));
    const onBack = await open();
    expect(notice()).toBe('保存的编辑已损坏，已使用默认设置；原文件保留为 edits.json.damaged-20250307-140500');
    expect(chips()).toEqual([]);
    act(() => button('＋ 缩放片段').click());
    act(() => button('← 媒体库').click());
    await settle();
    expect(saves).toHaveLength(1);
    expect(onBack).toHaveBeenCalled();
  });

  it('sets aside work of the wrong kinds, the file it read and no newer one, and opens the defaults', async () => {
    const wrong = { ...KEPT, segments: [{ ...KEPT.segments[0], start: 'one' }] };
    answer(() => ({ ...nothingKept, edits: wrong, revision: '0123456789abcdef' }));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await open();
    const setAside = fake.calls.filter((c) => c.cmd === 'set_aside_project_edits');
    expect(setAside.map((c) => c.args)).toEqual([{ projectId: 'p1', revision: '0123456789abcdef' }]);
    expect(notice()).toBe('保存的编辑已损坏，已使用默认设置；原文件保留为 edits.json.damaged-20250307-140500');
    expect(chips()).toEqual([]);
    act(() => button('知道了').click());
    expect(notice()).toBeNull();
  });

  it('saves nothing when the kept work cannot be read, so none of it is overwritten', async () => {
    answer(() => {
      throw new Error('读取编辑记录失败: Permission denied (os error 13)');
    });
    await open();
    expect(notice()).toBe('无法读取保存的编辑，本次修改不会保存：读取编辑记录失败: Permission denied (os error 13)');
    act(() => button('＋ 缩放片段').click());
    act(() => button('← 媒体库').click());
    await settle();
    expect(saves).toEqual([]);
  });

  it('shows a failed save and tries again with the next change', async () => {
    let refuse = true;
    answer(
      () => nothingKept,
      () => {
        if (refuse) throw new Error('保存编辑失败: No space left on device (os error 28)');
        return null;
      },
    );
    await open();
    act(() => button('＋ 缩放片段').click());
    act(() => button('← 媒体库').click());
    await settle();
    expect(notice()).toBe('编辑未能保存：保存编辑失败: No space left on device (os error 28)');
    refuse = false;
    act(() => button('删除片段').click());
    act(() => button('← 媒体库').click());
    await settle();
    expect(saves).toHaveLength(2);
    expect(notice()).toBeNull();
  });
});

describe('the editor undoes and redoes', () => {
  it('with the keys and the header buttons, a slider drag being one step', async () => {
    await open();
    act(() => button('＋ 缩放片段').click());
    dragSlider('缩放', 2, 2.4);
    dragSlider('缩放', 2.6, 2.8);
    expect(chips()).toEqual(['×2.8 0.0s–4.0s']);

    key('z', { ctrlKey: true });
    expect(chips()).toEqual(['×2.4 0.0s–4.0s']);
    key('z', { ctrlKey: true });
    expect(chips()).toEqual(['×1.6 0.0s–4.0s']);
    key('Z', { ctrlKey: true, shiftKey: true });
    expect(chips()).toEqual(['×2.4 0.0s–4.0s']);
    key('z', { ctrlKey: true });
    key('z', { ctrlKey: true });
    expect(chips()).toEqual([]);
    expect(button('撤销').disabled).toBe(true);
    key('y', { ctrlKey: true });
    expect(chips()).toEqual(['×1.6 0.0s–4.0s']);

    act(() => button('撤销').click());
    expect(chips()).toEqual([]);
    act(() => button('重做').click());
    act(() => button('重做').click());
    act(() => button('重做').click());
    expect(chips()).toEqual(['×2.8 0.0s–4.0s']);
    expect(button('重做').disabled).toBe(true);
  });

  it('shapes the stage with the 外观 tab’s shape buttons, kept and undone like any edit', async () => {
    answer(() => ({ ...nothingKept, edits: { ...KEPT, look: { ...KEPT.look, shape: '1:1' } }, revision: '0123456789abcdef' }));
    await open();
    const scene = () => root.querySelector<HTMLElement>('.stage__scene')!.style;
    const pressed = () => [...root.querySelectorAll('.side-panel__shape[aria-pressed="true"]')].map((b) => b.textContent);
    expect([scene().width, scene().height]).toEqual(['1080px', '1080px']);
    expect(pressed()).toEqual(['方形 1:1']);
    act(() => button('竖屏 9:16').click());
    expect([scene().width, scene().height]).toEqual(['1080px', '1920px']);
    expect(pressed()).toEqual(['竖屏 9:16']);
    act(() => button('竖屏 9:16').click());
    key('z', { ctrlKey: true });
    expect([scene().width, scene().height]).toEqual(['1080px', '1080px']);
    act(() => button('横屏 16:9').click());
    expect([scene().width, scene().height]).toEqual(['1920px', '1080px']);
    act(() => button('← 媒体库').click());
    await settle();
    expect(savedWork().map((w) => w.look.shape)).toEqual(['16:9']);
  });

  it('undoes the bubble switch and the look as well, and saves what undo brought back', async () => {
    await open();
    act(() => root.querySelector<HTMLInputElement>('.side-panel__check input')!.click());
    act(() => swatch('#134e4a').click());
    key('z', { ctrlKey: true });
    key('z', { ctrlKey: true });
    expect(root.querySelector<HTMLInputElement>('.side-panel__check input')?.checked).toBe(true);
    expect(root.querySelector('.side-panel__swatch--current')?.getAttribute('aria-label')).toBe(`背景 ${DEFAULT_LOOK.background}`);
    key('y', { ctrlKey: true });
    act(() => button('← 媒体库').click());
    await settle();
    expect(savedWork().map((w) => [w.look.faceCam, w.look.background])).toEqual([[false, DEFAULT_LOOK.background]]);
  });
});
