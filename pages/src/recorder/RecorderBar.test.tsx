import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { startWindowDrag, type CommandResult } from '../bridge';
import {
  commandReplies,
  deferred,
  emitEvent,
  installFakeShell,
  mountPageRoot,
  settle,
  type CommandHandlers,
  type FakeShell,
} from '../testing/fakeShell';
import { DESKTOP_CHOICE_HINT } from '../lib/state/captureSources';
import { DEFAULT_CHOICES, type RecorderChoices } from '../lib/state/recorderChoices';
import { RecorderBar } from './RecorderBar';

// The real drag by default; single tests make it fail.
vi.mock('../bridge', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../bridge')>();
  return { ...actual, startWindowDrag: vi.fn(actual.startWindowDrag) };
});

type Sources = CommandResult<'list_capture_sources'>;

const LONG_TITLE = '演示窗口标题'.repeat(5); // 30 characters

const SOURCES: Sources = [
  { id: 'display:1', kind: 'display', title: '显示器 1', width: 1920, height: 1080, isPrimary: true, chosenByDesktop: false },
  { id: 'display:2', kind: 'display', title: '显示器 2', width: 2560, height: 1440, isPrimary: false, chosenByDesktop: false },
  { id: 'window:77', kind: 'window', title: '显示器 1', width: 800, height: 600, isPrimary: false, chosenByDesktop: false },
  { id: 'window:78', kind: 'window', title: LONG_TITLE, width: 1280, height: 720, isPrimary: false, chosenByDesktop: false },
];

const MICROPHONES = [
  { id: 'alsa_input.usb', name: 'USB Microphone Pro Studio Edition', isDefault: false },
  { id: 'alsa_input.pci', name: '内置麦克风', isDefault: true },
];

function state(phase: string, elapsedSec = 0, error: string | null = null) {
  return { phase, projectId: phase === 'idle' ? null : 'p1', elapsedSec, error };
}

let root: HTMLElement;

mountPageRoot((element) => {
  root = element;
});

/** The bar, with the count before a start switched off unless a test is about it. */
async function mount(overrides: CommandHandlers = {}, { countdown = false, composited = true } = {}): Promise<FakeShell> {
  if (countdown) localStorage.removeItem('vornel.recorder.countdown');
  else localStorage.setItem('vornel.recorder.countdown', 'off');
  const fake = installFakeShell(
    commandReplies({
      recorder_state: () => ({ phase: 'idle', projectId: null, elapsedSecs: 0, error: null }),
      load_recorder_choices: () => DEFAULT_CHOICES,
      list_capture_sources: () => SOURCES,
      list_audio_devices: () => ({ microphones: MICROPHONES, outputDevice: 'Built-in Audio Analog Stereo' }),
      start_recording: () => ({ projectId: 'p1' }),
      stop_recording: () => 'p1',
      ...overrides,
    }),
    'recorder',
    { composited },
  );
  act(() => render(<RecorderBar />, root));
  await settle();
  return fake;
}

/** The commands the bar sent, less the saves of its choices, which have tests of their own. */
function commands(fake: FakeShell): string[] {
  return fake.calls.map((call) => call.cmd).filter((cmd) => cmd !== 'save_recorder_choices');
}

function bar(): HTMLElement {
  const element = root.querySelector<HTMLElement>('.recorder-bar');
  if (!element) throw new Error('bar not rendered');
  return element;
}

function button(text: string): HTMLButtonElement {
  const found = [...root.querySelectorAll('button')].find((candidate) => candidate.textContent?.trim() === text);
  if (!found) throw new Error(`no button ${text}`);
  return found;
}

function select(label: string): HTMLSelectElement {
  const found = root.querySelector<HTMLSelectElement>(`select[aria-label="${label}"]`);
  if (!found) throw new Error(`no list ${label}`);
  return found;
}

function choose(label: string, value: string) {
  act(() => {
    const list = select(label);
    list.value = value;
    list.dispatchEvent(new Event('change', { bubbles: true }));
  });
}

function click(element: Element) {
  act(() => {
    element.dispatchEvent(new MouseEvent('click', { bubbles: true }));
  });
}

function toastText(): string | null {
  return root.querySelector('.recorder-toast')?.textContent ?? null;
}

