import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it, vi } from 'vitest';
import { installFakeShell, mountPageRoot, removeFakeShell, setDevicePixelRatio } from '../testing/fakeShell';
import { FrameOverlay } from './FrameOverlay';

let root: HTMLElement;

mountPageRoot((element) => {
  root = element;
});

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

function sizeLabel(): string | null {
  return root.querySelector('.area-frame__size')?.textContent ?? null;
}

function boxStyle() {
  const box = root.querySelector<HTMLElement>('.area-frame__box');
  return box && { left: box.style.left, top: box.style.top, width: box.style.width, height: box.style.height };
}

async function mount(takeReply: () => Promise<unknown>) {
  const fake = installFakeShell((call) => (call.cmd === 'take_area_frame' ? takeReply() : Promise.resolve('null')), 'area-frame');
  act(() => render(<FrameOverlay />, root));
  await settle();
  return fake;
}

describe('FrameOverlay', () => {
  it('shows the rectangle waiting at load, in page pixels', async () => {
    setDevicePixelRatio(2);
    const { calls } = await mount(async () => '[201,101,801,600]');
    expect(calls).toEqual([{ cmd: 'take_area_frame', args: {} }]);
    expect(boxStyle()).toEqual({ left: '100.5px', top: '50.5px', width: '400.5px', height: '300px' });
    expect(sizeLabel()).toBe('400.5 × 300');
    expect(root.querySelectorAll('.area-frame__dim')).toHaveLength(4);
  });

  it('draws nothing without a rectangle, then follows show and hide events', async () => {
    const { shell } = await mount(async () => 'null');
    expect(root.innerHTML).toBe('');

    act(() => shell.emit('area-frame://show', { x: 10, y: 20, width: 300, height: 200 }));
    expect(sizeLabel()).toBe('300 × 200');

    act(() => shell.emit('area-frame://hide', null));
    expect(root.innerHTML).toBe('');
  });

  it('drops the load-time answer when an event arrived first', async () => {
    let answerTake: (text: string) => void = () => {};
    const { shell } = await mount(() => new Promise((resolve) => (answerTake = resolve)));

    act(() => shell.emit('area-frame://show', { x: 0, y: 0, width: 640, height: 360 }));
    answerTake('[5,5,50,50]');
    await settle();
    expect(sizeLabel()).toBe('640 × 360');
  });

  it('stays empty and logs when the shell is absent', async () => {
    removeFakeShell();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    act(() => render(<FrameOverlay />, root));
    await settle();
    expect(root.innerHTML).toBe('');
    expect(warn).toHaveBeenCalledWith('take_area_frame 失败', '不在 Vornel 窗口中运行');
    warn.mockRestore();
  });
});
