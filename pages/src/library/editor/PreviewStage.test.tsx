import { createRef, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { EMPTY_KEYFRAME_CACHE } from '../../lib/scene/keyframeCache';
import { DEFAULT_LOOK } from '../../lib/scene/look';
import { mountPageRoot } from '../../testing/fakeShell';
import { PreviewStage } from './PreviewStage';
import { DEFAULT_POINTER_OPTIONS } from '../../lib/scene/pointer';

let root: HTMLElement;
mountPageRoot((element) => {
  root = element;
});

afterEach(() => {
  act(() => render(null, root));
});

function stageWithBubble(onBubbleMove: (position: { x: number; y: number }) => void) {
  act(() =>
    render(
      <PreviewStage
        screenUrl="http://127.0.0.1:1/s/p/screen.mp4"
        cameraUrl="http://127.0.0.1:1/s/p/camera.mp4"
        sourceWidth={1280}
        sourceHeight={720}
        look={DEFAULT_LOOK}
        segments={[]}
        keyframes={EMPTY_KEYFRAME_CACHE}
        pointerPath={null}
        pointer={DEFAULT_POINTER_OPTIONS}
        captions={null}
        videoRef={createRef()}
        spareRef={createRef()}
        withSpare={false}
        cameraRef={createRef()}
        onMetadata={() => {}}
        onCanPlay={() => {}}
        onTimeUpdate={() => {}}
        onPlayingChange={() => {}}
        onLoadError={() => {}}
        onBubbleMove={onBubbleMove}
      />,
      root,
    ),
  );
  const bounds = root.querySelector<HTMLElement>('.stage__bounds')!;
  bounds.getBoundingClientRect = () => ({ left: 100, top: 50, width: 960, height: 540 }) as DOMRect;
  const bubble = root.querySelector<HTMLElement>('.stage__bubble')!;
  bubble.setPointerCapture = () => {};
  return bubble;
}

function pointer(target: HTMLElement, type: string, clientX: number, clientY: number): PointerEvent {
  const event = new PointerEvent(type, { clientX, clientY, button: 0, bubbles: true, cancelable: true });
  act(() => {
    target.dispatchEvent(event);
  });
  return event;
}

describe('PreviewStage camera bubble', () => {
  it('takes the press for itself, so the drag never starts a text selection that a later press would drag away', () => {
    const bubble = stageWithBubble(() => {});
    expect(pointer(bubble, 'pointerdown', 900, 400).defaultPrevented).toBe(true);
  });

  it('follows the pointer over the stage and stops 5 % short of each edge', () => {
    const moved = vi.fn();
    const bubble = stageWithBubble(moved);
    pointer(bubble, 'pointerdown', 900, 400);
    for (const [clientX, clientY, expected] of [
      [340, 185, { x: 0.25, y: 0.25 }],
      [0, 0, { x: 0.05, y: 0.05 }],
      [5000, 5000, { x: 0.95, y: 0.95 }],
    ] as const) {
      pointer(bubble, 'pointermove', clientX, clientY);
      expect(moved).toHaveBeenLastCalledWith(expected);
    }
    pointer(bubble, 'pointerup', 5000, 5000);
    moved.mockClear();
    pointer(bubble, 'pointermove', 340, 185);
    expect(moved).not.toHaveBeenCalled();
  });
});