function badges(): string[] | null {
  const row = root.querySelector('.recorder-badges');
  return row ? [...row.querySelectorAll('.recorder-badge')].map((badge) => badge.textContent ?? '') : null;
}

function litBars(): number | null {
  const meter = root.querySelector('.recorder-meter');
  return meter ? meter.querySelectorAll('.recorder-meter__bar--lit').length : null;
}

describe('RecorderBar set-up', () => {
  it('reads the state, then lists sources in two groups and selects the primary display', async () => {
    const fake = await mount();
    expect(commands(fake)).toEqual([
      'recorder_state',
      'load_recorder_choices',
      'list_capture_sources',
      'list_audio_devices',
    ]);

    const groups = [...select('录制源').querySelectorAll('optgroup')].map((group) => ({
      label: group.label,
      options: [...group.querySelectorAll('option')].map((option) => option.textContent),
    }));
    expect(groups).toEqual([
      { label: '显示器', options: ['显示器 1（主屏） · 1920×1080', '显示器 2 · 2560×1440'] },
      { label: '窗口', options: ['显示器 1', `${LONG_TITLE.slice(0, 22)}…`] },
    ]);
    expect(select('录制源').value).toBe('display:1');
    expect(select('录制源').title).toBe('选择录制源');
  });

  it('holds one placeholder entry while loading and when nothing can be recorded', async () => {
    const listing = deferred<Sources>();
    await mount({ list_capture_sources: () => listing.promise });
    expect(select('录制源').disabled).toBe(true);
    expect(select('录制源').textContent).toBe('正在加载…');
    expect(button('开始录制').disabled).toBe(true);

    listing.resolve([]);
    await settle();
    expect(select('录制源').disabled).toBe(false);
    expect(select('录制源').textContent).toBe('无可用录制源');
    expect(button('开始录制').disabled).toBe(true);
  });

  it('starts with the chosen source, inputs and no area', async () => {
    const fake = await mount();
    choose('录制源', 'window:78');
    click(button('系统声音'));
    choose('麦克风', 'alsa_input.pci');
    click(button('开始录制'));
    await settle();

    expect(button('系统声音 · 关').getAttribute('aria-pressed')).toBe('false');
    expect(fake.calls.at(-1)).toEqual({
      cmd: 'start_recording',
      args: { sourceId: 'window:78', fps: 30, systemAudio: false, micDevice: 'alsa_input.pci', crop: null },
    });
  });

  it('takes a picked area on another display: the source follows and the crop goes with the start', async () => {
    const fake = await mount();
    emitEvent(fake, 'area://picked', { sourceId: 'display:2', x: 100, y: 50, width: 800, height: 600 });
    expect(select('录制源').value).toBe('display:2');
    expect(button('800×600').title).toBe('点击重新框选');

    click(button('开始录制'));
    await settle();
    expect(fake.calls.at(-1)).toEqual({
      cmd: 'start_recording',
      args: {
        sourceId: 'display:2',
        fps: 30,
        systemAudio: true,
        micDevice: null,
        crop: { x: 100, y: 50, width: 800, height: 600 },
      },
    });
  });

  it('picks an area with the bar hidden first, and drops it with × or by choosing another source', async () => {
    const fake = await mount();
    click(button('框选区域'));
    await settle();
    expect(commands(fake).slice(-2)).toEqual(['hide_recorder', 'pick_capture_area']);

    emitEvent(fake, 'area://picked', { sourceId: 'display:1', x: 0, y: 0, width: 640, height: 360 });
    click(button('640×360'));
    await settle();
    expect(commands(fake).slice(-2)).toEqual(['hide_recorder', 'pick_capture_area']);

    click(button('×'));
    await settle();
    expect(commands(fake).at(-1)).toBe('hide_area_frame');
    expect(button('框选区域').title).toBe('框选录制区域');

    emitEvent(fake, 'area://picked', { sourceId: 'display:1', x: 0, y: 0, width: 640, height: 360 });
    choose('录制源', 'display:1');
    expect(root.querySelector('.recorder-area')).not.toBeNull();
    choose('录制源', 'window:77');
    await settle();
    expect(root.querySelector('.recorder-area')).toBeNull();
    expect(commands(fake).at(-1)).toBe('hide_area_frame');
  });

  it('names the output device and the chosen microphone in the tooltips', async () => {
    await mount();
    expect(button('系统声音').title).toBe('系统声音（来自 Built-in Audio Analog Stereo）');
    expect([...select('麦克风').options].map((option) => option.textContent)).toEqual([
      '麦克风 · 关',
      'USB Microphone Pro S…',
      '内置麦克风',
    ]);
    expect(select('麦克风').title).toBe('选择麦克风');
    choose('麦克风', 'alsa_input.usb');
    expect(select('麦克风').title).toBe('麦克风：USB Microphone Pro Studio Edition');
  });

  it('keeps device failures out of the toast and says so when no output device is known', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await mount({
      list_audio_devices: () => {
        throw new Error('PulseAudio 不可用');
      },
    });
    expect(toastText()).toBeNull();
    expect(warn).toHaveBeenCalledWith('音频设备枚举失败', 'PulseAudio 不可用');
    expect(button('系统声音').title).toBe('系统声音（未检测到输出设备）');
    warn.mockRestore();
  });

  it('switches the camera, ignoring clicks while a switch is on its way, and shows a refusal', async () => {
    const showing = deferred<null>();
    const fake = await mount({ show_camera: () => showing.promise });
    click(button('摄像头 · 关'));
    click(button('摄像头 · 关'));
    expect(commands(fake).filter((cmd) => cmd === 'show_camera')).toHaveLength(1);
    showing.resolve(null);
    await settle();
    expect(button('摄像头').getAttribute('aria-pressed')).toBe('true');

    click(button('摄像头'));
    await settle();
    expect(commands(fake).at(-1)).toBe('hide_camera');
    expect(button('摄像头 · 关').title).toBe('摄像头画中画');
  });

  it('shows a refused camera in the toast and leaves it off', async () => {
    await mount({
      show_camera: () => {
        throw new Error('摄像头窗口不存在');
      },
    });
    click(button('摄像头 · 关'));
    await settle();
    expect(toastText()).toBe('摄像头窗口不存在点击关闭');
    expect(button('摄像头 · 关').getAttribute('aria-busy')).toBe('false');
  });

  it('refreshes state, sources and devices in turn when shown again, moving off what vanished', async () => {
    let sources = SOURCES;
    let microphones = MICROPHONES;
    const fake = await mount({
      list_capture_sources: () => sources,
      list_audio_devices: () => ({ microphones, outputDevice: null }),
    });
    choose('录制源', 'window:77');
    choose('麦克风', 'alsa_input.usb');

    sources = SOURCES.filter((source) => source.id !== 'window:77');
    microphones = MICROPHONES.slice(1);
    fake.calls.length = 0;
    emitEvent(fake, 'recorder://shown', null);
    await settle();

    expect(commands(fake)).toEqual(['recorder_state', 'list_capture_sources', 'list_audio_devices']);
    expect(select('录制源').value).toBe('display:1');
    expect(select('麦克风').value).toBe('');
  });

  it('offers the desktop picker again for a portal source, with the hint that Vornel is in the picture', async () => {
    const portal: Sources = [
      { id: 'display:1', kind: 'display', title: '桌面选择的画面（显示器或窗口）', width: 1280, height: 720,
        isPrimary: true, chosenByDesktop: true },
    ];
    const refusals = [new Error('无法清除屏幕共享的选择: 磁盘已满')];
    const fake = await mount({
      list_capture_sources: () => portal,
      choose_other_source: () => {
        const refusal = refusals.shift();
        if (refusal) throw refusal;
        return null;
      },
    });
    expect(select('录制源').title).toBe(DESKTOP_CHOICE_HINT);

    click(button('选择其他画面…'));
    await settle();
    expect(toastText()).toBe('无法清除屏幕共享的选择: 磁盘已满点击关闭');
    expect(button('选择其他画面…').disabled).toBe(false);

    click(button('选择其他画面…'));
    await settle();
    expect(commands(fake).filter((cmd) => cmd === 'choose_other_source')).toHaveLength(2);
    expect(button('开始时重新选择').disabled).toBe(true);

    // Shown again later, after that start: the choice can be dropped again.
    emitEvent(fake, 'recorder://shown', null);
    await settle();
    expect(button('选择其他画面…').disabled).toBe(false);
  });

  it('offers no other picker and no hint for sources it lists itself', async () => {
    await mount();
    expect(root.querySelector('.recorder-other-source')).toBeNull();
    expect(select('录制源').title).toBe('选择录制源');
  });

  it('shows a failed listing in the toast until clicked', async () => {
    await mount({
      list_capture_sources: () => {
        throw new Error('无法连接 X 服务器');
      },
    });
    expect(toastText()).toBe('无法连接 X 服务器点击关闭');
    click(root.querySelector('.recorder-toast button')!);
    expect(toastText()).toBeNull();
  });
});

