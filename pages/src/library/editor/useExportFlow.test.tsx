import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import type { BridgeCall } from '../../bridge/shell';
import type { SceneSurface } from '../../lib/scene/exportFrame';
import { DEFAULT_LOOK, type OutputShape } from '../../lib/scene/look';
import { DEFAULT_POINTER_OPTIONS, EMPTY_POINTER_PATH } from '../../lib/scene/pointer';
import { commandReplies, deferred, installFakeShell, mountPageRoot, settle, stubDialogs } from '../../testing/fakeShell';
import { ExportOverlay } from './ExportOverlay';
import type { ExportJob } from './exportJob';
import { browserMedia, exportVideo, type ExportMedia, type FrameSink, type PictureSource } from './exportVideo';
import { FALLBACK_NOTE, useExportFlow, type ExportFlow } from './useExportFlow';

// The loopback door's secret is what admits to the recordings: a failure that quotes a media
// URL must reach the user without it.
const SECRET = '0123456789abcdef0123456789abcdef';
const MEDIA_URL = `http://127.0.0.1:41234/${SECRET}/media/p1/screen.mp4`;

let root: HTMLElement;
mountPageRoot((element) => {
  root = element;
  installFakeShell(commandReplies({ choose_export_path: async () => '/out/clip.mp4' }), 'library');
});

function mountFlow(render_: (job: ExportJob) => Promise<string>): () => ExportFlow {
  let flow: ExportFlow | null = null;
  function Probe() {
    flow = useExportFlow(render_);
    return <ExportOverlay state={flow.overlay} onCancel={() => {}} onOpenFolder={() => {}} onClose={() => {}} />;
  }
  act(() => render(<Probe />, root));
  return () => flow!;
}

const inputs = () => ({ projectId: 'p1', duration: 1, screenUrl: MEDIA_URL, cameraUrl: null }) as unknown as Omit<
  ExportJob,
  'format' | 'resolution' | 'onProgress' | 'token'
>;

describe('an export failure', () => {
  it.each([
    [`视频加载失败: ${MEDIA_URL}`, '导出失败：视频加载失败: （本地媒体地址）'],
    [`视频解码失败: Load failed (${MEDIA_URL}?range=0-99)`, '导出失败：视频解码失败: Load failed (（本地媒体地址）)'],
    [`导出帧发送失败 http://localhost:9/${SECRET}/frames/3 与 http://127.0.0.1/${SECRET}`,
      '导出失败：导出帧发送失败 （本地媒体地址） 与 （本地媒体地址）'],
    ['没有写入任何帧', '导出失败：没有写入任何帧'],
  ])('is shown without the secret: %s', async (thrown, shown) => {
    const dialogs = stubDialogs();
    const flow = mountFlow(async () => {
      throw new Error(thrown);
    });
    await act(() => flow().start('p1', inputs));
    await settle();
    expect(dialogs.alert).toHaveBeenCalledWith(shown);
    expect(String(dialogs.alert.mock.calls[0]?.[0])).not.toContain(SECRET);
  });
});

// ---- the decoded way failing part-way ----

const DESTINATION = '/out/clip.mp4';
const FRAMES = 15; // half a second

/**
 * The export session as the system keeps it: a chosen destination serves one begin, an abort
 * forgets it unless asked to keep it, and only frames of the running export count.
 */
function fakeCore(refusal: { atFrame: number; message: string } | null = null) {
  const core = {
    calls: [] as BridgeCall[],
    pending: null as string | null,
    running: null as { way: 'streamed' | 'png'; frames: number } | null,
    saved: [] as { way: 'streamed' | 'png'; frames: number }[],
    /** A frame arriving at the intake or through write_export_frame. */
    take(): number {
      if (!core.running) throw new Error('导出会话未开始');
      if (refusal && core.running.frames === refusal.atFrame) throw new Error(refusal.message);
      return ++core.running.frames;
    },
  };
  const begin = (way: 'streamed' | 'png') => {
    if (!core.pending) throw new Error('请先选择导出文件夹');
    core.pending = null;
    core.running = { way, frames: 0 };
  };
  const reply = commandReplies({
    choose_export_path: () => (core.pending = DESTINATION),
    begin_streamed_export: () => {
      begin('streamed');
      return { frameUrl: `http://127.0.0.1:41235/${SECRET}/frames/` };
    },
    begin_export: () => {
      begin('png');
      return null;
    },
    write_export_frame: () => core.take(),
    finish_export: () => {
      const finished = core.running!;
      core.running = null;
      core.saved.push(finished);
      return DESTINATION;
    },
    abort_export: ({ keepDestination }) => {
      core.pending = keepDestination && core.running ? DESTINATION : null;
      core.running = null;
      return null;
    },
  });
  installFakeShell((call) => {
    core.calls.push(call);
    return reply(call);
  }, 'library');
  return core;
}

