import { errorText, invoke } from '../../bridge';
import {
  composeExportFrame,
  EXPORT_FPS,
  exportFrameCount,
  resolutionSize,
  type CameraPicture,
  type ExportScene,
  type SceneSurface,
} from '../../lib/exportFrame';
import { layoutScene, sourceSizeOrDefault } from '../../lib/look';
import type { ExportJob } from './exportJob';

const SEEK_TIMEOUT_MS = 5000;
export const EXPORT_CANCELLED = '导出已取消';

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

function release(video: HTMLVideoElement | null): void {
  if (!video) return;
  video.pause();
  video.removeAttribute('src');
  video.load();
}

function pngBase64(canvas: HTMLCanvasElement): Promise<string> {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => {
      if (!blob) {
        reject(new Error('帧编码失败'));
        return;
      }
      const reader = new FileReader();
      reader.onload = () => {
        const text = typeof reader.result === 'string' ? reader.result : '';
        const comma = text.indexOf(',');
        if (comma < 0) reject(new Error('PNG 编码读取失败'));
        else resolve(text.slice(comma + 1));
      };
      reader.onerror = () => reject(new Error('PNG 编码读取失败'));
      reader.readAsDataURL(blob);
    }, 'image/png');
  });
}

/**
 * Draws every frame of the job as the preview shows it, hands each to the export session as a
 * PNG, and resolves with the saved file's path. Seeks run one frame ahead on a second pair of
 * elements while the current frame is drawn and sent.
 */
export async function exportVideo(job: ExportJob): Promise<string> {
  const { width: W, height: H } = resolutionSize(job.resolution);
  const screens = await Promise.all([loadVideo(job.screenUrl), loadVideo(job.screenUrl)]);
  if (!screens[0] || !screens[1]) {
    screens.forEach(release);
    throw new Error(`视频加载失败: ${job.screenUrl}`);
  }
  const cameras = job.cameraUrl ? await Promise.all([loadVideo(job.cameraUrl), loadVideo(job.cameraUrl)]) : [null, null];
  const canvas = document.createElement('canvas');
  canvas.width = W;
  canvas.height = H;
  const context = canvas.getContext('2d', { alpha: false, willReadFrequently: true });
  const elements = [...screens, ...cameras];
  if (!context) {
    elements.forEach(release);
    throw new Error('无法创建导出画布');
  }
  const source = sourceSizeOrDefault(screens[0].videoWidth, screens[0].videoHeight);
  const scene: ExportScene = {
    width: W,
    height: H,
    layout: layoutScene(W, H, source.width, source.height, job.look),
    look: job.look,
    segments: job.segments,
    keyframesOf: job.keyframesOf,
    samples: job.samples,
    captions: job.captions,
  };
  try {
    await invoke('begin_export', { projectId: job.projectId, format: job.format, width: W, height: H, fps: EXPORT_FPS, hasAudio: job.hasAudio });
  } catch (failure) {
    elements.forEach(release);
    throw failure;
  }

  const frames = exportFrameCount(job.duration);
  const cameraTime = (camera: HTMLVideoElement, t: number) =>
    Number.isFinite(camera.duration) ? Math.min(t, camera.duration) : t;
  const seekPair = (pair: number, t: number) =>
    Promise.all([
      seekVideo(screens[pair]!, t),
      cameras[pair] ? seekVideo(cameras[pair]!, cameraTime(cameras[pair]!, t)) : Promise.resolve(),
    ]);
  try {
    let current = 0;
    const pending = [seekPair(0, 0), Promise.resolve<unknown>(undefined)];
    for (let i = 0; i < frames; i++) {
      if (job.token.cancelled) throw new Error(EXPORT_CANCELLED);
      const t = i / EXPORT_FPS;
      await pending[current];
      const other = 1 - current;
      if (i + 1 < frames) pending[other] = seekPair(other, (i + 1) / EXPORT_FPS);
      const camera = cameras[current];
      const picture: CameraPicture<CanvasImageSource> | null = camera
        ? { image: camera, width: camera.videoWidth, height: camera.videoHeight }
        : null;
      composeExportFrame(context as SceneSurface<CanvasImageSource>, scene, t, screens[current]!, picture);
      await invoke('write_export_frame', { chunkB64: await pngBase64(canvas) });
      job.onProgress(i + 1, frames);
      current = other;
    }
    return await invoke('finish_export');
  } catch (failure) {
    await invoke('abort_export').catch(() => {});
    throw failure instanceof Error ? failure : new Error(errorText(failure));
  } finally {
    elements.forEach(release);
    canvas.width = 0;
    canvas.height = 0;
  }
}