describe('RecorderBar remembers', () => {
  const REMEMBERED: RecorderChoices = {
    source: { kind: 'window', id: 'window:78', area: null },
    systemAudio: false,
    microphone: { id: 'alsa_input.usb', name: 'USB Microphone Pro Studio Edition' },
    camera: true,
  };
  const remembering = (choices: RecorderChoices): CommandHandlers => ({ load_recorder_choices: () => choices });
  /** The choices of every save, in order. */
  const saves = (fake: FakeShell) =>
    fake.calls
      .filter((call) => call.cmd === 'save_recorder_choices')
      .map((call) => JSON.parse((call.args as { choices: string }).choices) as RecorderChoices);

  afterEach(() => {
    // Back to the page's own visibility.
    delete (document as { visibilityState?: string }).visibilityState;
  });

  it('starts with the last choices, the camera shown with the bar, and saves nothing for it', async () => {
    const fake = await mount(remembering(REMEMBERED));
    expect(select('录制源').value).toBe('window:78');
    expect(button('系统声音 · 关')).toBeTruthy();
    expect(select('麦克风').value).toBe('alsa_input.usb');
    expect(commands(fake)).toContain('show_camera');
    expect(button('摄像头').getAttribute('aria-pressed')).toBe('true');
    expect(saves(fake)).toEqual([]);

    click(button('开始录制'));
    await settle();
    expect(fake.calls.at(-1)?.args).toEqual({
      sourceId: 'window:78',
      fps: 30,
      systemAudio: false,
      micDevice: 'alsa_input.usb',
      crop: null,
    });
  });

  it('falls back quietly from a window and a microphone that have gone, and keeps the choice', async () => {
    const fake = await mount(
      remembering({ ...REMEMBERED, source: { kind: 'window', id: 'window:99', area: null }, microphone: { id: '9', name: '蓝牙耳机' } }),
    );
    expect(select('录制源').value).toBe('display:1');
    expect(select('麦克风').value).toBe('alsa_input.pci'); // the default one
    expect(toastText()).toBeNull();
    // Only a change by the user is remembered: the window may be back next time.
    expect(saves(fake)).toEqual([]);
  });

  it('brings back an area that still fits its display, and records it', async () => {
    const fake = await mount(
      remembering({ ...REMEMBERED, source: { kind: 'area', id: 'display:2', area: { x: 100, y: 50, width: 800, height: 600 } } }),
    );
    expect(select('录制源').value).toBe('display:2');
    expect(button('800×600')).toBeTruthy();
    click(button('开始录制'));
    await settle();
    expect(fake.calls.at(-1)?.args).toMatchObject({ sourceId: 'display:2', crop: { x: 100, y: 50, width: 800, height: 600 } });
  });

  it('starts from the defaults when the choices cannot be read', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await mount({
      load_recorder_choices: () => {
        throw new Error('内部错误');
      },
    });
    expect(select('录制源').value).toBe('display:1');
    expect(button('系统声音').getAttribute('aria-pressed')).toBe('true');
    expect(select('麦克风').value).toBe('');
    expect(button('摄像头 · 关')).toBeTruthy();
    expect(toastText()).toBeNull();
    expect(warn).toHaveBeenCalledWith('读取录制栏的上次选择失败', '内部错误');
    warn.mockRestore();
  });

  it('saves each change the user makes, as it is made', async () => {
    const fake = await mount();
    choose('录制源', 'window:77');
    click(button('系统声音'));
    choose('麦克风', 'alsa_input.pci');
    click(button('摄像头 · 关'));
    await settle();
    emitEvent(fake, 'area://picked', { sourceId: 'display:2', x: 0, y: 0, width: 640, height: 360 });
    click(button('×'));
    await settle();
    // Each save holds the whole of the choices: the one before with one change.
    const pci = { id: 'alsa_input.pci', name: '内置麦克风' };
    const changes: Partial<RecorderChoices>[] = [
      { source: { kind: 'window', id: 'window:77', area: null } },
      { systemAudio: false },
      { microphone: pci },
      { camera: true },
      { source: { kind: 'area', id: 'display:2', area: { x: 0, y: 0, width: 640, height: 360 } } },
      { source: { kind: 'display', id: 'display:2', area: null } },
    ];
    const expected = changes.reduce<RecorderChoices[]>(
      (list, change) => [...list, { ...(list.at(-1) ?? DEFAULT_CHOICES), ...change }],
      [],
    );
    expect(saves(fake)).toEqual(expected);
  });

  it('says once that the choices cannot be kept, and again only after a save that worked', async () => {
    let failing = true;
    await mount({
      save_recorder_choices: () => {
        if (failing) throw new Error('无法记住录制栏的选择: Is a directory (os error 21)');
        return null;
      },
    });
    click(button('系统声音'));
    await settle();
    expect(toastText()).toBe('无法记住录制栏的选择: Is a directory (os error 21)点击关闭');
    click(root.querySelector('.recorder-toast button')!);
    click(button('系统声音 · 关'));
    await settle();
    expect(toastText()).toBeNull();
    // The bar still does what was asked.
    expect(button('系统声音').getAttribute('aria-pressed')).toBe('true');

    failing = false;
    click(button('系统声音'));
    await settle();
    failing = true;
    click(button('系统声音 · 关'));
    await settle();
    expect(toastText()).toBe('无法记住录制栏的选择: Is a directory (os error 21)点击关闭');
  });

  it('shows the remembered camera when a hidden bar is shown, and again after the bar hid it', async () => {
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    const fake = await mount(remembering(REMEMBERED));
    expect(commands(fake)).not.toContain('show_camera');

    emitEvent(fake, 'recorder://shown', null);
    await settle();
    expect(commands(fake).filter((cmd) => cmd === 'show_camera')).toHaveLength(1);

    click(button('隐藏'));
    await settle();
    emitEvent(fake, 'camera://visibility', { visible: false });
    emitEvent(fake, 'recorder://shown', null);
    await settle();
    expect(commands(fake).filter((cmd) => cmd === 'show_camera')).toHaveLength(2);

    // Switched off by the user, it stays off.
    click(button('摄像头'));
    await settle();
    emitEvent(fake, 'recorder://shown', null);
    await settle();
    expect(commands(fake).filter((cmd) => cmd === 'show_camera')).toHaveLength(2);
    expect(saves(fake).at(-1)?.camera).toBe(false);
  });
});

