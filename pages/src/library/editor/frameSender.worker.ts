// Encodes the export's drawn frames as JPEG and posts them to the frame intake, in order, on a
// thread of its own: encoding a 1080p JPEG takes the thread that does it about 14 ms, which the
// page's main thread needs for decoding and drawing the next frame.

import type { FrameSenderReply, FrameSenderRequest } from './frameSender';

interface WorkerScope {
  onmessage: ((event: MessageEvent<FrameSenderRequest>) => void) | null;
  postMessage(message: FrameSenderReply): void;
}

const scope = self as unknown as WorkerScope;

let canvas: OffscreenCanvas | null = null;
let context: OffscreenCanvasRenderingContext2D | null = null;
let frameUrl = '';
let quality = 0.95;
let delivered: Promise<void> = Promise.resolve();
let failed = false;

function fail(error: unknown): void {
  if (failed) return;
  failed = true;
  scope.postMessage({ kind: 'failed', message: error instanceof Error ? error.message : String(error) });
}

async function send(index: number, jpeg: Promise<{ blob: Blob; encodeMs: number }>): Promise<void> {
  if (failed) return;
  const { blob, encodeMs } = await jpeg;
  const body = await blob.arrayBuffer();
  const sendStarted = performance.now();
  // No content type: a plain POST needs no preflight to the loopback origin.
  const answer = await fetch(frameUrl + index, { method: 'POST', body, cache: 'no-store' });
  if (!answer.ok) throw new Error((await answer.text()) || `导出帧发送失败（HTTP ${answer.status}）`);
  scope.postMessage({ kind: 'sent', index, encodeMs, sendMs: performance.now() - sendStarted });
}

scope.onmessage = (event) => {
  const request = event.data;
  if (request.kind === 'start') {
    canvas = new OffscreenCanvas(request.width, request.height);
    context = canvas.getContext('2d', { alpha: false, willReadFrequently: true });
    frameUrl = request.frameUrl;
    quality = request.quality;
    if (!context) fail(new Error('无法创建导出画布'));
    return;
  }
  const { index, bitmap } = request;
  if (failed || !canvas || !context) {
    bitmap.close();
    return;
  }
  const encodeStarted = performance.now();
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  // The canvas is copied when the encoding is asked for, so the next frame may be drawn at once.
  const jpeg = canvas
    .convertToBlob({ type: 'image/jpeg', quality })
    .then((blob) => ({ blob, encodeMs: performance.now() - encodeStarted }));
  delivered = delivered.then(() => send(index, jpeg)).catch(fail);
};
