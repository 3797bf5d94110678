import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import type { BridgeCall } from '../bridge/shell';
import { installFakeShell, mountPageRoot, setDevicePixelRatio } from '../testing/fakeShell';
import { AreaPicker } from './AreaPicker';

let root: HTMLElement;

function overlay(): HTMLElement {
  const element = root.querySelector<HTMLElement>('.area-picker');
  if (!element) throw new Error('picker not rendered');
  return element;
}

function pointer(type: string, x: number, y: number) {
  act(() => {
    overlay().dispatchEvent(new PointerEvent(type, { button: 0, clientX: x, clientY: y, pointerId: 1, bubbles: true }));
  });
}

function drag(from: [number, number], to: [number, number]) {
  pointer('pointerdown', ...from);
  pointer('pointermove', (from[0] + to[0]) / 2, (from[1] + to[1]) / 2);
  pointer('pointermove', ...to);
  pointer('pointerup', ...to);
}

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

function hintText(): string | null {
  return root.querySelector('.area-picker__hint')?.textContent ?? null;
}

mountPageRoot((element) => {
  root = element;
});

function mount(reply: (call: BridgeCall) => Promise<unknown> = async () => 'null') {
  const fake = installFakeShell(reply);
  act(() => render(<AreaPicker />, root));
  return fake;
}

describe('AreaPicker', () => {
  it('shows the hint until a drag starts, then the box with its size label', () => {
    mount();
    expect(hintText()).toBe('拖拽选择录制区域 · Esc 取消');
    pointer('pointerdown', 100, 50);
    pointer('pointermove', 340.4, 170.6);
    expect(hintText()).toBeNull();
    expect(root.querySelector('.area-picker__size')?.textContent).toBe('240 × 121');
  });

  it.each([
    ['a click', [40, 40], [40, 40]],
    ['a 9 px wide drag', [40, 40], [49, 200]],
  ] as const)('sends nothing for %s and stays open', async (_case, from, to) => {
    const { calls } = mount();
    drag([...from], [...to]);
    await settle();
    expect(calls).toEqual([]);
    expect(hintText()).toBe('拖拽选择录制区域 · Esc 取消');
  });

  it('sends the area in physical pixels on a ratio-2 display', async () => {
    setDevicePixelRatio(2);
    const { calls } = mount();
    drag([500, 350], [100, 50]);
    await settle();
    expect(calls).toEqual([{ cmd: 'complete_area_pick', args: { x: 200, y: 100, width: 800, height: 600 } }]);
  });

  it('shows the refusal and lets the user try again', async () => {
    const { calls } = mount(() => Promise.reject(new Error('无法确定光标所在显示器')));
    drag([10, 10], [300, 200]);
    await settle();
    expect(hintText()).toBe('无法确定光标所在显示器');

    drag([20, 20], [320, 220]);
    await settle();
    expect(calls.map((call) => call.cmd)).toEqual(['complete_area_pick', 'complete_area_pick']);
  });

  it('cancels on Escape, also in the middle of a drag', async () => {
    const { calls } = mount();
    pointer('pointerdown', 10, 10);
    pointer('pointermove', 200, 200);
    act(() => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    });
    pointer('pointerup', 200, 200);
    await settle();
    expect(calls).toEqual([{ cmd: 'cancel_area_pick', args: {} }]);
    expect(root.querySelector('.area-picker__box')).toBeNull();
  });
});