describe('RecorderBar while recording', () => {
  it('shows the elapsed time and drives pause, resume, annotation and stop', async () => {
    const fake = await mount();
    emitEvent(fake, 'recorder://state', state('recording', 75.9));
    expect(root.querySelector('.recorder-timer')?.textContent).toBe('1:15');
    expect(root.querySelector('.recorder-dot--pulsing')).not.toBeNull();

    click(button('暂停'));
    emitEvent(fake, 'recorder://state', state('paused', 3725));
    expect(root.querySelector('.recorder-timer')?.textContent).toBe('1:02:05');
    expect(root.querySelector('.recorder-dot--pulsing')).toBeNull();

    click(button('继续'));
    click(button('标注'));
    click(button('停止'));
    await settle();
    expect(commands(fake).slice(-4)).toEqual(['pause_recording', 'resume_recording', 'start_annotation', 'stop_recording']);
    expect(button('停止').title).toBe('停止并保存');
    expect(button('标注').title).toBe('屏幕标注（墨迹会录进视频）');
  });

  it('says in the annotation tooltip when no compositor blends the overlay', async () => {
    const fake = await mount({}, { composited: false });
    emitEvent(fake, 'recorder://state', state('recording', 1));
    expect(button('标注').title).toBe('屏幕标注（墨迹会录进视频）：未检测到窗口合成器，标注层会以黑底盖住屏幕');
  });

  it('shows the level meter only while recording with a microphone', async () => {
    const fake = await mount();
    emitEvent(fake, 'recorder://state', state('recording', 1));
    emitEvent(fake, 'recorder://level', { level: 90 });
    expect(litBars()).toBeNull();

    emitEvent(fake, 'recorder://state', state('idle'));
    choose('麦克风', 'alsa_input.pci');
    emitEvent(fake, 'recorder://state', state('recording', 2));
    emitEvent(fake, 'recorder://level', { level: 60 });
    expect(litBars()).toBe(3);
    expect(root.querySelector('.recorder-meter')?.getAttribute('title')).toBe('麦克风输入电平');

    emitEvent(fake, 'recorder://state', state('paused', 3));
    expect(litBars()).toBeNull();
  });

  it('lists the inputs in use, and no row for an area alone', async () => {
    const fake = await mount();
    choose('麦克风', 'alsa_input.pci');
    emitEvent(fake, 'area://picked', { sourceId: 'display:1', x: 0, y: 0, width: 640, height: 360 });
    emitEvent(fake, 'camera://visibility', { visible: true });
    emitEvent(fake, 'recorder://state', state('recording'));
    expect(badges()).toEqual(['声', '麦', '摄', '框']);

    emitEvent(fake, 'recorder://state', state('idle'));
    click(button('系统声音'));
    choose('麦克风', '');
    emitEvent(fake, 'camera://visibility', { visible: false });
    emitEvent(fake, 'recorder://state', state('recording'));
    expect(badges()).toBeNull();
  });

  it('picks up a recording already running when the page starts', async () => {
    await mount({ recorder_state: () => ({ phase: 'recording', projectId: 'p1', elapsedSecs: 12.4, error: null }) });
    expect(root.querySelector('.recorder-timer')?.textContent).toBe('0:12');
  });

  it('keeps a state event that overtook the answer of recorder_state', async () => {
    const answer = deferred<CommandResult<'recorder_state'>>();
    const fake = await mount({ recorder_state: () => answer.promise });
    emitEvent(fake, 'recorder://state', state('recording', 3));
    answer.resolve({ phase: 'idle', projectId: null, elapsedSecs: 0, error: null });
    await settle();
    expect(root.querySelector('.recorder-timer')?.textContent).toBe('0:03');
  });

  it('shows the spinner while saving, and why saving failed once it did', async () => {
    const fake = await mount();
    emitEvent(fake, 'recorder://state', state('finalizing'));
    expect(bar().textContent).toBe('正在保存录制…');

    emitEvent(fake, 'recorder://state', state('failed', 0, '编码器错误: 编码线程异常终止'));
    expect(button('开始录制')).toBeTruthy();
    expect(toastText()).toBe('编码器错误: 编码线程异常终止点击关闭');
  });

  it.each([
    ['start', 'idle', '开始录制', 'start_recording', '录制状态错误: 当前状态（finalizing）不能开始录制'],
    ['stop', 'recording', '停止', 'stop_recording', '录制状态错误: 没有正在进行的录制'],
    ['annotation', 'recording', '标注', 'start_annotation', '标注窗口不存在'],
  ])('shows a refused %s in the toast as the system said it', async (_case, phase, label, cmd, message) => {
    const fake = await mount({
      [cmd]: () => {
        throw new Error(message);
      },
    });
    emitEvent(fake, 'recorder://state', state(phase));
    click(button(label));
    await settle();
    expect(toastText()).toBe(`${message}点击关闭`);
  });
});

