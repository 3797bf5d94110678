import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it, vi } from 'vitest';
import {
  commandReplies,
  deferred,
  emitEvent,
  installFakeShell,
  mountPageRoot,
  settle,
  stubDialogs,
  type CommandHandlers,
  type FakeDialogs,
  type FakeShell,
  type FakeShellOptions,
} from '../testing/fakeShell';
import { LibraryPage } from './LibraryPage';
import type { ProjectSummary } from './projectTypes';

function project(index: number, overrides: Partial<ProjectSummary> = {}): ProjectSummary {
  return {
    id: `p${index}`,
    title: `演示 ${index}`,
    createdAt: `2024-03-0${index}T10:00:00`,
    durationSecs: 37.8,
    width: 1920,
    height: 1080,
    hasCursorTrack: true,
    hasAudio: false,
    hasCamera: false,
    ...overrides,
  };
}

const FIVE = [1, 2, 3, 4, 5].map((index) => project(index));
// list_projects, take_pending_open and take_tray_notice, made by every start.
const START_CALLS = 3;

let root: HTMLElement;
let dialogs: FakeDialogs;

mountPageRoot((element) => {
  root = element;
  dialogs = stubDialogs();
});

interface Mounted extends FakeShell {
  /** What list_projects answers from now on. */
  list: ProjectSummary[];
}

async function mount(
  initial: ProjectSummary[] = FIVE,
  overrides: CommandHandlers = {},
  options: FakeShellOptions = {},
): Promise<Mounted> {
  const mounted = { list: initial } as Mounted;
  const fake = installFakeShell(
    commandReplies({
      list_projects: () => mounted.list,
      take_pending_open: () => null,
      ...overrides,
    }),
    'library',
    options,
  );
  Object.assign(mounted, fake);
  act(() => render(<LibraryPage />, root));
  await settle();
  return mounted;
}

function commands(fake: FakeShell): string[] {
  return fake.calls.map((call) => call.cmd);
}

function countOf(fake: FakeShell, cmd: string): number {
  return commands(fake).filter((name) => name === cmd).length;
}

function buttons(scope: ParentNode = root): HTMLButtonElement[] {
  return [...scope.querySelectorAll('button')];
}

function button(text: string, scope: ParentNode = root): HTMLButtonElement {
  const found = buttons(scope).find((candidate) => candidate.textContent?.trim() === text);
  if (!found) throw new Error(`no button ${text}`);
  return found;
}

function thumbnailButton(title: string): HTMLButtonElement {
  const found = root.querySelector<HTMLButtonElement>(`button[aria-label="编辑 ${title}"]`);
  if (!found) throw new Error(`no thumbnail for ${title}`);
  return found;
}

function card(title: string): HTMLElement {
  const found = thumbnailButton(title).closest<HTMLElement>('.project-card');
  if (!found) throw new Error(`no card ${title}`);
  return found;
}

function cardTitles(): string[] {
  return [...root.querySelectorAll('.project-card__title')].map((title) => title.textContent ?? '');
}

function checkbox(title: string): HTMLInputElement {
  const found = root.querySelector<HTMLInputElement>(`input[aria-label="选择 ${title}"]`);
  if (!found) throw new Error(`no checkbox for ${title}`);
  return found;
}

function selectAll(): HTMLInputElement {
  const found = root.querySelector<HTMLInputElement>('.library-toolbar__all input');
  if (!found) throw new Error('no select-all box');
  return found;
}

function click(element: Element) {
  act(() => {
    element.dispatchEvent(new MouseEvent('click', { bubbles: true }));
  });
}

function secondaryClick(element: Element): MouseEvent {
  const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
  act(() => {
    element.dispatchEvent(event);
  });
  return event;
}

function text(selector: string): string | null {
  return root.querySelector(selector)?.textContent ?? null;
}

function noticeText(): string | null {
  return text('.library-notice');
}