type Core = ReturnType<typeof fakeCore>;

/** Draws nothing and takes any drawing call. */
function blankSurface(): SceneSurface<CanvasImageSource> {
  const fields: Record<string | symbol, unknown> = {};
  return new Proxy(fields, {
    get: (target, key) => (key in target ? target[key] : () => {}),
    set: (target, key, value) => ((target[key] = value), true),
  }) as unknown as SceneSurface<CanvasImageSource>;
}

interface Ways {
  /** The frame whose pictures the decoder fails on. */
  decoderFailsAt?: number;
  /** The frame being drawn when "取消" is pressed (before any decoder failure on it). */
  cancelAt?: number;
  cancel?: () => void;
  /** The seeking way's recording cannot be loaded. */
  seekingFails?: string;
  /** Called on each of the seeking way's frames and waited for. */
  onSeekingFrame?: (i: number) => Promise<void>;
}

/**
 * The webview's parts for a recording of 160×120: the decoder stands in, and the seeking way
 * sends real PNG files through the bridge (the streamed way's frames go straight to the intake).
 */
function fakeMedia(core: Core, ways: Ways): ExportMedia {
  const picture = { screen: {} as CanvasImageSource, camera: null };
  return {
    async openPictures(_job, path): Promise<PictureSource> {
      if (path === 'elements' && ways.seekingFails) throw new Error(ways.seekingFails);
      return {
        screenWidth: 160,
        screenHeight: 120,
        async pictures(i) {
          if (i === ways.cancelAt) ways.cancel?.();
          if (path === 'decoded' && i === ways.decoderFailsAt) {
            throw new Error(`视频解码失败: Decoding error (${MEDIA_URL}?range=0-99)`);
          }
          if (path === 'elements') await ways.onSeekingFrame?.(i);
          return picture;
        },
        release() {},
      };
    },
    openSink(frameUrl, width, height, report): FrameSink {
      if (frameUrl === null) return browserMedia.openSink(frameUrl, width, height, report);
      return { write: async () => void core.take(), drain: async () => {}, close() {} };
    },
    outputCanvas: () => ({
      canvas: { width: 320, height: 240, convertToBlob: async () => new Blob(['png']) } as unknown as OffscreenCanvas,
      context: blankSurface(),
    }),
  };
}

const jobInputs = () =>
  ({
    projectId: 'p1',
    duration: FRAMES / 30,
    kept: [{ start: 0, end: FRAMES / 30 }],
    look: DEFAULT_LOOK,
    screenUrl: MEDIA_URL,
    cameraUrl: null,
    pointerPath: EMPTY_POINTER_PATH,
    pointer: DEFAULT_POINTER_OPTIONS,
    segments: [],
    keyframesOf: () => null,
    captions: null,
    hasAudio: true,
  }) as Omit<ExportJob, 'format' | 'resolution' | 'onProgress' | 'onFallback' | 'token'>;

const commands = (core: Core) => core.calls.map((call) => call.cmd);