describe('RecorderBar countdown', () => {
  const countdownText = () => root.querySelector('.recorder-countdown')?.textContent ?? null;
  const startCalls = (fake: FakeShell) => commands(fake).filter((cmd) => cmd === 'start_recording').length;
  const key = (name: string) =>
    act(() => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true }));
    });
  const later = async (ms: number) => {
    act(() => {
      vi.advanceTimersByTime(ms);
    });
    await act(async () => {
      await Promise.resolve();
    });
  };

  /** The bar with its count on, and time in the test's hands from then on. */
  const mountCounting = async () => {
    const fake = await mount({}, { countdown: true });
    vi.useFakeTimers();
    return fake;
  };

  afterEach(() => {
    vi.useRealTimers();
  });

  it('counts 3 · 2 · 1 and starts when the count ends, not before', async () => {
    const fake = await mountCounting();
    click(button('开始录制'));
    expect(countdownText()).toBe('3 · 2 · 1');
    expect(root.querySelector('.recorder-countdown__now')?.textContent).toBe('3');
    await later(1000);
    expect(root.querySelector('.recorder-countdown__now')?.textContent).toBe(' · 2');
    await later(1000);
    expect(startCalls(fake)).toBe(0);
    await later(1000);
    expect(startCalls(fake)).toBe(1);
    expect(countdownText()).toBeNull();
    await later(5000);
    expect(startCalls(fake)).toBe(1);
  });

  it.each([
    ['a click on the count', () => click(root.querySelector('.recorder-countdown')!)],
    ['a key', () => key('Enter')],
  ])('starts at once on %s, and only once', async (_case, skip) => {
    const fake = await mountCounting();
    click(button('开始录制'));
    key('Shift');
    expect(countdownText()).toBe('3 · 2 · 1');
    skip();
    await later(0);
    expect(startCalls(fake)).toBe(1);
    await later(5000);
    expect(startCalls(fake)).toBe(1);
  });

  it('is cancelled by Escape: the set-up controls are back and nothing starts', async () => {
    const fake = await mountCounting();
    click(button('开始录制'));
    await later(1000);
    key('Escape');
    expect(countdownText()).toBeNull();
    expect(button('开始录制').disabled).toBe(false);
    await later(5000);
    expect(startCalls(fake)).toBe(0);
  });

  it('ends when a recording starts another way', async () => {
    const fake = await mountCounting();
    click(button('开始录制'));
    emitEvent(fake, 'recorder://state', state('recording'));
    await later(5000);
    expect(startCalls(fake)).toBe(0);
    expect(countdownText()).toBeNull();
  });
});