describe('LibraryPage list', () => {
  it('asks for the list first and shows each recording with its picture, length and facts', async () => {
    const fake = await mount([
      project(5, { durationSecs: 3661.9, hasAudio: true }),
      project(4, { title: '一个很长的标题'.repeat(6), durationSecs: -2, createdAt: 'garbled' }),
    ]);
    expect(commands(fake)[0]).toBe('list_projects');

    const first = card('演示 5');
    const image = first.querySelector('img')!;
    expect(image.getAttribute('src')).toBe('http://127.0.0.1:41234/secret/p5/thumbnail.jpg');
    expect(image.getAttribute('loading')).toBe('lazy');
    expect(first.querySelector('.project-card__duration')?.textContent).toBe('1:01:01');
    expect(first.querySelector('.project-card__meta')?.textContent).toBe('2024-03-05 · 1920×1080 · 有声音');
    expect(first.querySelector('.project-card__thumb')?.getAttribute('aria-label')).toBe('编辑 演示 5');

    const long = root.querySelectorAll('.project-card')[1]!;
    expect(long.querySelector('.project-card__title')?.getAttribute('title')).toBe('一个很长的标题'.repeat(6));
    expect(long.querySelector('.project-card__duration')?.textContent).toBe('0:00');
    expect(long.querySelector('.project-card__meta')?.textContent).toBe('1920×1080');
    expect(text('.library-toolbar__count')).toBe('共 2 条录制');
  });

  it('shows the first screenful of a long library at once and every card soon after', async () => {
    const many = Array.from({ length: 300 }, (_, index) => project(index + 1, { id: `p${index + 1}` }));
    await mount(many);
    const shown = root.querySelectorAll('.project-card').length;
    expect(shown).toBeGreaterThanOrEqual(24);
    expect(shown).toBeLessThan(300);
    expect(text('.library-toolbar__count')).toBe('共 300 条录制');
    await vi.waitFor(() => expect(root.querySelectorAll('.project-card')).toHaveLength(300), { timeout: 15_000 });
    expect(cardTitles().at(-1)).toBe('演示 300');
  });

  it('shows the empty state with the shortcut as key caps', async () => {
    await mount([]);
    expect(text('.library-empty')).toBe(
      '还没有录制按 Alt+Shift+R 或点击「新建录制」开始。录制完成后，视频会自动保存在这里。',
    );
    expect([...root.querySelectorAll('.library-empty kbd')].map((key) => key.textContent)).toEqual(['Alt', 'Shift', 'R']);
    expect(button('批量选择').disabled).toBe(true);
    expect(text('.library-toolbar__count')).toBe('共 0 条录制');
  });

  it('hides a thumbnail that fails to load and tries it again with the next list', async () => {
    const fake = await mount([project(1)]);
    act(() => {
      card('演示 1').querySelector('img')!.dispatchEvent(new Event('error'));
    });
    expect(card('演示 1').querySelector('img')).toBeNull();

    emitEvent(fake, 'library://projects-changed', null);
    await settle();
    expect(card('演示 1').querySelector('img')).not.toBeNull();
  });

  it('reloads when project folders change, one request at a time and one more after a burst', async () => {
    const answers: ReturnType<typeof deferred<ProjectSummary[]>>[] = [];
    const fake = await mount(FIVE, {
      list_projects: () => {
        const answer = deferred<ProjectSummary[]>();
        answers.push(answer);
        return answer.promise;
      },
    });
    answers[0]!.resolve(FIVE);
    await settle();

    emitEvent(fake, 'library://projects-changed', null);
    emitEvent(fake, 'library://projects-changed', null);
    emitEvent(fake, 'library://projects-changed', null);
    expect(countOf(fake, 'list_projects')).toBe(2);

    answers[1]!.resolve(FIVE.slice(1));
    await settle();
    expect(countOf(fake, 'list_projects')).toBe(3);
    answers[2]!.resolve(FIVE.slice(2));
    await settle();
    expect(countOf(fake, 'list_projects')).toBe(3);
    expect(cardTitles()).toEqual(['演示 3', '演示 4', '演示 5']);
  });

  it('reloads after a recording is saved, and not on an idle that follows anything else', async () => {
    const fake = await mount();
    const phases = ['idle', 'recording', 'idle', 'finalizing', 'idle', 'idle'];
    const reloads: number[] = [];
    for (const phase of phases) {
      emitEvent(fake, 'recorder://state', { phase, projectId: null, elapsedSec: 0, error: null });
      await settle();
      reloads.push(countOf(fake, 'list_projects') - 1);
    }
    expect(reloads).toEqual([0, 0, 0, 0, 1, 1]);
  });

  it('keeps the list it has when a reload fails', async () => {
    let loads = 0;
    const fake = await mount(FIVE, {
      list_projects: () => {
        if (++loads > 1) throw new Error('无法读取项目目录');
        return FIVE;
      },
    });
    const warnings: unknown[][] = [];
    const original = console.warn;
    console.warn = (...args: unknown[]) => warnings.push(args);
    emitEvent(fake, 'library://projects-changed', null);
    await settle();
    console.warn = original;
    expect(cardTitles()).toHaveLength(5);
    expect(warnings).toEqual([['加载项目失败', '无法读取项目目录']]);
    expect(dialogs.alert).not.toHaveBeenCalled();
  });

  it('says why the library cannot be listed instead of showing it empty, until a load works', async () => {
    const folderError = '项目文件夹 /home/u/.local/share/app.vornel.Vornel/projects 不是文件夹，请把它移走或改名后重试';
    let broken = true;
    const original = console.warn;
    console.warn = () => {};
    const fake = await mount(FIVE, {
      list_projects: () => {
        if (broken) throw new Error(folderError);
        return FIVE;
      },
    });
    expect(root.querySelector('[role="alert"]')?.textContent).toBe(`无法加载媒体库：${folderError}`);
    expect(cardTitles()).toHaveLength(0);
    expect(root.textContent).not.toContain('还没有录制');
    broken = false;
    emitEvent(fake, 'library://projects-changed', null);
    await settle();
    console.warn = original;
    expect(root.querySelector('[role="alert"]')).toBeNull();
    expect(cardTitles()).toHaveLength(5);
  });

  it.each([
    ['新建录制', 'show_recorder', '录制窗口不存在', '打开录制栏失败：录制窗口不存在'],
    ['退出 Vornel', 'quit_app', '请从媒体库退出 Vornel', '退出失败：请从媒体库退出 Vornel'],
  ] as const)('%s calls %s, and says so when it cannot', async (label, command, refusal, alerted) => {
    const fake = await mount(FIVE, {
      [command]: () => {
        throw new Error(refusal);
      },
    });
    click(button(label));
    await settle();
    expect(commands(fake).at(-1)).toBe(command);
    expect(dialogs.alert).toHaveBeenCalledWith(alerted);
  });

  it('shows the tray notice it is given until dismissed, and nothing when there is none', async () => {
    const notice = () => root.querySelector('[role="note"]')?.querySelector('span')?.textContent ?? null;
    const given = await mount(FIVE, { take_tray_notice: () => '按 Alt+Shift+R 打开录制栏' });
    expect(countOf(given, 'take_tray_notice')).toBe(1);
    expect(notice()).toBe('按 Alt+Shift+R 打开录制栏');
    click(button('知道了'));
    expect(notice()).toBeNull();

    act(() => render(null, root));
    await mount(FIVE, {
      take_tray_notice: () => {
        throw new Error('boom');
      },
    });
    expect(notice()).toBeNull();
    act(() => render(null, root));
    await mount(FIVE, { take_tray_notice: () => null });
    expect(notice()).toBeNull();
  });

  it('drops its subscriptions when it goes away', async () => {
    const fake = await mount();
    act(() => render(null, root));
    expect(fake.shell.listeners.size).toBe(0);
  });
});

