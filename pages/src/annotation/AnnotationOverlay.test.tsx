import { render } from 'preact';
import { act } from 'preact/test-utils';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  commandReplies,
  emitEvent,
  installFakeShell,
  mountPageRoot,
  setDevicePixelRatio,
  settle,
  type FakeShell,
} from '../testing/fakeShell';
import { AnnotationOverlay } from './AnnotationOverlay';

// What the overlay drew on its surface: one entry per stroked path.
interface DrawnPath {
  alpha: number;
  color: string;
  lineWidth: number;
  points: [number, number][];
}

let root: HTMLElement;
let drawn: DrawnPath[];

mountPageRoot((element) => {
  root = element;
});

beforeEach(() => {
  drawn = [];
  let path: [number, number][] = [];
  const context = {
    globalAlpha: 1,
    strokeStyle: '',
    lineWidth: 1,
    lineCap: '',
    lineJoin: '',
    clearRect: () => {
      drawn = [];
    },
    beginPath: () => {
      path = [];
    },
    moveTo: (x: number, y: number) => path.push([x, y]),
    lineTo: (x: number, y: number) => path.push([x, y]),
    stroke() {
      drawn.push({ alpha: this.globalAlpha, color: this.strokeStyle, lineWidth: this.lineWidth, points: path });
    },
  };
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(context as unknown as CanvasRenderingContext2D);
  setWindowSize(1000, 500);
});

function setWindowSize(width: number, height: number) {
  Object.defineProperty(window, 'innerWidth', { value: width, configurable: true });
  Object.defineProperty(window, 'innerHeight', { value: height, configurable: true });
}

async function mount(): Promise<FakeShell> {
  const fake = installFakeShell(commandReplies({}), 'annotation');
  act(() => render(<AnnotationOverlay />, root));
  await settle();
  return fake;
}

function commands(fake: FakeShell): string[] {
  return fake.calls.map((call) => call.cmd);
}

function button(title: string): HTMLButtonElement {
  const found = root.querySelector<HTMLButtonElement>(`button[title="${title}"]`);
  if (!found) throw new Error(`no button ${title}`);
  return found;
}

function click(element: Element) {
  act(() => {
    element.dispatchEvent(new MouseEvent('click', { bubbles: true }));
  });
}

function pointer(type: string, x: number, y: number, buttons = 1) {
  const input = root.querySelector('.annotation-input');
  if (!input) throw new Error('no input layer');
  act(() => {
    input.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0, buttons, pointerId: 1 }));
  });
}

/** One move to the last of `places`, the webview having folded the others into it. */
function foldedMove(...places: [number, number][]) {
  const input = root.querySelector('.annotation-input');
  if (!input) throw new Error('no input layer');
  const event = (x: number, y: number) =>
    new PointerEvent('pointermove', { bubbles: true, clientX: x, clientY: y, button: 0, buttons: 1, pointerId: 1 });
  const [x, y] = places[places.length - 1]!;
  const move = event(x, y);
  Object.defineProperty(move, 'getCoalescedEvents', { value: () => places.map(([px, py]) => event(px, py)) });
  act(() => {
    input.dispatchEvent(move);
  });
}

/** A press, moves through the points and a release. */
function drag(first: [number, number], ...rest: [number, number][]) {
  pointer('pointerdown', ...first);
  for (const p of rest) pointer('pointermove', ...p);
  const [x, y] = rest.length > 0 ? rest[rest.length - 1]! : first;
  pointer('pointerup', x, y, 0);
}

function key(init: KeyboardEventInit) {
  act(() => {
    window.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, ...init }));
  });
}