describe('RecorderBar window', () => {
  it('drags the window from the bar but not from its controls or with another button', async () => {
    const fake = await mount();
    emitEvent(fake, 'area://picked', { sourceId: 'display:1', x: 0, y: 0, width: 640, height: 360 });
    const press = (target: Element, buttonIndex = 0) =>
      act(() => {
        target.dispatchEvent(new MouseEvent('mousedown', { button: buttonIndex, bubbles: true }));
      });

    press(bar());
    press(root.querySelector('.recorder-mark')!);
    press(button('开始录制'));
    press(select('录制源'));
    press(root.querySelector('.recorder-area')!);
    press(bar(), 2);
    expect(fake.windowOps).toEqual([{ op: 'startDragging' }, { op: 'startDragging' }]);
  });

  it('shows a failed drag in the toast', async () => {
    await mount();
    vi.mocked(startWindowDrag).mockImplementationOnce(() => {
      throw new Error('窗口不存在');
    });
    act(() => {
      bar().dispatchEvent(new MouseEvent('mousedown', { button: 0, bubbles: true }));
    });
    expect(toastText()).toBe('拖动失败: 窗口不存在点击关闭');
  });

  it('hides with its button or Escape while setting up; Escape leaves a recording and its saving alone', async () => {
    const fake = await mount();
    const escape = async () => {
      act(() => {
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      });
      await settle();
    };
    const windowCommands = () =>
      commands(fake).filter((cmd) => cmd === 'hide_recorder' || cmd.endsWith('_recording'));

    click(button('隐藏'));
    await settle();
    await escape();
    expect(windowCommands()).toEqual(['hide_recorder', 'hide_recorder']);

    for (const phase of ['recording', 'paused', 'finalizing']) {
      emitEvent(fake, 'recorder://state', state(phase, 3));
      await escape();
    }
    expect(windowCommands()).toEqual(['hide_recorder', 'hide_recorder']);
    expect(() => button('隐藏')).toThrow();

    emitEvent(fake, 'recorder://state', state('failed', 0, '保存失败'));
    await escape();
    expect(windowCommands()).toEqual(['hide_recorder', 'hide_recorder', 'hide_recorder']);
  });

  it('takes the camera preview away with it when hidden', async () => {
    const fake = await mount();
    click(button('摄像头 · 关'));
    await settle();
    click(button('隐藏'));
    await settle();
    expect(commands(fake).slice(-3)).toEqual(['show_camera', 'hide_camera', 'hide_recorder']);
  });

  it('suppresses the secondary-click menu', async () => {
    await mount();
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    bar().dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});
