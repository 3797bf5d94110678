import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  commandReplies,
  deferred,
  emitEvent,
  installFakeShell,
  mountPageRoot,
  settle,
  stubDialogs,
  type CommandHandlers,
  type FakeShell,
} from '../../testing/fakeShell';
import type { ProjectSummary } from '../projectTypes';
import { formatClock } from '../../lib/state/format';
import { EditorView, NO_PRESSES, POINTER_IN_PICTURE } from './EditorView';

// A project whose media URL cannot be made stands in for an editor that throws while rendering.
vi.mock('../../bridge', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../../bridge')>();
  return {
    ...actual,
    mediaUrl: (id: string, file: string) => {
      if (id === 'broken') throw new Error('无效的项目');
      return actual.mediaUrl(id, file);
    },
  };
});

function project(id: string, title: string, fields: Partial<ProjectSummary> = {}): ProjectSummary {
  return {
    id,
    title,
    createdAt: '2024-03-05T10:00:00',
    durationSecs: 12,
    width: 1280,
    height: 720,
    hasCursorTrack: true,
    hasAudio: true,
    hasCamera: false,
    ...fields,
  };
}

const TRACK = {
  captureRect: { x: 0, y: 0, width: 1280, height: 720 },
  scaleFactor: 1,
  samples: [
    { t: 0.5, x: 0.2, y: 0.2, kind: 'move' },
    { t: 1.0, x: 0.3, y: 0.3, kind: 'down' },
    { t: 1.1, x: 0.3, y: 0.3, kind: 'up' },
    { t: 6.0, x: 0.7, y: 0.6, kind: 'down' },
    { t: 6.1, x: 0.7, y: 0.6, kind: 'up' },
  ],
};

const SCHEME_WHOLE_FILE_CAP = 16 * 1024 * 1024;

let root: HTMLElement;
let fake: FakeShell;
let files: Record<string, unknown>;

function answer(handlers: CommandHandlers = {}) {
  fake = installFakeShell(commandReplies(handlers), 'library');
}

mountPageRoot((element) => {
  root = element;
  answer();
});

beforeEach(() => {
  files = { 'cursor.json': TRACK };
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
      const name = decodeURIComponent(url.split('/').at(-1) ?? '');
      // The door's 404 for a file that is not there carries no Access-Control-Allow-Origin, so
      // WebKit fails the page's cross-origin fetch as it fails a network error.
      if (!(name in files)) throw new TypeError('Load failed');
      const body = files[name];
      const text = typeof body === 'string' ? body : JSON.stringify(body);
      // As the shell's two doors answer a whole file: the custom scheme holds at most 16 MiB.
      if (url.startsWith('media:') && text.length > SCHEME_WHOLE_FILE_CAP) return new Response('', { status: 413 });
      return new Response(text, { status: 200 });
    }),
  );
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function button(text: string): HTMLButtonElement {
  const found = [...root.querySelectorAll('button')].find((b) => b.textContent === text);
  if (!found) throw new Error(`no button ${text}`);
  return found;
}

const chips = () => [...root.querySelectorAll('.timeline__chip')].map((chip) => chip.getAttribute('aria-label'));
const video = () => root.querySelector<HTMLVideoElement>('.stage__video')!;
const playButton = () => root.querySelector<HTMLButtonElement>('.transport__play')!;

/** The element says it can play, as it does once the media stack has the recording's first frames. */
function canPlay() {
  act(() => {
    video().dispatchEvent(new Event('canplay'));
  });
}

async function open(summary = project('p1', '产品演示')) {
  const onBack = vi.fn();
  act(() => render(<EditorView project={summary} onBack={onBack} />, root));
  await settle();
  return onBack;
}

function press(key: string, target: EventTarget = document.body) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  act(() => {
    target.dispatchEvent(event);
  });
  return event;
}