describe('the annotation overlay', () => {
  it('draws pen and highlighter strokes with their colour, opacity and width', async () => {
    await mount();
    drag([100, 100], [300, 100], [300, 300]);
    click(button('荧光笔'));
    click(root.querySelector('button[data-color="#4f9cf9"]')!);
    click(button('粗细 粗'));
    drag([200, 50], [200, 400]);
    expect(drawn).toEqual([
      { alpha: 1, color: '#ff5459', lineWidth: (6 * 500 * 2) / 1080, points: [[100, 100], [300, 100], [300, 300]] },
      { alpha: 0.35, color: '#4f9cf9', lineWidth: (12 * 500 * 2) / 1080, points: [[200, 50], [200, 400]] },
    ]);
    expect(root.querySelector('.annotation-color--current')?.getAttribute('data-color')).toBe('#4f9cf9');
  });

  it('keeps a click as an undrawn stroke that undo takes', async () => {
    await mount();
    expect(button('撤销 (Ctrl+Z)').disabled).toBe(true);
    expect(button('清空').disabled).toBe(true);
    drag([100, 100]);
    expect(drawn).toEqual([]);
    expect(button('撤销 (Ctrl+Z)').disabled).toBe(false);
    click(button('撤销 (Ctrl+Z)'));
    expect(button('撤销 (Ctrl+Z)').disabled).toBe(true);
  });

  it('undoes with Ctrl+Z and Cmd+Z, and clears everything', async () => {
    await mount();
    drag([10, 10], [20, 20]);
    drag([30, 30], [40, 40]);
    drag([50, 50], [60, 60]);
    key({ key: 'z', ctrlKey: true });
    expect(drawn.map((p) => p.points[0])).toEqual([[10, 10], [30, 30]]);
    key({ key: 'Z', metaKey: true });
    expect(drawn.map((p) => p.points[0])).toEqual([[10, 10]]);
    key({ key: 'z' });
    expect(drawn).toHaveLength(1);
    drag([70, 70], [80, 80]);
    click(button('清空'));
    expect(drawn).toEqual([]);
    expect(button('清空').disabled).toBe(true);
  });

  it('erases the topmost stroke per press, and wipes on while dragged', async () => {
    await mount();
    drag([100, 250], [500, 250]); // red, lowest
    click(root.querySelector('button[data-color="#38d996"]')!);
    drag([500, 100], [500, 250], [500, 400]); // green, over the red one's end
    drag([800, 100], [800, 200]); // green, apart
    click(button('橡皮'));
    drag([501, 250]);
    expect(drawn.map((p) => p.points[0])).toEqual([[100, 250], [800, 100]]);
    // A drag wipes what it passes, one stroke per step.
    drag([100, 252], [600, 400], [800, 198]);
    expect(drawn).toEqual([]);
  });

  it('erases by the lines drawn, when the moves a busy webview delivered skip the crossing', async () => {
    await mount();
    // Points every 200 px: none near (500, 250), where the two cross.
    drag([100, 250], [300, 250], [700, 250]); // red
    click(button('荧光笔'));
    drag([500, 50], [500, 150], [500, 400]); // highlighter over it
    click(button('橡皮'));
    drag([500, 250]);
    expect(drawn.map((p) => p.alpha)).toEqual([1]);
    // A drag whose delivered places lie on either side of the line, far from it, wipes it.
    drag([250, 200], [260, 300]);
    expect(drawn).toEqual([]);
  });

  it('follows the places a busy webview folded into one move, with the pen and the eraser', async () => {
    await mount();
    pointer('pointerdown', 100, 250);
    foldedMove([300, 200], [500, 300], [700, 250]);
    pointer('pointerup', 700, 250, 0);
    expect(drawn.map((p) => p.points)).toEqual([[[100, 250], [300, 200], [500, 300], [700, 250]]]);
    // Only the fold's middle comes near the line.
    click(button('橡皮'));
    pointer('pointerdown', 150, 100);
    foldedMove([200, 222], [250, 100]);
    pointer('pointerup', 250, 100, 0);
    expect(drawn).toEqual([]);
  });

  it('keeps the strokes in their places and redraws them on a resize, at the pixel ratio', async () => {
    await mount();
    drag([100, 100], [500, 250]);
    setDevicePixelRatio(2);
    setWindowSize(2000, 800);
    act(() => {
      window.dispatchEvent(new Event('resize'));
    });
    const canvas = root.querySelector('canvas')!;
    expect([canvas.width, canvas.height]).toEqual([4000, 1600]);
    expect(drawn).toEqual([
      expect.objectContaining({ points: [[400, 320], [2000, 800]], lineWidth: (6 * 1600 * 2) / 1080 }),
    ]);
  });

  it.each([
    ['Escape', () => key({ key: 'Escape' })],
    ['完成', () => click(button('完成 (Esc)'))],
    ['the end of the recording', (fake: FakeShell) => emitEvent(fake, 'recorder://state', { phase: 'finalizing', projectId: 'p', elapsedSec: 3, error: null })],
  ])('closes through stop_annotation on %s and forgets its ink', async (_, close) => {
    const fake = await mount();
    emitEvent(fake, 'recorder://state', { phase: 'recording', projectId: 'p', elapsedSec: 3, error: null });
    expect(commands(fake)).toEqual([]);
    drag([10, 10], [20, 20]);
    close(fake);
    await settle();
    expect(commands(fake)).toEqual(['stop_annotation']);
    expect(drawn).toEqual([]);
    expect(button('撤销 (Ctrl+Z)').disabled).toBe(true);
  });
});
