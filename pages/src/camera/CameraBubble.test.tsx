import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it, vi } from 'vitest';
import type { ClipClock } from '../lib/media/clipClock';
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
import { CameraBubble } from './CameraBubble';
import { CameraController, SAVE_FAILED_TEXT, type CameraDeps } from './cameraController';
import type { ClipEncoderHooks } from './clipEncoder';

let root: HTMLElement;
mountPageRoot((element) => {
  root = element;
});

interface Camera {
  fake: FakeShell;
  controller: CameraController;
  tracksStopped: () => number;
  encoders: { hooks: ClipEncoderHooks; clock: ClipClock; stop: ReturnType<typeof vi.fn> }[];
}

const PROJECT = 'p1';

async function mountCamera(handlers: CommandHandlers = {}, deps: Partial<CameraDeps> = {}): Promise<Camera> {
  const fake = installFakeShell(
    commandReplies({
      recorder_state: () => ({ phase: 'idle', projectId: null, elapsedSecs: 0, error: null }),
      finish_camera_file: () => true,
      ...handlers,
    }),
    'camera',
  );
  let stopped = 0;
  const stream = new MediaStream();
  Object.defineProperty(stream, 'getTracks', { value: () => [{ stop: () => (stopped += 1) }] });
  const encoders: Camera['encoders'] = [];
  const controller = new CameraController({
    openStream: async () => stream,
    startEncoder: async (_video, clock, hooks) => {
      const stop = vi.fn(async () => {});
      encoders.push({ hooks, clock, stop });
      return { stop };
    },
    now: () => 0,
    initiallyVisible: () => false,
    ...deps,
  });
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
  act(() => render(<CameraBubble controller={controller} />, root));
  await settle();
  return { fake, controller, tracksStopped: () => stopped, encoders };
}

function recorderState(fake: FakeShell, phase: string, projectId: string | null = PROJECT) {
  emitEvent(fake, 'recorder://state', { phase, projectId, elapsedSec: 1, error: null });
}

const status = () => root.querySelector('.camera-bubble__status')?.textContent;
const error = () => root.querySelector('.camera-bubble__error')?.textContent ?? null;
const sent = (fake: FakeShell, cmd?: string): Record<string, unknown>[] =>
  fake.calls.filter((call) => cmd === undefined || call.cmd === cmd).map((call) => ({ cmd: call.cmd, ...call.args }));

async function showing(camera: Camera) {
  emitEvent(camera.fake, 'camera://visibility', { visible: true });
  await settle();
}

