// The page's side of the JPEG frame stream: drawn frames go to a worker that encodes and posts
// them (frameSender.worker.ts), a few at a time so that the page never runs far ahead of FFmpeg.

// No word from the worker for this long while frames wait: the export has stalled.
const STALL_MS = 60_000;

export type FrameSenderRequest =
  | { kind: 'start'; frameUrl: string; width: number; height: number; quality: number }
  | { kind: 'frame'; index: number; bitmap: ImageBitmap };

export type FrameSenderReply =
  | { kind: 'sent'; index: number; encodeMs: number; sendMs: number }
  | { kind: 'failed'; message: string };

export interface SentTimes {
  encode: number;
  send: number;
}

export class FrameSender {
  private readonly worker: Worker;
  private sent = 0;
  private posted = 0;
  private failure: Error | null = null;
  private wake: (() => void) | null = null;

  constructor(
    frameUrl: string,
    width: number,
    height: number,
    private readonly inFlight: number,
    private readonly times: SentTimes,
    quality: number,
  ) {
    this.worker = new Worker(new URL('./frameSender.worker.ts', import.meta.url), { type: 'module' });
    this.worker.onmessage = (event: MessageEvent<FrameSenderReply>) => {
      const reply = event.data;
      if (reply.kind === 'sent') {
        this.sent = reply.index + 1;
        this.times.encode += reply.encodeMs;
        this.times.send += reply.sendMs;
      } else {
        this.failure ??= new Error(reply.message);
      }
      this.wake?.();
    };
    this.worker.onerror = (event) => {
      this.failure ??= new Error(`导出帧发送线程出错: ${event.message}`);
      this.wake?.();
    };
    this.post({ kind: 'start', frameUrl, width, height, quality });
  }

  /** Hands the canvas's picture over (the canvas is left blank) once fewer than `inFlight` wait. */
  async write(canvas: OffscreenCanvas): Promise<void> {
    await this.until(() => this.posted - this.sent < this.inFlight);
    const bitmap = canvas.transferToImageBitmap();
    this.post({ kind: 'frame', index: this.posted++, bitmap }, [bitmap]);
  }

  /** Until every frame handed over has arrived. */
  drain(): Promise<void> {
    return this.until(() => this.sent === this.posted);
  }

  close(): void {
    this.worker.terminate();
    this.failure ??= new Error('导出帧发送已结束');
    this.wake?.();
  }

  private post(request: FrameSenderRequest, transfer: Transferable[] = []): void {
    this.worker.postMessage(request, transfer);
  }

  private async until(ready: () => boolean): Promise<void> {
    while (!ready()) {
      if (this.failure) throw this.failure;
      const heard = await new Promise<boolean>((resolve) => {
        const timer = setTimeout(() => resolve(false), STALL_MS);
        this.wake = () => {
          clearTimeout(timer);
          resolve(true);
        };
      });
      this.wake = null;
      if (!heard) this.failure ??= new Error('导出帧发送无响应');
    }
    if (this.failure) throw this.failure;
  }
}
