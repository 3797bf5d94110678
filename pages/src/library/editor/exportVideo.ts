import { errorText, invoke } from '../../bridge';
import {
  composeExportFrame,
  EXPORT_FPS,
  exportFrameCount,
  resolutionSize,
  type CameraPicture,
  type ExportScene,
  type SceneSurface,
} from '../../lib/scene/exportFrame';
import { keptSeconds, recordingTime } from '../../lib/scene/keptTime';
import { NO_PICTURE_MESSAGE, shortSourceMessage } from '../../lib/media/sourceCoverage';
import { layoutScene, sourceSizeOrDefault } from '../../lib/scene/look';
import { DecodedVideo } from './decodedVideo';
import type { ExportJob } from './exportJob';
import { FrameSender } from './frameSender';

// Every frame goes through the same scene drawing as the preview; what differs is where the
// recording's pictures come from and how the drawn frame reaches the encoder:
//
//   decoded:  MP4 ─demux─▶ VideoDecoder ─▶ staging canvas ─┐                ┌─▶ worker: JPEG ─POST─▶ frame intake
//                                                          ├─▶ compose ─▶ ──┤
//   elements: <video> seek per frame (two pairs, one ahead)┘                └─▶ PNG ─Base64─▶ write_export_frame
//
// The decoded way is many times faster; the element way is kept for recordings or webviews
// the decoder cannot take.

const SEEK_TIMEOUT_MS = 5000;
const JPEG_QUALITY = 0.95;
// Frames drawn and still being encoded or sent: keeps the page, the transport and FFmpeg busy
// at once without holding many frames.
const FRAMES_IN_FLIGHT = 3;
export const EXPORT_CANCELLED = '导出已取消';

export type ExportPath = 'decoded' | 'elements';

/** Milliseconds spent per stage over the whole export, for the benchmark. */
export interface ExportReport {
  path: ExportPath;
  frames: number;
  pictures: number;
  compose: number;
  encode: number;
  send: number;
  waitForOutput: number;
  finish: number;
  total: number;
}

declare global {
  interface Window {
    /** Set by scripts to force a way; otherwise the decoded way when it can be used. */
    vornelExportPath?: ExportPath;
    /** How the last finished export went. */
    vornelExportReport?: ExportReport;
  }
}

export interface ScenePictures {
  screen: CanvasImageSource;
  camera: CameraPicture<CanvasImageSource> | null;
}

/** The recording instant frame i shows: the output's clock runs over the kept ranges only. */
function frameTime(job: ExportJob, i: number): number {
  return recordingTime(job.kept, i / EXPORT_FPS);
}

const keepsAll = (job: ExportJob) => job.kept.length === 1 && job.kept[0]!.start <= 0 && job.kept[0]!.end >= job.duration;

/** Where frame i's pictures come from; asked for i = 0, 1, 2… in order. */
export interface PictureSource {
  readonly screenWidth: number;
  readonly screenHeight: number;
  pictures(i: number): Promise<ScenePictures>;
  release(): void;
}

/**
 * Takes the drawn frames to the encoder. write may return before the frame has arrived and may
 * leave the canvas blank.
 */
export interface FrameSink {
  write(canvas: OffscreenCanvas, report: ExportReport): Promise<void>;
  /** Waits for every frame to arrive. */
  drain(): Promise<void>;
  close(): void;
}

/** A recording that cannot give the export's frames whichever way it is read: no fallback. */
class DamagedSource extends Error {}

/** The decoded way failed where seeking may still show the frames; nothing of it is left. */
class DecodingFailed extends Error {}

/**
 * The browser's parts an export reads the recording and writes frames through; tests stand in
 * for them.
 */
export interface ExportMedia {
  openPictures(job: ExportJob, path: ExportPath): Promise<PictureSource>;
  /** Frames go to `frameUrl` when there is one (a streamed export), else through the bridge. */
  openSink(frameUrl: string | null, width: number, height: number, report: ExportReport): FrameSink;
  outputCanvas(width: number, height: number): { canvas: OffscreenCanvas; context: SceneSurface<CanvasImageSource> };
}

/** Fails when the screen recording shows no picture or its pictures end before the export. */
function checkCoverage(width: number, sourceSeconds: number, job: ExportJob): void {
  if (width === 0) throw new DamagedSource(NO_PICTURE_MESSAGE);
  const short = shortSourceMessage(sourceSeconds, job.kept.at(-1)?.end ?? job.duration);
  if (short) throw new DamagedSource(short);
}