describe('an export whose decoder fails part-way', () => {
  it('starts again by seeking, to the same destination, saying so', async () => {
    const dialogs = stubDialogs();
    const core = fakeCore();
    const seeking = deferred<void>();
    const reached = deferred<void>();
    const flow = mountFlow((job) =>
      exportVideo(
        job,
        fakeMedia(core, {
          decoderFailsAt: 5,
          onSeekingFrame: async (i) => {
            if (i !== 3) return;
            reached.resolve();
            await seeking.promise;
          },
        }),
      ),
    );
    const run = flow().start('p1', jobInputs);
    await reached.promise;
    await settle();
    expect(root.textContent).toContain(FALLBACK_NOTE);
    expect(root.textContent).toContain(`3 / ${FRAMES} 帧`);
    seeking.resolve();
    await act(() => run);

    expect(flow().overlay).toEqual({ kind: 'done', path: DESTINATION });
    expect(dialogs.alert).not.toHaveBeenCalled();
    expect(commands(core).filter((cmd) => cmd === 'choose_export_path')).toHaveLength(1);
    const abort = core.calls.find((call) => call.cmd === 'abort_export');
    expect(abort?.args).toEqual({ keepDestination: true });
    expect(commands(core).slice(commands(core).indexOf('abort_export') + 1, -1)).toEqual([
      'begin_export',
      ...Array<string>(FRAMES).fill('write_export_frame'),
    ]);
    expect(core.saved).toEqual([{ way: 'png', frames: FRAMES }]);
  });

  it('shows one message without the secret when seeking fails too, and keeps no destination', async () => {
    const dialogs = stubDialogs();
    const core = fakeCore();
    const flow = mountFlow((job) =>
      exportVideo(job, fakeMedia(core, { decoderFailsAt: 5, seekingFails: '视频加载失败：录制文件无法播放' })),
    );
    await act(() => flow().start('p1', jobInputs));
    await settle();

    expect(dialogs.alert).toHaveBeenCalledTimes(1);
    expect(dialogs.alert).toHaveBeenCalledWith(
      '导出失败：视频解码失败: Decoding error (（本地媒体地址）)；改用兼容方式导出也失败：视频加载失败：录制文件无法播放',
    );
    expect(flow().overlay).toEqual({ kind: 'hidden' });
    expect(core.running).toBeNull();
    expect(core.pending).toBeNull();
    expect(core.saved).toEqual([]);
  });

  const refused = { atFrame: 5, message: '写入导出帧失败: No space left on device' };
  it.each<[string, Ways, typeof refused | null, string | null]>([
    ['the intake refuses a frame', {}, refused, `导出失败：${refused.message}`],
    ['the user cancels', { cancelAt: 5 }, null, null],
    ['the user cancels and then the decoder fails', { cancelAt: 5, decoderFailsAt: 5 }, null, null],
  ])('does not start again when %s', async (_name, ways, refusal, shown) => {
    const dialogs = stubDialogs();
    const core = fakeCore(refusal);
    const flow = mountFlow((job) => exportVideo(job, fakeMedia(core, { ...ways, cancel: () => flow().cancel() })));
    await act(() => flow().start('p1', jobInputs));
    await settle();

    expect(commands(core)).not.toContain('begin_export');
    expect(core.calls.filter((call) => call.cmd === 'abort_export').map((call) => call.args)).toEqual([{ keepDestination: false }]);
    expect(core.running).toBeNull();
    expect(core.pending).toBeNull();
    expect(dialogs.alert.mock.calls).toEqual(shown ? [[shown]] : []);
  });
});

describe('an export of a tall or square look', () => {
  it.each<[OutputShape, number, number]>([
    ['9:16', 1080, 1920],
    ['1:1', 1080, 1080],
  ])('begins %s at 1080p as %s×%s and draws on a surface of that size', async (shape, width, height) => {
    stubDialogs();
    const core = fakeCore();
    const media = fakeMedia(core, {});
    const surfaces: [number, number][] = [];
    const flow = mountFlow((job) =>
      exportVideo(job, {
        ...media,
        outputCanvas: (w, h) => {
          surfaces.push([w, h]);
          return media.outputCanvas(w, h);
        },
      }),
    );
    await act(() => flow().start('p1', () => ({ ...jobInputs(), look: { ...DEFAULT_LOOK, shape } })));
    await settle();
    expect(core.calls.find((call) => call.cmd === 'begin_streamed_export')?.args).toMatchObject({ width, height });
    expect(surfaces).toEqual([[width, height]]);
    expect(core.saved).toEqual([{ way: 'streamed', frames: FRAMES }]);
  });
});

// ---- what is kept ----

describe('an export of a trimmed and cut recording', () => {
  it('sends frames for the kept time only, counts its progress by them, and tells the core the kept ranges', async () => {
    stubDialogs();
    const core = fakeCore();
    core.pending = DESTINATION;
    const progress: [number, number][] = [];
    const kept = [{ start: 0.5, end: 1 }, { start: 1.3, end: 1.61 }];
    const job = { ...jobInputs(), duration: 2, kept, format: 'mp4', resolution: 720, onFallback() {}, token: { cancelled: false } } as const;
    const saved = await exportVideo({ ...job, onProgress: (done, total) => progress.push([done, total]) }, fakeMedia(core, {}));
    expect(saved).toBe(DESTINATION);
    // 0.81 s kept at 30 frames a second: 24.3, so 25 frames.
    expect(core.saved).toEqual([{ way: 'streamed', frames: 25 }]);
    expect(progress.at(-1)).toEqual([25, 25]);
    const begin = core.calls.find((call) => call.cmd === 'begin_streamed_export');
    expect(begin?.args).toMatchObject({ keptSpans: [[0.5, 1], [1.3, 1.61]] });
  });

  it('leaves the kept ranges out when the whole recording is kept', async () => {
    stubDialogs();
    const core = fakeCore();
    core.pending = DESTINATION;
    const job = { ...jobInputs(), format: 'mp4', resolution: 720, onProgress() {}, onFallback() {}, token: { cancelled: false } } as const;
    await exportVideo(job, fakeMedia(core, {}));
    expect(core.calls.find((call) => call.cmd === 'begin_streamed_export')?.args).toMatchObject({ keptSpans: null });
    expect(core.saved).toEqual([{ way: 'streamed', frames: FRAMES }]);
  });
});