describe('EditorView', () => {
  it('plays the recording in the scene through the media door, shows the source size, and pauses when left', async () => {
    const pause = vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
    const onBack = await open();
    expect(video().getAttribute('src')).toBe('http://127.0.0.1:41234/secret/p1/screen.mp4');
    expect(video().getAttribute('crossorigin')).toBe('anonymous');
    expect(root.querySelector('.editor__title')?.textContent).toBe('产品演示');
    expect(root.querySelector('.editor__size')?.textContent).toBe('1280×720');
    expect(root.querySelector('.transport__time')?.textContent).toBe('00:00 / 00:12');
    expect(root.querySelector('.stage__bubble')).toBeNull();

    act(() => button('← 媒体库').click());
    expect(onBack).toHaveBeenCalledTimes(1);
    act(() => render(null, root));
    expect(pause).toHaveBeenCalled();
  });

  it('suggests zooms from the recorded clicks; without a track offers none, and says why a damaged one is not used', async () => {
    await open();
    act(() => button('点击建议').click());
    expect(chips()).toEqual(['缩放片段 0.0 到 2.2 秒', '缩放片段 5.0 到 7.2 秒']);
    expect(root.querySelector('.editor__error')).toBeNull();

    const damage = (outside: unknown) => ({ ...TRACK, samples: [TRACK.samples[0], { ...TRACK.samples[1], outside }] });
    const cases: [string, unknown, string | null][] = [
      ['no cursor.json', undefined, null],
      ['cut short', '{"samples": [', '不是有效的 JSON'],
      ['a time as text', { samples: [{ t: 'x' }] }, '第 1 个样本的时间或位置不是数字'],
      ['an outside mark as text', damage('yes'), '第 2 个样本的 "outside" 不是 true 或 false'],
      ['an outside mark as an object', damage({ outside: true }), '第 2 个样本的 "outside" 不是 true 或 false'],
    ];
    for (const [name, damaged, problem] of cases) {
      act(() => render(null, root));
      files = damaged === undefined ? {} : { 'cursor.json': damaged };
      await open();
      expect(button('点击建议').disabled, name).toBe(true);
      expect(root.querySelector('.stage__pointer')?.getAttribute('style'), name).toContain('display: none');
      expect(root.querySelector('[role="alert"]'), name).toBeNull();
      const said = root.querySelector('.editor__error')?.textContent ?? null;
      expect(said, name).toBe(
        problem && `指针轨迹文件（cursor.json）已损坏：${problem}。预览和导出不显示指针，也没有点击建议。`,
      );
    }
  });

  it('draws no second pointer over a recording with the pointer in its picture, and says why there are no suggestions', async () => {
    files = { 'project.json': { capture: { hasCursorTrack: false, pointerInPicture: true } } };
    await open(project('p1', '产品演示', { hasCursorTrack: false }));
    expect(button('点击建议').disabled).toBe(true);
    expect(root.querySelector('.stage__pointer')?.getAttribute('style')).toContain('display: none');
    expect(root.querySelector('.editor__pointer-note')?.textContent).toBe(POINTER_IN_PICTURE);

    act(() => render(null, root));
    files = { 'cursor.json': TRACK };
    await open();
    expect(root.querySelector('.editor__pointer-note')).toBeNull();
  });

  it('says a pointer track of moves alone, as a Wayland portal gives, has no clicks to suggest from', async () => {
    files = { 'cursor.json': { ...TRACK, samples: TRACK.samples.map((s) => ({ ...s, kind: 'move' })) } };
    await open();
    expect(button('点击建议').disabled).toBe(true);
    expect(root.querySelector('.editor__pointer-note')?.textContent).toBe(NO_PRESSES);
  });

  // Half a million samples are parsed and prepared for drawing: seconds on a busy machine.
  it('suggests zooms from a pointer track past 16 MiB, as an hour of motion gives', async () => {
    const samples = [...TRACK.samples];
    const last = samples.at(-1)!.t;
    const moves = Math.ceil(SCHEME_WHOLE_FILE_CAP / JSON.stringify({ t: last, x: 0.5, y: 0.5, kind: 'move' }).length);
    for (let i = 1; i <= moves; i++) samples.push({ t: last + i * 1e-5, x: 0.5, y: 0.5, kind: 'move' });
    const text = JSON.stringify({ ...TRACK, samples });
    expect(text.length).toBeGreaterThan(SCHEME_WHOLE_FILE_CAP);
    files = { 'cursor.json': text };
    await open();
    act(() => button('点击建议').click());
    expect(chips()).toEqual(['缩放片段 0.0 到 2.2 秒', '缩放片段 5.0 到 7.2 秒']);
  }, 60_000);

  it('adds a segment by hand, edits the selected one in the side panel and deletes it with Delete', async () => {
    await open();
    act(() => button('＋ 缩放片段').click());
    expect(chips()).toEqual(['缩放片段 0.0 到 4.0 秒']);
    expect(root.querySelector('.timeline__chip--selected')).not.toBeNull();
    expect(root.textContent).toContain('缩放 ×1.6');

    const scale = root.querySelector<HTMLInputElement>('input[aria-label="缩放"]')!;
    act(() => {
      scale.value = '2.5';
      scale.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(root.textContent).toContain('缩放 ×2.5');
    expect(root.querySelector('.timeline__chip')?.getAttribute('title')).toBe('×2.5 0.0s–4.0s');

    // Inside a control the key belongs to the control.
    press('Delete', scale);
    expect(chips()).toHaveLength(1);
    press('Delete');
    expect(chips()).toEqual([]);
    expect(root.textContent).not.toContain('缩放片段（Delete）');
  });

  it('toggles playback with Space, except inside a slider, a list or on a button', async () => {
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
    await open();
    canPlay();
    const space = press(' ');
    expect(play).toHaveBeenCalledTimes(1);
    expect(space.defaultPrevented).toBe(true);

    for (const control of [
      root.querySelector('input[aria-label="边距"]')!,
      root.querySelector('select[aria-label="导出格式"]')!,
      button('点击建议'),
    ]) {
      expect(press(' ', control).defaultPrevented).toBe(false);
    }
    expect(play).toHaveBeenCalledTimes(1);
  });

  it('keeps a press made before the recording can play, says so, and plays once it can', async () => {
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
    const states = () => [playButton().textContent, playButton().getAttribute('aria-pressed')];
    for (const [name, pressIt] of [
      ['the button', () => act(() => playButton().click())],
      ['Space', () => press(' ')],
    ] as const) {
      play.mockClear();
      act(() => render(null, root));
      await open();
      expect(states(), name).toEqual(['正在加载…', 'false']);
      pressIt();
      expect(states(), name).toEqual(['正在加载…', 'true']);
      expect(play, name).not.toHaveBeenCalled();
      canPlay();
      expect(play, name).toHaveBeenCalledTimes(1);
      // Straight from loading to 暂停 once it plays, never offering 播放 between.
      expect(states(), name).toEqual(['正在加载…', 'true']);
      act(() => {
        video().dispatchEvent(new Event('play'));
      });
      expect(states(), name).toEqual(['暂停', 'false']);
    }

    // A second press before then takes the first back; a refused start or a recording that fails
    // to load offers 播放 again.
    play.mockClear();
    act(() => render(null, root));
    await open();
    act(() => playButton().click());
    act(() => playButton().click());
    canPlay();
    expect(play).not.toHaveBeenCalled();
    expect(states()).toEqual(['播放', 'false']);

    play.mockRejectedValueOnce(new DOMException('no sound device', 'NotAllowedError'));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    act(() => render(null, root));
    await open();
    act(() => playButton().click());
    canPlay();
    await settle();
    expect(play).toHaveBeenCalledTimes(1);
    expect(states()).toEqual(['播放', 'false']);

    play.mockClear();
    act(() => render(null, root));
    await open();
    act(() => playButton().click());
    act(() => {
      video().dispatchEvent(new Event('error'));
    });
    expect(states()).toEqual(['播放', 'false']);
    canPlay();
    expect(play).not.toHaveBeenCalled();
  });

  it('seeks where the timeline is pressed, clamped to the recording', async () => {
    await open();
    const timeline = root.querySelector<HTMLElement>('.timeline')!;
    timeline.getBoundingClientRect = () => ({ left: 100, width: 400, top: 0, height: 44 }) as DOMRect;
    timeline.setPointerCapture = () => {};
    for (const [clientX, expected] of [
      [300, 6],
      [50, 0],
      [900, 12],
    ] as const) {
      act(() => {
        timeline.dispatchEvent(new PointerEvent('pointerdown', { clientX, button: 0, bubbles: true }));
      });
      expect(video().currentTime).toBe(expected);
      expect(root.querySelector<HTMLElement>('.timeline__playhead')?.style.left).toBe(`${(expected / 12) * 100}%`);
    }
  });

  it('trims with the handles, cuts a range chosen with Shift, restores it, and counts time over what is kept', async () => {
    await open();
    const timeline = root.querySelector<HTMLElement>('.timeline')!;
    timeline.getBoundingClientRect = () => ({ left: 100, width: 400, top: 0, height: 44 }) as DOMRect;
    const pointer = (target: Element, type: string, clientX: number, shiftKey = false) =>
      act(() => {
        target.dispatchEvent(new PointerEvent(type, { clientX, button: 0, shiftKey, bubbles: true, pointerId: 1 }));
      });
    for (const element of [timeline, ...root.querySelectorAll<HTMLElement>('.timeline__trim')]) {
      element.setPointerCapture = () => {};
      element.hasPointerCapture = () => true;
    }
    const handle = (side: string) => root.querySelector(`.timeline__trim--${side}`)!;
    // 12 s over 400 px: 3 s at 200 px, 11 s at 466.7 px.
    pointer(handle('start'), 'pointerdown', 100);
    pointer(handle('start'), 'pointermove', 150);
    pointer(handle('start'), 'pointerup', 200);
    pointer(handle('end'), 'pointerdown', 500);
    pointer(handle('end'), 'pointerup', 100 + (400 * 11) / 12);
    const dimmed = [...root.querySelectorAll<HTMLElement>('.timeline__trimmed')].map((d) => [d.style.left, d.style.width]);
    expect(dimmed).toEqual([['0px', '25%'], [`${(11 / 12) * 100}%`, '']]);
    expect(root.querySelector('.transport__time')?.textContent).toBe(`${formatClock(0)} / ${formatClock(8)}`);

    expect(button('剪掉所选').disabled).toBe(true);
    pointer(timeline, 'pointerdown', 300, true);
    pointer(timeline, 'pointermove', 340, true);
    pointer(timeline, 'pointerup', 340, true);
    act(() => button('剪掉所选').click());
    const cut = root.querySelector<HTMLElement>('.timeline__cut')!;
    expect([cut.style.left, cut.getAttribute('aria-label')]).toEqual(['50%', '剪掉的片段 6.0 秒 到 7.2 秒']);
    expect(root.querySelector('.transport__time')?.textContent).toBe(`${formatClock(0)} / ${formatClock(6.8)}`);
    expect(root.querySelector('.timeline__range')).toBeNull();

    pointer(timeline, 'pointerdown', 100, true);
    pointer(timeline, 'pointerup', 500, true);
    act(() => button('剪掉所选').click());
    expect(root.querySelector('.transport__problem')?.textContent).toBe('剪掉后剩余不足 0.5 秒，未剪');
    expect(root.querySelectorAll('.timeline__cut')).toHaveLength(1);

    pointer(root.querySelector('.timeline__cut')!, 'pointerdown', 320);
    act(() => button('恢复').click());
    expect(root.querySelectorAll('.timeline__cut')).toHaveLength(0);
    act(() => button('↶ 撤销').click());
    expect(root.querySelectorAll('.timeline__cut')).toHaveLength(1);
  });

  it('asks for a destination on export and alerts the failure; the controls wait while the dialog is open', async () => {
    const dialogs = stubDialogs();
    const chosen = deferred<string | null>();
    answer({ choose_export_path: () => chosen.promise });
    await open();
    act(() => button('导出').click());
    expect(fake.calls.at(-1)).toEqual({ cmd: 'choose_export_path', args: { projectId: 'p1', format: 'mp4' } });
    expect(button('选择保存位置…').disabled).toBe(true);
    expect(root.querySelector<HTMLSelectElement>('select[aria-label="导出格式"]')!.disabled).toBe(true);
    chosen.resolve(null);
    await settle();
    expect(button('导出').disabled).toBe(false);
    expect(dialogs.alert).not.toHaveBeenCalled();

    answer({
      choose_export_path: () => {
        throw new Error('未知命令: choose_export_path');
      },
    });
    act(() => button('导出').click());
    await settle();
    expect(dialogs.alert).toHaveBeenCalledWith('导出失败：未知命令: choose_export_path');
    expect(root.querySelector('.export-overlay')).toBeNull();
  });

  it('generates captions with progress, and shows what went wrong', async () => {
    const run = deferred<{ start: number; end: number; text: string }[]>();
    answer({ generate_captions: () => run.promise });
    await open();
    act(() => button('字幕').click());
    act(() => button('生成字幕').click());
    expect(root.textContent).toContain('处理中 0%');
    emitEvent(fake, 'captions://progress', { projectId: 'other', phase: 'transcribing', progress: 0.9 });
    emitEvent(fake, 'captions://progress', { projectId: 'p1', phase: 'transcribing', progress: 0.4 });
    expect(root.textContent).toContain('识别中 40%');
    run.resolve([{ start: 0, end: 2, text: '你好' }]);
    await settle();
    expect(root.textContent).toContain('显示字幕');
    expect(root.textContent).toContain('导出时字幕会烧录进视频。');

    for (const [reply, message] of [
      [async () => [], '未识别到语音，请确认录音中有清晰的人声。'],
      [
        async () => {
          throw new Error('模型缺失');
        },
        '字幕生成失败：模型缺失',
      ],
    ] as const) {
      act(() => render(null, root));
      answer({ generate_captions: reply });
      await open();
      act(() => button('字幕').click());
      act(() => button('生成字幕').click());
      await settle();
      expect(root.querySelector('.side-panel__error')?.textContent).toBe(message);
    }
  });

  it('loads captions from the project, and the switch hides them', async () => {
    files['captions.json'] = [{ start: 0, end: 2, text: '你好' }];
    await open();
    act(() => button('字幕').click());
    const toggle = root.querySelector<HTMLInputElement>('input[role="switch"]')!;
    expect(toggle.checked).toBe(true);
    act(() => toggle.click());
    expect(toggle.checked).toBe(false);
  });

  it('shows the camera bubble only for a project with a camera clip while 画中画 is on', async () => {
    await open(project('p1', '带摄像头', { hasCamera: true }));
    const bubble = root.querySelector<HTMLElement>('.stage__bubble')!;
    expect(bubble.querySelector('video')?.getAttribute('src')).toBe('http://127.0.0.1:41234/secret/p1/camera.mp4');
    expect(bubble.title).toBe('按住拖动画中画');
    const toggle = [...root.querySelectorAll('label')].find((l) => l.textContent === '画中画')!.querySelector('input')!;
    act(() => toggle.click());
    expect(root.querySelector('.stage__bubble')).toBeNull();
  });

  it('shows the failure with the way back when the editor throws, and starts over for another project', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const onBack = await open(project('broken', '坏的'));
    expect(root.querySelector('.editor__title')?.textContent).toBe('编辑器出现错误');
    expect(root.querySelector('.editor__failure')?.textContent).toBe('无效的项目');
    act(() => button('← 返回').click());
    expect(onBack).toHaveBeenCalledTimes(1);

    await open(project('p2', '好的'));
    expect(root.querySelector('.editor__title')?.textContent).toBe('好的');
  });
});