describe('LibraryPage batch selection', () => {
  it('counts the selection and shows the select-all box half-checked at 2 of 5, checked at 5 of 5', async () => {
    await mount();
    const batch = button('批量选择');
    click(batch);
    expect(batch.textContent).toBe('完成选择');
    expect(batch.getAttribute('aria-pressed')).toBe('true');
    expect(checkbox('演示 2').title).toBe('选择此录制');
    expect(button('删除所选').disabled).toBe(true);

    click(checkbox('演示 2'));
    click(checkbox('演示 4'));
    expect(selectAll().indeterminate).toBe(true);
    expect(selectAll().checked).toBe(false);
    expect(text('.library-toolbar__all')).toBe('全选');
    expect(text('.library-toolbar__count')).toBe('已选 2 条，共 5 条');
    expect(button('删除所选（2）').disabled).toBe(false);
    expect(checkbox('演示 2').title).toBe('取消选择此录制');
    expect(card('演示 2').classList.contains('project-card--selected')).toBe(true);

    click(selectAll());
    expect(selectAll().indeterminate).toBe(false);
    expect(selectAll().checked).toBe(true);
    expect(text('.library-toolbar__all')).toBe('取消全选');
    expect(text('.library-toolbar__count')).toBe('已选 5 条，共 5 条');

    click(selectAll());
    expect(text('.library-toolbar__count')).toBe('共 5 条录制');
  });

  it('empties the selection when batch mode ends', async () => {
    await mount();
    click(button('批量选择'));
    click(checkbox('演示 1'));
    click(button('完成选择'));
    expect(root.querySelector('.project-card__check')).toBeNull();
    click(button('批量选择'));
    expect(text('.library-toolbar__count')).toBe('共 5 条录制');
  });

  it('forgets selected projects that vanished from the list', async () => {
    const fake = await mount();
    click(button('批量选择'));
    click(checkbox('演示 1'));
    click(checkbox('演示 3'));
    fake.list = FIVE.filter((entry) => entry.id !== 'p3');
    emitEvent(fake, 'library://projects-changed', null);
    await settle();
    expect(text('.library-toolbar__count')).toBe('已选 1 条，共 4 条');
  });
});

