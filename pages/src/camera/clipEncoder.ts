// The camera clip as a WebM file made in the page:
//
//   <video> showing the camera ─▶ VideoFrame per frame, placed by ClipClock ─▶ VideoEncoder (VP8)
//     ─▶ mediabunny's WebM muxer (append only, a cluster per second) ─▶ onPiece(bytes), in order
//
// Not the webview's media recorder: on this WebKitGTK it claims "video/mp4" only and gave a
// single empty piece from the camera's stream (measured with the mock camera, as it gave none
// from a canvas), while its VideoEncoder encodes VP8 at 1280 × 720 and 30 frames a second.
// VideoEncoder.isConfigSupported is never called: on this webview its answer never came back.
// The muxer hands over each cluster once it is complete and never goes back to change what it
// handed over, so the pieces appended in order form a WebM that FFmpeg reads even when the
// recording is cut short.
import { EncodedPacket, EncodedVideoPacketSource, NullTarget, Output, WebMOutputFormat } from 'mediabunny';
import type { ClipClock } from '../lib/media/clipClock';

export const CLIP_BITRATE = 4_000_000;
const FRAME_RATE = 30;
const FRAME_DURATION_US = Math.round(1_000_000 / FRAME_RATE);
// Frames waiting in the encoder beyond this are dropped rather than queued: the clip keeps its
// timeline and the page its memory on a busy machine.
const MAX_ENCODE_QUEUE = 4;

export interface ClipEncoderHooks {
  /** One piece of the file; pieces come in file order. */
  onPiece(bytes: Uint8Array): void;
  /** The first failure of the encoder or the muxer; later frames are dropped. */
  onError(message: string): void;
}

export interface ClipEncoder {
  /** Encodes what is queued, hands over the last cluster and releases the encoder. */
  stop(): Promise<void>;
}

export type StartClipEncoder = (video: HTMLVideoElement, clock: ClipClock, hooks: ClipEncoderHooks) => Promise<ClipEncoder>;

export const startClipEncoder: StartClipEncoder = async (video, clock, hooks) => {
  const width = video.videoWidth;
  const height = video.videoHeight;
  if (width === 0 || height === 0) throw new Error('摄像头画面尚未就绪');

  let failed = false;
  const fail = (error: unknown) => {
    if (failed) return;
    failed = true;
    hooks.onError(error instanceof Error ? error.message : String(error));
  };

  // Each piece must start where the previous one ended; anything else is no longer one file.
  let position = 0;
  const piece = (data: Uint8Array, start: number) => {
    if (start !== position) {
      fail(new Error(`摄像头片段位置不连续（${start}，应为 ${position}）`));
      return;
    }
    position += data.byteLength;
    if (!failed) hooks.onPiece(data.slice());
  };
  const output = new Output({
    format: new WebMOutputFormat({
      appendOnly: true,
      minimumClusterDuration: 1,
      onEbmlHeader: piece,
      onSegmentHeader: piece,
      onCluster: (data, start) => piece(data, start),
    }),
    target: new NullTarget(),
  });
  const source = new EncodedVideoPacketSource('vp8');
  output.addVideoTrack(source, { frameRate: FRAME_RATE });
  await output.start();

  // Packets reach the muxer one after the other, in the encoder's order.
  let muxing: Promise<void> = Promise.resolve();
  const encoder = new VideoEncoder({
    output: (chunk, meta) => {
      const packet = EncodedPacket.fromEncodedChunk(chunk);
      muxing = muxing.then(() => (failed ? undefined : source.add(packet, meta))).catch(fail);
    },
    error: fail,
  });
  encoder.configure({ codec: 'vp8', width, height, bitrate: CLIP_BITRATE, framerate: FRAME_RATE, latencyMode: 'realtime' });

  let pumping = true;
  const takeFrame = () => {
    if (!pumping) return;
    scheduleNext();
    if (failed || encoder.state !== 'configured' || encoder.encodeQueueSize > MAX_ENCODE_QUEUE) return;
    if (video.readyState < HTMLMediaElement.HAVE_CURRENT_DATA) return;
    const at = clock.place(performance.now());
    if (!at) return;
    try {
      const frame = new VideoFrame(video, { timestamp: at.timestampUs, duration: FRAME_DURATION_US });
      try {
        encoder.encode(frame, { keyFrame: at.keyFrame });
      } finally {
        frame.close();
      }
    } catch (error) {
      fail(error);
    }
  };
  // A frame callback per camera frame where the element offers one; a timer otherwise.
  const scheduleNext = () => {
    if (typeof video.requestVideoFrameCallback === 'function') video.requestVideoFrameCallback(takeFrame);
    else window.setTimeout(takeFrame, FRAME_DURATION_US / 1000);
  };
  scheduleNext();

  return {
    async stop() {
      pumping = false;
      try {
        if (encoder.state === 'configured') await encoder.flush();
      } catch (error) {
        fail(error);
      }
      if (encoder.state !== 'closed') encoder.close();
      await muxing;
      try {
        if (!failed) await output.finalize();
        else await output.cancel();
      } catch (error) {
        fail(error);
      }
    },
  };
};