describe('CameraBubble', () => {
  it('opens the camera only when shown and lets it go when hidden', async () => {
    const camera = await mountCamera();
    expect(status()).toBe('启动中… · 拖动');
    await showing(camera);
    expect(status()).toBe('预览中 · 拖动');
    expect(root.querySelector('.camera-bubble__dot')).toBeNull();

    emitEvent(camera.fake, 'camera://visibility', { visible: false });
    expect(camera.tracksStopped()).toBe(1);
    expect(root.querySelector('video')?.srcObject ?? null).toBeNull();
  });

  it('opens the camera at load when its window was shown before the page listened', async () => {
    await mountCamera({}, { initiallyVisible: () => true });
    expect(status()).toBe('预览中 · 拖动');
  });

  it('says so when there is no camera, and the recording goes on without a clip', async () => {
    const camera = await mountCamera({}, { openStream: () => Promise.reject(new DOMException('none', 'NotFoundError')) });
    await showing(camera);
    expect(status()).toBe('摄像头不可用 · 拖动');
    expect(error()).toBe('摄像头不可用');
    recorderState(camera.fake, 'recording');
    await settle();
    expect(sent(camera.fake, 'begin_camera_file')).toEqual([]);
  });

  it('records one clip through a pause, its pieces in order, and finishes it as a success', async () => {
    const camera = await mountCamera();
    await showing(camera);
    recorderState(camera.fake, 'recording');
    await settle();
    expect(status()).toBe('REC · 拖动');
    expect(root.querySelector('.camera-bubble__dot')).not.toBeNull();
    const [encoder] = camera.encoders;
    encoder!.hooks.onPiece(new Uint8Array([1, 2, 3]));
    recorderState(camera.fake, 'paused');
    recorderState(camera.fake, 'recording');
    encoder!.hooks.onPiece(new Uint8Array([255]));
    recorderState(camera.fake, 'recording');
    recorderState(camera.fake, 'finalizing', null);
    await settle();

    expect(camera.encoders).toHaveLength(1);
    expect(encoder!.stop).toHaveBeenCalledTimes(1);
    expect(sent(camera.fake).filter((call) => call.cmd !== 'recorder_state')).toEqual([
      { cmd: 'begin_camera_file', projectId: PROJECT },
      { cmd: 'write_camera_chunk', projectId: PROJECT, chunkB64: 'AQID' },
      { cmd: 'write_camera_chunk', projectId: PROJECT, chunkB64: '/w==' },
      { cmd: 'finish_camera_file', projectId: PROJECT, success: true },
    ]);
    expect(status()).toBe('预览中 · 拖动');
    expect(error()).toBeNull();
  });

  it('starts one encoder however many states arrive while the file is being begun', async () => {
    const begin = deferred<null>();
    const camera = await mountCamera({ begin_camera_file: () => begin.promise });
    await showing(camera);
    recorderState(camera.fake, 'recording');
    recorderState(camera.fake, 'recording');
    await settle();
    recorderState(camera.fake, 'recording');
    begin.resolve(null);
    await settle();
    expect(sent(camera.fake, 'begin_camera_file')).toHaveLength(1);
    expect(camera.encoders).toHaveLength(1);
  });

  it('finishes the file as a failure and makes no encoder when the recording stops during the begin', async () => {
    const begin = deferred<null>();
    const camera = await mountCamera({ begin_camera_file: () => begin.promise });
    await showing(camera);
    recorderState(camera.fake, 'recording');
    await settle();
    recorderState(camera.fake, 'finalizing', null);
    begin.resolve(null);
    await settle();
    expect(camera.encoders).toHaveLength(0);
    expect(sent(camera.fake, 'finish_camera_file')).toEqual([
      { cmd: 'finish_camera_file', projectId: PROJECT, success: false },
    ]);
  });

  it('sends nothing after a failed write, says the raw data is kept, and finishes as a failure', async () => {
    const camera = await mountCamera({
      write_camera_chunk: ({ chunkB64 }) => {
        if (chunkB64 === 'Ag==') throw '写入摄像头数据失败: Operation not permitted';
        return null;
      },
    });
    await showing(camera);
    recorderState(camera.fake, 'recording');
    await settle();
    const { hooks } = camera.encoders[0]!;
    [1, 2, 3].forEach((n) => hooks.onPiece(new Uint8Array([n])));
    await settle();
    expect(error()).toBe(SAVE_FAILED_TEXT);
    hooks.onPiece(new Uint8Array([4]));
    recorderState(camera.fake, 'idle', null);
    await settle();
    expect(sent(camera.fake, 'write_camera_chunk').map((call) => call.chunkB64)).toEqual(['AQ==', 'Ag==']);
    expect(sent(camera.fake, 'finish_camera_file')).toEqual([
      { cmd: 'finish_camera_file', projectId: PROJECT, success: false },
    ]);
    expect(error()).toBe(SAVE_FAILED_TEXT);
  });

  it.each<[string, CommandHandlers, Partial<CameraDeps>]>([
    ['an encoder error', {}, {}],
    ['a refused finish', { finish_camera_file: () => Promise.reject('收尾摄像头文件失败: No space left on device') }, {}],
  ])('says the raw data is kept after %s', async (name, handlers) => {
    const camera = await mountCamera(handlers);
    await showing(camera);
    recorderState(camera.fake, 'recording');
    await settle();
    if (name === 'an encoder error') camera.encoders[0]!.hooks.onError('EncodingError');
    recorderState(camera.fake, 'idle', null);
    await settle();
    expect(error()).toBe(SAVE_FAILED_TEXT);
    expect(sent(camera.fake, 'finish_camera_file')[0]?.success).toBe(name !== 'an encoder error');
  });

  it('reports a failed start once, finishes its file as a failure and does not begin it again', async () => {
    const camera = await mountCamera({}, { startEncoder: () => Promise.reject(new Error('摄像头画面尚未就绪')) });
    await showing(camera);
    recorderState(camera.fake, 'recording');
    await settle();
    recorderState(camera.fake, 'recording');
    await settle();
    expect(status()).toBe('录制启动失败 · 拖动');
    expect(sent(camera.fake, 'begin_camera_file')).toHaveLength(1);
    expect(sent(camera.fake, 'finish_camera_file')).toEqual([
      { cmd: 'finish_camera_file', projectId: PROJECT, success: false },
    ]);
  });

  it('joins a recording that began before the camera opened', async () => {
    const camera = await mountCamera({
      recorder_state: () => ({ phase: 'recording', projectId: PROJECT, elapsedSecs: 3, error: null }),
    });
    expect(sent(camera.fake, 'begin_camera_file')).toEqual([]);
    await showing(camera);
    expect(sent(camera.fake, 'begin_camera_file')).toEqual([{ cmd: 'begin_camera_file', projectId: PROJECT }]);
    expect(camera.encoders[0]?.clock.place(0)).toEqual({ timestampUs: 0, keyFrame: true });
  });

  it('moves the window from the bubble and resizes it from the bottom-left grip', async () => {
    const camera = await mountCamera();
    const press = (target: Element, button = 0) =>
      act(() => {
        target.dispatchEvent(new PointerEvent('pointerdown', { button, bubbles: true }));
      });
    press(root.querySelector('.camera-bubble')!);
    press(root.querySelector('.camera-bubble')!, 2);
    press(root.querySelector('.camera-bubble__grip')!);
    expect(camera.fake.windowOps).toEqual([{ op: 'startDragging' }, { op: 'startResizing', edge: 'sw' }]);
    expect(root.querySelector('.camera-bubble__grip')?.getAttribute('title')).toBe('拖动调整大小');
  });
});
