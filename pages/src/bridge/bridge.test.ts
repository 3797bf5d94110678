import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { VornelShell } from './shell';
import { installFakeShell, removeFakeShell } from '../testing/fakeShell';
import {
  appMediaUrl,
  currentWindowLabel,
  errorText,
  invoke,
  listen,
  mediaUrl,
  startWindowDrag,
  startWindowResize,
} from './index';

afterEach(removeFakeShell);

describe('invoke', () => {
  it('posts the command with its arguments and parses the JSON reply', async () => {
    const { calls } = installFakeShell(async () => '{"projectId":"20240101-abc"}');
    const result = await invoke('start_recording', { sourceId: 'display:1', crop: null });
    expect(result).toEqual({ projectId: '20240101-abc' });
    expect(calls).toEqual([{ cmd: 'start_recording', args: { sourceId: 'display:1', crop: null } }]);
  });

  it.each([
    ['null', null],
    ['"/home/u/out.mp4"', '/home/u/out.mp4'],
    ['[1,2,3,4]', [1, 2, 3, 4]],
    ['true', true],
  ])('parses the reply %s', async (text, value) => {
    installFakeShell(async () => text);
    await expect(invoke('take_area_frame')).resolves.toEqual(value);
  });

  it('sends an empty argument object when none is given', async () => {
    const { calls } = installFakeShell(async () => '[]');
    await invoke('list_projects');
    expect(calls[0]).toEqual({ cmd: 'list_projects', args: {} });
  });

  it.each([
    ['an Error', new Error('项目不存在')],
    ['a bare text', '项目不存在'],
    ['an error-like object', { message: '项目不存在' }],
  ])('rejects with an Error carrying the system text when the bridge rejects with %s', async (_kind, reason) => {
    installFakeShell(() => Promise.reject(reason));
    const failure = invoke('delete_project', { id: 'x' });
    await expect(failure).rejects.toBeInstanceOf(Error);
    await expect(failure).rejects.toThrow(/^项目不存在$/);
  });

  it('rejects a reply that is not JSON text', async () => {
    installFakeShell(async () => '{broken');
    await expect(invoke('list_projects')).rejects.toThrow('命令 list_projects 的返回值无效');
    installFakeShell(async () => undefined);
    await expect(invoke('list_projects')).rejects.toThrow('命令 list_projects 的返回值无效');
  });

  it('rejects outside the shell', async () => {
    removeFakeShell();
    await expect(invoke('list_projects')).rejects.toThrow('不在 Vornel 窗口中运行');
  });
});

describe('errorText', () => {
  it.each([
    [new Error('标题不能为空'), '标题不能为空'],
    ['无法确定光标所在显示器', '无法确定光标所在显示器'],
    [{ message: 'x' }, 'x'],
    [42, '42'],
    [null, 'null'],
  ])('shows %o as %s', (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});

describe('listen', () => {
  let shell: VornelShell;
  beforeEach(() => {
    shell = installFakeShell(async () => 'null').shell;
  });

  it('delivers payloads of its event only, until unsubscribed', () => {
    const shown = vi.fn();
    const hidden = vi.fn();
    const stopShown = listen('area-frame://show', shown);
    listen('area-frame://hide', hidden);

    shell.emit('area-frame://show', { x: 1, y: 2, width: 3, height: 4 });
    expect(shown).toHaveBeenCalledWith({ x: 1, y: 2, width: 3, height: 4 });
    expect(hidden).not.toHaveBeenCalled();

    stopShown();
    shell.emit('area-frame://show', { x: 5, y: 6, width: 7, height: 8 });
    expect(shown).toHaveBeenCalledTimes(1);
    expect(shell.listeners.has('area-frame://show')).toBe(false);
    expect(shell.listeners.get('area-frame://hide')?.size).toBe(1);
  });

  it('keeps two subscriptions of the same handler independent', () => {
    const handler = vi.fn();
    const first = listen('recorder://level', handler);
    listen('recorder://level', handler);

    shell.emit('recorder://level', { level: 40 });
    expect(handler).toHaveBeenCalledTimes(2);

    first();
    shell.emit('recorder://level', { level: 50 });
    expect(handler).toHaveBeenCalledTimes(3);
  });

  it('is inert outside the shell', () => {
    removeFakeShell();
    const unsubscribe = listen('recorder://shown', vi.fn());
    expect(() => unsubscribe()).not.toThrow();
  });
});

describe('media URLs', () => {
  it('builds loopback URLs from the shell base, encoding each segment', () => {
    installFakeShell(async () => 'null');
    expect(mediaUrl('20240101-abc', 'screen.mp4')).toBe('http://127.0.0.1:41234/secret/20240101-abc/screen.mp4');
    expect(mediaUrl('a b', '../x?.mp4')).toBe('http://127.0.0.1:41234/secret/a%20b/..%2Fx%3F.mp4');
  });

  it('builds custom-scheme URLs for fetch', () => {
    expect(appMediaUrl('20240101-abc', 'cursor.json')).toBe('media://localhost/20240101-abc/cursor.json');
    expect(appMediaUrl('p', 'a/b')).toBe('media://localhost/p/a%2Fb');
  });
});

describe('window operations', () => {
  it('reports the window label and sends drag and resize requests', () => {
    const { windowOps } = installFakeShell(async () => 'null');
    expect(currentWindowLabel()).toBe('area-picker');
    startWindowDrag();
    startWindowResize('sw');
    expect(windowOps).toEqual([{ op: 'startDragging' }, { op: 'startResizing', edge: 'sw' }]);
  });

  it('does nothing outside the shell', () => {
    expect(currentWindowLabel()).toBeNull();
    expect(() => startWindowDrag()).not.toThrow();
  });
});