describe('LibraryPage deleting', () => {
  it.each([
    ['a yes', true, true],
    ['a yes that arrives later', Promise.resolve(true), true],
    ['a no', false, false],
    ['a no that arrives later', Promise.resolve(false), false],
  ])('deletes one card after %s to the question', async (_case, answer, deletes) => {
    dialogs.confirm.mockReturnValue(answer as boolean);
    const fake = await mount();
    click(button('删除', card('演示 2')));
    await settle();
    expect(dialogs.confirm).toHaveBeenCalledWith('确定删除这条录制吗？删除后无法恢复。');
    expect(fake.calls.slice(START_CALLS).map((call) => [call.cmd, call.args])).toEqual(
      deletes ? [['delete_project', { id: 'p2' }], ['list_projects', {}]] : [],
    );
  });

  it('deletes the selected in list order, goes on past a failure, reloads once and alerts once', async () => {
    const fake = await mount(FIVE, {
      delete_project: ({ id }) => {
        if (id === 'p2') throw new Error('项目不存在');
        return null;
      },
    });
    fake.calls.length = 0;
    click(button('批量选择'));
    click(checkbox('演示 4'));
    click(checkbox('演示 1'));
    click(checkbox('演示 2'));
    fake.list = [project(2), project(3), project(5)];
    click(button('删除所选（3）'));
    await settle();

    expect(dialogs.confirm).toHaveBeenCalledWith('确定删除选中的 3 条录制吗？删除后无法恢复。');
    expect(fake.calls.map((call) => [call.cmd, call.args])).toEqual([
      ['delete_project', { id: 'p1' }],
      ['delete_project', { id: 'p2' }],
      ['delete_project', { id: 'p4' }],
      ['list_projects', {}],
    ]);
    expect(dialogs.alert).toHaveBeenCalledTimes(1);
    expect(dialogs.alert).toHaveBeenCalledWith('有 1 条录制删除失败：\n演示 2：项目不存在');
    expect(text('.library-toolbar__count')).toBe('已选 1 条，共 3 条');
  });

  it('locks the cards and the batch controls while deleting', async () => {
    const removal = deferred<null>();
    const fake = await mount(FIVE, { delete_project: () => removal.promise });
    click(button('批量选择'));
    click(checkbox('演示 1'));
    click(button('删除所选（1）'));
    await settle();

    expect(button('正在删除…').disabled).toBe(true);
    expect(button('完成选择').disabled).toBe(true);
    expect(selectAll().disabled).toBe(true);
    const locked = [
      ...root.querySelectorAll<HTMLButtonElement | HTMLInputElement>('.project-card button, .project-card input'),
    ];
    expect(locked.length).toBe(20);
    expect(locked.every((control) => control.disabled)).toBe(true);

    secondaryClick(card('演示 3'));
    await settle();
    expect(fake.menus).toHaveLength(0);

    fake.list = FIVE.slice(1);
    removal.resolve(null);
    await settle();
    expect(button('删除所选').disabled).toBe(true);
    expect(button('重命名', card('演示 3')).disabled).toBe(false);
  });
});