function cameraTime(duration: number, t: number): number {
  return Number.isFinite(duration) && duration > 0 ? Math.min(t, duration) : t;
}

function offscreenCanvas(width: number, height: number): { canvas: OffscreenCanvas; context: OffscreenCanvasRenderingContext2D } {
  const canvas = new OffscreenCanvas(width, height);
  // A readable canvas stays in memory: in a webview without a GPU, the accelerated one falls
  // back to software OpenGL and draws two to three times slower.
  const context = canvas.getContext('2d', { alpha: false, willReadFrequently: true });
  if (!context) throw new Error('无法创建导出画布');
  return { canvas, context };
}

// ---- pictures decoded with WebCodecs ----

/** A decoded video drawn once per new frame into a canvas of its own size. */
class StagedVideo {
  private readonly staging: ReturnType<typeof offscreenCanvas>;
  private shown: number | null = null;

  constructor(readonly video: DecodedVideo) {
    this.staging = offscreenCanvas(video.width, video.height);
  }

  async at(t: number): Promise<OffscreenCanvas> {
    const frame = await this.video.frameAt(t);
    // Drawing a frame converts it from YUV, so each is converted once however often it is shown.
    if (frame.timestamp !== this.shown) {
      this.staging.context.drawImage(frame, 0, 0, this.staging.canvas.width, this.staging.canvas.height);
      this.shown = frame.timestamp;
    }
    return this.staging.canvas;
  }

  release(): void {
    this.video.close();
    this.staging.canvas.width = 0;
    this.staging.canvas.height = 0;
  }
}

async function openDecoded(job: ExportJob): Promise<PictureSource> {
  if (typeof Worker === 'undefined') throw new Error('此环境不支持后台线程');
  const screen = new StagedVideo(await DecodedVideo.open(job.screenUrl));
  let camera: StagedVideo | null = null;
  try {
    // The samples the reader found are all the file holds: a file cut short ends early here.
    checkCoverage(screen.video.width, screen.video.duration, job);
    if (job.cameraUrl) camera = new StagedVideo(await DecodedVideo.open(job.cameraUrl));
  } catch (failure) {
    screen.release();
    throw failure;
  }
  const cameraDuration = camera?.video.duration ?? 0;
  return {
    screenWidth: screen.video.width,
    screenHeight: screen.video.height,
    async pictures(i) {
      const t = frameTime(job, i);
      const [screenPicture, cameraPicture] = await Promise.all([
        screen.at(t),
        camera ? camera.at(cameraTime(cameraDuration, t)) : Promise.resolve(null),
      ]);
      return {
        screen: screenPicture,
        camera: cameraPicture && camera ? { image: cameraPicture, width: camera.video.width, height: camera.video.height } : null,
      };
    },
    release() {
      screen.release();
      camera?.release();
    },
  };
}

// ---- pictures from seeking <video> elements ----

/** A muted element on `url`, ready once its first frame has loaded; null when it cannot load. */
function loadVideo(url: string): Promise<HTMLVideoElement | null> {
  return new Promise((resolve) => {
    const video = document.createElement('video');
    video.crossOrigin = 'anonymous';
    video.muted = true;
    video.preload = 'auto';
    video.addEventListener('loadeddata', () => resolve(video), { once: true });
    video.addEventListener('error', () => resolve(null), { once: true });
    video.src = url;
  });
}

/** Positions the element on t; a seek that never reports is given up after 5 s, never failed. */
function seekVideo(video: HTMLVideoElement, t: number): Promise<void> {
  if (Math.abs(video.currentTime - t) < 0.0001) return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      video.removeEventListener('seeked', done);
      resolve();
    };
    const timer = setTimeout(done, SEEK_TIMEOUT_MS);
    video.addEventListener('seeked', done);
    video.currentTime = t;
  });
}

function releaseElement(video: HTMLVideoElement | null): void {
  if (!video) return;
  video.pause();
  video.removeAttribute('src');
  video.load();
}

