// A recording decoded from start to end with WebCodecs, for the export: frame-exact and many
// times faster than seeking a <video> element once per frame.

import { rangeReader, readMp4VideoTrack, type ByteReader, type Mp4VideoTrack } from '../../lib/media/mp4Demux';

// Chunks given to the decoder and frames it has output but nobody took yet: enough to keep it
// busy, few enough that 1440p frames do not pile up in memory.
const DECODE_AHEAD = 8;
const FRAMES_AHEAD = 6;
// A decoder that neither outputs nor fails for this long is stuck.
const STALL_MS = 10_000;

const microseconds = (seconds: number) => Math.round(seconds * 1e6);

/** The largest value in the ascending list at most `value`; the first when none is. */
function latestAtOrBefore(sorted: readonly number[], value: number): number {
  let low = 0;
  let high = sorted.length - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (sorted[middle]! <= value) low = middle;
    else high = middle - 1;
  }
  return sorted[low]!;
}

export class DecodedVideo {
  readonly width: number;
  readonly height: number;
  /** Seconds. */
  readonly duration: number;
  private readonly decoder: VideoDecoder;
  private readonly shownTimes: number[];
  private next = 0;
  private pumping = false;
  private flushing = false;
  private drained = false;
  private readonly waiting: VideoFrame[] = [];
  private current: VideoFrame | null = null;
  private failure: Error | null = null;
  private wake: (() => void) | null = null;

  private constructor(
    private readonly track: Mp4VideoTrack,
    private readonly read: ByteReader,
  ) {
    this.width = track.codedWidth;
    this.height = track.codedHeight;
    this.duration = track.duration;
    this.shownTimes = track.samples.map((s) => microseconds(s.presentationTime)).sort((a, b) => a - b);
    this.decoder = new VideoDecoder({
      output: (frame) => {
        this.waiting.push(frame);
        this.wake?.();
        this.pump();
      },
      error: (error) => {
        this.failure = new Error(`视频解码失败: ${error.message}`);
        this.wake?.();
      },
    });
    // Room in the decoder's queue is the moment to give it more.
    this.decoder.addEventListener('dequeue', () => this.pump());
    this.decoder.configure(DecodedVideo.config(track));
  }

  private static config(track: Mp4VideoTrack): VideoDecoderConfig {
    return {
      codec: track.codec,
      description: track.description,
      codedWidth: track.codedWidth,
      codedHeight: track.codedHeight,
      optimizeForLatency: false,
    };
  }

  /**
   * Opens the H.264 track of the MP4 at `url`. Rejects when this webview cannot decode it, so
   * that the caller can take the slower way.
   */
  static async open(url: string): Promise<DecodedVideo> {
    if (typeof VideoDecoder === 'undefined') throw new Error('此环境不支持 WebCodecs 解码');
    const source = rangeReader(url);
    const track = await readMp4VideoTrack(source.read, await source.size());
    if (track.samples.length === 0) throw new Error('视频没有任何帧');
    const support = await VideoDecoder.isConfigSupported(DecodedVideo.config(track));
    if (!support.supported) throw new Error(`不支持的视频编码: ${track.codec}`);
    return new DecodedVideo(track, source.read);
  }

  /**
   * The frame the recording shows at `t` seconds: the last one presented at or before it (the
   * first before the recording starts). Times must not go back. The frame stays valid until the
   * next call or close(); the caller must not close it. The decoder works on the next frames
   * meanwhile.
   */
  async frameAt(t: number): Promise<VideoFrame> {
    const target = latestAtOrBefore(this.shownTimes, microseconds(t) + 1);
    for (;;) {
      while (this.waiting.length > 0 && this.waiting[0]!.timestamp <= target) {
        this.current?.close();
        this.current = this.waiting.shift()!;
      }
      const settled = this.current && (this.current.timestamp === target || this.waiting.length > 0 || this.drained);
      this.pump();
      if (settled) return this.current!;
      if (this.failure) throw this.failure;
      if (this.drained) throw new Error('视频解码没有输出任何帧');
      await this.nextEvent();
    }
  }

  close(): void {
    if (this.decoder.state !== 'closed') this.decoder.close();
    this.current?.close();
    this.current = null;
    for (const frame of this.waiting.splice(0)) frame.close();
  }

  /** Keeps the decoder fed while there is room, in the background; at the end, flushes it. */
  private pump(): void {
    if (this.pumping || this.failure || this.drained) return;
    this.pumping = true;
    void (async () => {
      try {
        const samples = this.track.samples;
        while (this.next < samples.length && this.decoder.decodeQueueSize < DECODE_AHEAD && this.waiting.length < FRAMES_AHEAD)
          await this.decodeNext();
        if (this.next === samples.length && !this.flushing) {
          this.flushing = true;
          await this.decoder.flush();
          this.drained = true;
        }
      } catch (error) {
        this.failure ??= error instanceof Error ? error : new Error(`视频解码失败: ${String(error)}`);
      } finally {
        this.pumping = false;
        this.wake?.();
      }
    })();
  }

  private async decodeNext(): Promise<void> {
    const sample = this.track.samples[this.next++]!;
    const data = await this.read(sample.offset, sample.size);
    if (data.length !== sample.size) throw new Error('视频数据不完整');
    this.decoder.decode(
      new EncodedVideoChunk({
        type: sample.keyframe ? 'key' : 'delta',
        timestamp: microseconds(sample.presentationTime),
        duration: microseconds(sample.duration),
        data,
      }),
    );
  }

  /** Until the decoder outputs, fails, has room for more input, or a pump ends. */
  private nextEvent(): Promise<void> {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('视频解码无响应')), STALL_MS);
      const poll = setInterval(() => {
        if (this.decoder.decodeQueueSize < DECODE_AHEAD) done();
      }, 2);
      const done = () => {
        clearTimeout(timer);
        clearInterval(poll);
        this.wake = null;
        resolve();
      };
      this.wake = done;
    });
  }
}