describe('LibraryPage renaming', () => {
  function startRename(title: string): HTMLInputElement {
    click(button('重命名', card(title)));
    const input = root.querySelector<HTMLInputElement>('.project-card__rename');
    if (!input) throw new Error('no title field');
    return input;
  }

  function type(input: HTMLInputElement, value: string) {
    act(() => {
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  }

  function key(input: HTMLInputElement, name: string) {
    act(() => {
      input.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));
    });
  }

  function blur(input: HTMLInputElement) {
    act(() => {
      input.dispatchEvent(new FocusEvent('blur'));
    });
  }

  it('opens a focused field with the title, and commits the trimmed text with Enter', async () => {
    const fake = await mount();
    fake.calls.length = 0;
    const input = startRename('演示 3');
    expect(input.value).toBe('演示 3');
    expect(document.activeElement).toBe(input);

    type(input, '  产品演示  ');
    fake.list = FIVE.map((entry) => (entry.id === 'p3' ? { ...entry, title: '产品演示' } : entry));
    key(input, 'Enter');
    blur(input);
    await settle();

    expect(fake.calls.map((call) => [call.cmd, call.args])).toEqual([
      ['rename_project', { id: 'p3', title: '产品演示' }],
      ['list_projects', {}],
    ]);
    expect(root.querySelector('.project-card__rename')).toBeNull();
    expect(cardTitles()[2]).toBe('产品演示');
  });

  it.each([
    ['spaces committed with Enter', '   ', (input: HTMLInputElement) => key(input, 'Enter')],
    ['a change cancelled with Escape', '新标题', (input: HTMLInputElement) => key(input, 'Escape')],
    ['spaces committed by leaving the field', '  ', blur],
  ])('leaves the title and makes no call for %s', async (_case, value, finish) => {
    const fake = await mount();
    fake.calls.length = 0;
    const input = startRename('演示 1');
    type(input, value);
    finish(input);
    blur(input);
    await settle();
    expect(fake.calls).toEqual([]);
    expect(root.querySelector('.project-card__rename')).toBeNull();
    expect(cardTitles()[0]).toBe('演示 1');
  });

  it('commits when the field is left', async () => {
    const fake = await mount();
    const input = startRename('演示 2');
    type(input, '新的标题');
    blur(input);
    await settle();
    expect(fake.calls.find((call) => call.cmd === 'rename_project')?.args).toEqual({ id: 'p2', title: '新的标题' });
  });

  it('alerts a refused rename and closes the field', async () => {
    await mount(FIVE, {
      rename_project: () => {
        throw new Error('标题过长');
      },
    });
    const input = startRename('演示 2');
    type(input, 'x'.repeat(300));
    key(input, 'Enter');
    await settle();
    expect(dialogs.alert).toHaveBeenCalledWith('重命名失败：标题过长');
    expect(root.querySelector('.project-card__rename')).toBeNull();
  });
});

describe('LibraryPage video menu', () => {
  const menuItems = [
    { id: 'library-save-video', label: '另存为…' },
    { id: 'library-reveal-video', label: '视频文件路径' },
  ];

  it('opens on a secondary click on a card but not on its checkbox', async () => {
    const fake = await mount();
    click(button('批量选择'));
    const onCheckbox = secondaryClick(checkbox('演示 2'));
    await settle();
    expect(onCheckbox.defaultPrevented).toBe(true);
    expect(fake.menus).toEqual([]);

    const onCard = secondaryClick(card('演示 2').querySelector('.project-card__meta')!);
    await settle();
    expect(onCard.defaultPrevented).toBe(true);
    expect(fake.menus).toEqual([menuItems]);
  });

  it('saves a copy of the video, with notices and the cards locked meanwhile', async () => {
    const saving = deferred<string | null>();
    const fake = await mount(FIVE, { save_project_video_as: () => saving.promise }, {
      menu: async () => '"library-save-video"',
    });
    secondaryClick(card('演示 4'));
    await settle();
    expect(fake.calls.at(-1)).toEqual({ cmd: 'save_project_video_as', args: { id: 'p4' } });
    expect(noticeText()).toBe('正在另存为原视频…');
    expect(thumbnailButton('演示 1').disabled).toBe(true);
    expect(button('批量选择').disabled).toBe(true);

    secondaryClick(card('演示 1'));
    await settle();
    expect(fake.menus).toHaveLength(1);

    saving.resolve('/home/u/视频/演示 4.mp4');
    await settle();
    expect(noticeText()).toBe('已另存为：/home/u/视频/演示 4.mp4');
    expect(button('删除', card('演示 1')).disabled).toBe(false);
  });

  it('clears the notice when the save dialog is cancelled, and after revealing the file', async () => {
    let choice = '"library-save-video"';
    const fake = await mount(FIVE, { save_project_video_as: () => null }, { menu: async () => choice });
    secondaryClick(card('演示 1'));
    await settle();
    expect(noticeText()).toBeNull();

    choice = '"library-reveal-video"';
    secondaryClick(card('演示 1'));
    await settle();
    expect(fake.calls.at(-1)).toEqual({ cmd: 'reveal_project_video', args: { id: 'p1' } });
    expect(noticeText()).toBeNull();
  });

  it('does nothing when the menu closes without a choice', async () => {
    const fake = await mount();
    fake.calls.length = 0;
    secondaryClick(card('演示 1'));
    await settle();
    expect(fake.calls).toEqual([]);
    expect(dialogs.alert).not.toHaveBeenCalled();
  });

  it.each([
    ['a failed save', '"library-save-video"', { save_project_video_as: '目标磁盘已满' }, '另存为失败：目标磁盘已满'],
    ['a failed reveal', '"library-reveal-video"', { reveal_project_video: '视频文件不存在' }, '打开视频文件路径失败：视频文件不存在'],
  ])('alerts %s and clears the notice', async (_case, choice, failures, message) => {
    const handlers = Object.fromEntries(
      Object.entries(failures).map(([cmd, error]) => [
        cmd,
        () => {
          throw new Error(error);
        },
      ]),
    );
    await mount(FIVE, handlers, { menu: async () => choice });
    secondaryClick(card('演示 1'));
    await settle();
    expect(dialogs.alert).toHaveBeenCalledWith(message);
    expect(noticeText()).toBeNull();
  });

  it('alerts when the menu cannot be shown, and tries again next time', async () => {
    let attempt = 0;
    const fake = await mount(FIVE, {}, {
      menu: () => (++attempt === 1 ? Promise.reject('无法创建菜单') : Promise.resolve('null')),
    });
    secondaryClick(card('演示 1'));
    await settle();
    expect(dialogs.alert).toHaveBeenCalledWith('打开视频菜单失败：无法创建菜单');
    secondaryClick(card('演示 1'));
    await settle();
    expect(fake.menus).toHaveLength(2);
  });
});