/** Two pairs of elements: while one pair's frame is drawn, the other seeks to the next. */
async function openElements(job: ExportJob): Promise<PictureSource> {
  const screens = await Promise.all([loadVideo(job.screenUrl), loadVideo(job.screenUrl)]);
  const cameras = job.cameraUrl ? await Promise.all([loadVideo(job.cameraUrl), loadVideo(job.cameraUrl)]) : [null, null];
  const elements = [...screens, ...cameras];
  if (!screens[0] || !screens[1]) {
    elements.forEach(releaseElement);
    // The URL is not named: its path holds the media door's secret.
    throw new Error('视频加载失败：录制文件无法播放');
  }
  try {
    checkCoverage(screens[0].videoWidth, screens[0].duration, job);
  } catch (failure) {
    elements.forEach(releaseElement);
    throw failure;
  }
  const seekPair = (pair: number, t: number) =>
    Promise.all([
      seekVideo(screens[pair]!, t),
      cameras[pair] ? seekVideo(cameras[pair]!, cameraTime(cameras[pair]!.duration, t)) : Promise.resolve(),
    ]);
  const pending: Promise<unknown>[] = [seekPair(0, frameTime(job, 0)), Promise.resolve()];
  return {
    screenWidth: screens[0].videoWidth,
    screenHeight: screens[0].videoHeight,
    async pictures(i) {
      const pair = i % 2;
      await pending[pair];
      pending[1 - pair] = seekPair(1 - pair, frameTime(job, i + 1));
      const camera = cameras[pair];
      return {
        screen: screens[pair]!,
        camera: camera ? { image: camera, width: camera.videoWidth, height: camera.videoHeight } : null,
      };
    },
    release() {
      elements.forEach(releaseElement);
    },
  };
}

// ---- frames out ----

function base64Of(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const text = typeof reader.result === 'string' ? reader.result : '';
      const comma = text.indexOf(',');
      if (comma < 0) reject(new Error('PNG 编码读取失败'));
      else resolve(text.slice(comma + 1));
    };
    reader.onerror = () => reject(new Error('PNG 编码读取失败'));
    reader.readAsDataURL(blob);
  });
}

/** PNG files through write_export_frame, one at a time. */
function pngSink(): FrameSink {
  return {
    async write(canvas, report) {
      let started = performance.now();
      const png = await base64Of(await canvas.convertToBlob({ type: 'image/png' }));
      report.encode += performance.now() - started;
      started = performance.now();
      await invoke('write_export_frame', { chunkB64: png });
      report.send += performance.now() - started;
    },
    drain: () => Promise.resolve(),
    close: () => {},
  };
}

/** JPEG files posted to the frame intake by the frame sender's worker, a few in flight. */
function streamSink(frameUrl: string, width: number, height: number, report: ExportReport): FrameSink {
  const sender = new FrameSender(frameUrl, width, height, FRAMES_IN_FLIGHT, report, JPEG_QUALITY);
  return {
    write: (canvas) => sender.write(canvas),
    drain: () => sender.drain(),
    close: () => sender.close(),
  };
}

/** The webview's decoder, <video> elements, canvases and frame transports. */
export const browserMedia: ExportMedia = {
  openPictures: (job, path) => (path === 'decoded' ? openDecoded(job) : openElements(job)),
  openSink: (frameUrl, width, height, report) => (frameUrl === null ? pngSink() : streamSink(frameUrl, width, height, report)),
  outputCanvas: (width, height) => {
    const { canvas, context } = offscreenCanvas(width, height);
    return { canvas, context: context as SceneSurface<CanvasImageSource> };
  },
};

/**
 * Draws every frame of the job as the preview shows it, hands each to the export session, and
 * resolves with the saved file's path. Frame i shows the recording at output time i/30 s, over
 * the kept ranges only; the core cuts the sound to the same ranges.
 *
 * The decoded way is tried first. When the decoder cannot open the recording, or fails part-way
 * through it, the export starts again by seeking to the same destination (job.onFallback tells
 * the page); a failure of anything else (the export session, the frame transport, a cancel) ends
 * the export.
 */
export async function exportVideo(job: ExportJob, media: ExportMedia = browserMedia): Promise<string> {
  const forced = window.vornelExportPath;
  if (forced === 'elements') return exportBy('elements', job, media);
  try {
    return await exportBy('decoded', job, media);
  } catch (failure) {
    if (forced === 'decoded' || !(failure instanceof DecodingFailed) || job.token.cancelled) throw failure;
    console.warn(`导出改用逐帧定位: ${errorText(failure)}`);
    job.onFallback();
    try {
      return await exportBy('elements', job, media);
    } catch (second) {
      // Seeking may have failed before it began: the kept destination is not left for later.
      await invoke('abort_export').catch(() => {});
      if (job.token.cancelled) throw second;
      throw new Error(`${errorText(failure)}；改用兼容方式导出也失败：${errorText(second)}`);
    }
  }
}

