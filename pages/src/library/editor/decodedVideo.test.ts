// @vitest-environment node
/// <reference types="node" />
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DecodedVideo } from './decodedVideo';

// The real demuxer reads fixtures made by FFmpeg (see src/lib/media/mp4Demux.test.ts for how); the
// decoder is a stand-in that, like a real one, takes chunks in decode order and outputs frames in
// presentation order after a reordering delay, asynchronously.

const fixture = (name: string) => readFileSync(fileURLToPath(new URL(`../../lib/media/__fixtures__/${name}`, import.meta.url)));
// 30 frames at 30 fps with B-frames; its edit list makes the first frame show at 0.
const B_FRAMES = fixture('h264-bframes-moov-last.mp4');
// 60 frames at 30 fps, fragmented, no edit list: the first frame shows at 2/30 s.
const FRAGMENTED = fixture('aac-h264-fragmented.mp4');

const us = (seconds: number) => Math.round(seconds * 1e6);

class FakeFrame {
  closed = false;
  constructor(readonly timestamp: number) {
    made.push(this);
  }
  close() {
    this.closed = true;
  }
}

let made: FakeFrame[] = [];
let failNextDecode: string | null = null;

class FakeDecoder extends EventTarget {
  static isConfigSupported = async () => ({ supported: true });
  state = 'unconfigured';
  decodeQueueSize = 0;
  private held: number[] = [];
  constructor(private readonly init: { output: (frame: FakeFrame) => void; error: (error: Error) => void }) {
    super();
  }
  configure() {
    this.state = 'configured';
  }
  decode(chunk: { timestamp: number }) {
    if (this.state === 'closed') throw new Error('closed');
    this.decodeQueueSize++;
    setTimeout(() => {
      this.decodeQueueSize--;
      this.dispatchEvent(new Event('dequeue'));
      if (failNextDecode) {
        this.init.error(new Error(failNextDecode));
        return;
      }
      this.held.push(chunk.timestamp);
      if (this.held.length > 3) this.emit();
    }, 0);
  }
  async flush() {
    await new Promise((resolve) => setTimeout(resolve, 0));
    while (this.held.length > 0) this.emit();
  }
  close() {
    this.state = 'closed';
  }
  private emit() {
    this.held.sort((a, b) => a - b);
    this.init.output(new FakeFrame(this.held.shift()!));
  }
}

function serve(bytes: Buffer) {
  return async (_url: string, init: { headers: Record<string, string> }) => {
    const [, first, last] = /bytes=(\d+)-(\d+)/.exec(init.headers.Range ?? '')!;
    const end = Math.min(Number(last), bytes.length - 1);
    const body = bytes.subarray(Number(first), end + 1);
    return {
      status: 206,
      headers: { get: (name: string) => (name.toLowerCase() === 'content-range' ? `bytes ${first}-${end}/${bytes.length}` : null) },
      arrayBuffer: async () => body.buffer.slice(body.byteOffset, body.byteOffset + body.length),
    };
  };
}

beforeEach(() => {
  made = [];
  failNextDecode = null;
  vi.stubGlobal('VideoDecoder', FakeDecoder);
  vi.stubGlobal('EncodedVideoChunk', class {
    constructor(init: object) {
      Object.assign(this, init);
    }
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

async function open(bytes: Buffer): Promise<DecodedVideo> {
  vi.stubGlobal('fetch', serve(bytes));
  return DecodedVideo.open('http://door/p1/screen.mp4');
}

describe('DecodedVideo', () => {
  it('gives, for every instant in order, the frame presented last at or before it, through B-frame reordering', async () => {
    const video = await open(B_FRAMES);
    expect([video.width, video.height, video.duration]).toEqual([160, 90, 1]);
    const cases: [number, number][] = [];
    for (let i = 0; i < 30; i++) cases.push([i / 30, i / 30], [i / 30 + 0.02, i / 30]);
    cases.push([1.5, 29 / 30], [7, 29 / 30]);
    for (const [t, shown] of cases) expect((await video.frameAt(t)).timestamp, `t = ${t}`).toBe(us(shown));
    // Each frame was output once and every one but the frame in hand given back.
    expect(made.map((f) => f.timestamp)).toEqual(Array.from({ length: 30 }, (_, i) => us(i / 30)));
    expect(made.filter((f) => !f.closed)).toHaveLength(1);
    video.close();
    expect(made.every((f) => f.closed)).toBe(true);
  });

  it('shows the first frame before the recording starts, and skips frames between far-apart instants', async () => {
    const video = await open(FRAGMENTED);
    expect((await video.frameAt(0)).timestamp).toBe(us(2 / 30));
    expect((await video.frameAt(1)).timestamp).toBe(us(1));
    expect((await video.frameAt(1.999)).timestamp).toBe(us(59 / 30));
    expect((await video.frameAt(2.5)).timestamp).toBe(us(61 / 30));
    video.close();
    expect(made.every((f) => f.closed)).toBe(true);
  });

  it('fails the frame asked for when the decoder fails', async () => {
    const video = await open(B_FRAMES);
    expect((await video.frameAt(0)).timestamp).toBe(0);
    failNextDecode = 'bad data';
    await expect(video.frameAt(0.9)).rejects.toThrow('视频解码失败: bad data');
    video.close();
  });

  it('refuses what the decoder cannot take, so that the export goes the slower way', async () => {
    FakeDecoder.isConfigSupported = async () => ({ supported: false });
    try {
      await expect(open(B_FRAMES)).rejects.toThrow(/^不支持的视频编码: avc1\./);
    } finally {
      FakeDecoder.isConfigSupported = async () => ({ supported: true });
    }
    await expect(open(Buffer.from('not a video at all, just text'))).rejects.toThrow('不是 MP4 文件');
  });
});