describe('LibraryPage opening a project', () => {
  function editorTitle(): string | null {
    return text('.editor__title');
  }

  it('opens a card in place of the grid and comes back to the grid as it was', async () => {
    await mount();
    click(button('批量选择'));
    click(checkbox('演示 2'));
    click(thumbnailButton('演示 3'));

    expect(editorTitle()).toBe('演示 3');
    expect(root.querySelector('video')?.getAttribute('src')).toBe('http://127.0.0.1:41234/secret/p3/screen.mp4');
    expect(root.querySelector<HTMLElement>('.library')?.hidden).toBe(true);

    click(button('← 媒体库'));
    expect(root.querySelector('.editor')).toBeNull();
    expect(root.querySelector<HTMLElement>('.library')?.hidden).toBe(false);
    expect(text('.library-toolbar__count')).toBe('已选 1 条，共 5 条');
  });

  it('opens a listed project at once when the system asks', async () => {
    const fake = await mount();
    emitEvent(fake, 'library://open-project', 'p4');
    expect(editorTitle()).toBe('演示 4');
    expect(countOf(fake, 'list_projects')).toBe(1);
  });

  it('opens a project not yet listed right after the reload that brings it in', async () => {
    const fake = await mount();
    emitEvent(fake, 'library://open-project', 'p9');
    await settle();
    expect(countOf(fake, 'list_projects')).toBe(2);
    expect(editorTitle()).toBeNull();

    fake.list = [project(9, { title: '刚录好的' }), ...FIVE];
    emitEvent(fake, 'recorder://state', { phase: 'finalizing', projectId: null, elapsedSec: 0, error: null });
    emitEvent(fake, 'recorder://state', { phase: 'idle', projectId: null, elapsedSec: 0, error: null });
    await settle();
    expect(editorTitle()).toBe('刚录好的');
  });

  it('opens the project waiting at start once a list holds it', async () => {
    // The first list was made before the recording that is waiting to be opened.
    let loads = 0;
    const fake = await mount(FIVE, {
      list_projects: () => (++loads === 1 ? FIVE : [project(7, { title: '快捷键录制' }), ...FIVE]),
      take_pending_open: () => 'p7',
    });
    expect(commands(fake).slice(0, 2)).toEqual(['list_projects', 'take_pending_open']);
    expect(editorTitle()).toBe('快捷键录制');
  });

  it('ignores a failed look-up of the waiting project', async () => {
    await mount(FIVE, {
      take_pending_open: () => {
        throw new Error('内部错误');
      },
    });
    expect(editorTitle()).toBeNull();
    expect(dialogs.alert).not.toHaveBeenCalled();
    expect(cardTitles()).toHaveLength(5);
  });
});