/** What a failure to give pictures ends: the decoded way only, unless seeking cannot do better. */
function decodingFailure(path: ExportPath, failure: unknown, job: ExportJob): unknown {
  // Seeking would show the same missing pictures as earlier ones.
  if (path !== 'decoded' || failure instanceof DamagedSource) return failure;
  if (job.token.cancelled) return new Error(EXPORT_CANCELLED);
  return new DecodingFailed(errorText(failure));
}

/** One export of the job the given way; a DecodingFailed leaves the destination chosen. */
async function exportBy(path: ExportPath, job: ExportJob, media: ExportMedia): Promise<string> {
  const startedAt = performance.now();
  const { width: W, height: H } = resolutionSize(job.resolution, job.look.shape);
  let source: PictureSource;
  try {
    source = await media.openPictures(job, path);
  } catch (failure) {
    throw decodingFailure(path, failure, job);
  }
  let output: ReturnType<ExportMedia['outputCanvas']>;
  try {
    output = media.outputCanvas(W, H);
  } catch (failure) {
    source.release();
    throw failure;
  }
  const { canvas, context } = output;
  const screenSize = sourceSizeOrDefault(source.screenWidth, source.screenHeight);
  const scene: ExportScene = {
    width: W,
    height: H,
    layout: layoutScene(W, H, screenSize.width, screenSize.height, job.look),
    look: job.look,
    segments: job.segments,
    keyframesOf: job.keyframesOf,
    pointerPath: job.pointerPath,
    pointer: job.pointer,
    captions: job.captions,
  };
  const frames = exportFrameCount(keptSeconds(job.kept));
  const report: ExportReport = { path, frames, pictures: 0, compose: 0, encode: 0, send: 0, waitForOutput: 0, finish: 0, total: 0 };
  const begin = {
    projectId: job.projectId,
    format: job.format,
    width: W,
    height: H,
    fps: EXPORT_FPS,
    hasAudio: job.hasAudio,
    // Nothing taken away: the sound is taken whole, as the recording's length may be told a little off.
    keptSpans: keepsAll(job) ? null : job.kept.map((range): [number, number] => [range.start, range.end]),
  };

  let sink: FrameSink;
  try {
    let frameUrl: string | null = null;
    if (path === 'decoded') frameUrl = (await invoke('begin_streamed_export', begin)).frameUrl;
    else await invoke('begin_export', begin);
    try {
      sink = media.openSink(frameUrl, W, H, report);
    } catch (failure) {
      await invoke('abort_export').catch(() => {});
      throw failure;
    }
  } catch (failure) {
    source.release();
    throw failure;
  }

  try {
    for (let i = 0; i < frames; i++) {
      if (job.token.cancelled) throw new Error(EXPORT_CANCELLED);
      let started = performance.now();
      let pictures: ScenePictures;
      try {
        pictures = await source.pictures(i);
      } catch (failure) {
        throw decodingFailure(path, failure, job);
      }
      report.pictures += performance.now() - started;
      started = performance.now();
      composeExportFrame(context, scene, frameTime(job, i), pictures.screen, pictures.camera);
      report.compose += performance.now() - started;
      started = performance.now();
      await sink.write(canvas, report);
      report.waitForOutput += performance.now() - started;
      job.onProgress(i + 1, frames);
    }
    await sink.drain();
    const finishStarted = performance.now();
    const saved = await invoke('finish_export');
    report.finish = performance.now() - finishStarted;
    report.total = performance.now() - startedAt;
    window.vornelExportReport = report;
    return saved;
  } catch (failure) {
    await sink.drain().catch(() => {});
    // The hidden file goes either way; the destination the user chose stays for the seeking way.
    await invoke('abort_export', { keepDestination: failure instanceof DecodingFailed }).catch(() => {});
    throw failure instanceof Error ? failure : new Error(errorText(failure));
  } finally {
    sink.close();
    source.release();
    canvas.width = 0;
    canvas.height = 0;
  }
}
