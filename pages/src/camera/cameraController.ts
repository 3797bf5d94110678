// The camera window's behaviour: the camera opened while the bubble is shown, and the camera
// clip recorded while the recorder records, streamed piece by piece into the project folder.
import { errorText, invoke, listen, type Events } from '../bridge';
import { ClipClock } from '../lib/media/clipClock';
import { ClipUpload } from '../lib/media/clipUpload';
import { createStore, type Store } from '../lib/state/store';
import type { ClipEncoder, StartClipEncoder } from './clipEncoder';

export const STATUS = {
  starting: '启动中…',
  preview: '预览中',
  recording: 'REC',
  unavailable: '摄像头不可用',
  startFailed: '录制启动失败',
} as const;

export const SAVE_FAILED_TEXT = '摄像头保存失败，原始数据已保留';

export interface CameraView {
  stream: MediaStream | null;
  recording: boolean;
  status: string;
  error: string | null;
}

export const CAMERA_REQUEST: MediaStreamConstraints = {
  video: { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 30, max: 30 } },
  audio: false,
};

export interface CameraDeps {
  openStream(): Promise<MediaStream>;
  startEncoder: StartClipEncoder;
  /** The page's clock in milliseconds. */
  now(): number;
  /** Whether the window is on screen when the page starts. */
  initiallyVisible(): boolean;
}

type RecorderState = Events['recorder://state'];

interface Recording {
  projectId: string;
  clock: ClipClock;
  upload: ClipUpload;
  encoder: ClipEncoder;
  error: string | null;
}

const isRecordingPhase = (phase: string) => phase === 'recording' || phase === 'paused';

export class CameraController {
  readonly store: Store<CameraView> = createStore<CameraView>({
    stream: null,
    recording: false,
    status: STATUS.starting,
    error: null,
  });

  private visible = false;
  private closing = false;
  private opening = false;
  private starting = false;
  private video: HTMLVideoElement | null = null;
  private lastState: RecorderState | null = null;
  private lastStateAt = 0;
  private recording: Recording | null = null;
  // A project's clip is begun once: a second begin would truncate what was written (the bubble
  // hidden and shown again mid-recording), and a failed start is not retried on every state.
  private readonly begunProjects = new Set<string>();
  private unsubscribe: (() => void)[] = [];

  constructor(private readonly deps: CameraDeps) {}

  /** Follows the system's events; call once, after the picture element is attached. */
  start(): void {
    this.unsubscribe = [
      listen('camera://visibility', (payload) => this.onVisibility(payload.visible)),
      listen('recorder://state', (payload) => this.onRecorderState(payload)),
    ];
    // A recording that began before this page loaded is one to join.
    invoke('recorder_state')
      .then((state) => {
        if (this.lastState === null) this.onRecorderState({ ...state, elapsedSec: state.elapsedSecs });
      })
      .catch((error: unknown) => console.warn('recorder_state 失败', errorText(error)));
    // A window shown before its page could listen has missed the event that said so.
    if (this.deps.initiallyVisible()) this.onVisibility(true);
  }

  /** Closing the page: the camera is released and an open clip is finished. */
  close(): void {
    this.closing = true;
    this.unsubscribe.forEach((stop) => stop());
    this.unsubscribe = [];
    this.closeCamera();
  }

  attachVideo(video: HTMLVideoElement | null): void {
    this.video = video;
    const { stream } = this.store.get();
    if (video && stream && video.srcObject !== stream) this.showStream(video, stream);
  }

  onVisibility(visible: boolean): void {
    this.visible = visible;
    if (visible) void this.openCamera();
    else this.closeCamera();
  }

  onRecorderState(state: RecorderState): void {
    this.lastState = state;
    this.lastStateAt = this.deps.now();
    this.recording?.clock.observe(state.phase, state.elapsedSec, this.lastStateAt);
    if (state.phase === 'recording') {
      // A paused clip goes on by itself: its clock places frames again.
      if (!this.recording && state.projectId) void this.startRecording(state.projectId);
    } else if (state.phase !== 'paused') {
      this.stopRecording();
    }
  }

  private async openCamera(): Promise<void> {
    if (this.store.get().stream || this.opening || this.closing) return;
    this.opening = true;
    let stream: MediaStream;
    try {
      stream = await this.deps.openStream();
    } catch (error) {
      console.warn('getUserMedia 失败', errorText(error));
      if (!this.closing) this.store.set({ status: STATUS.unavailable, error: STATUS.unavailable });
      return;
    } finally {
      this.opening = false;
    }
    if (this.closing || !this.visible) {
      stream.getTracks().forEach((track) => track.stop());
      return;
    }
    this.store.set({ stream, status: STATUS.preview, error: null });
    if (this.video) this.showStream(this.video, stream);
    const last = this.lastState;
    if (last?.phase === 'recording' && last.projectId) void this.startRecording(last.projectId);
  }

  private showStream(video: HTMLVideoElement, stream: MediaStream): void {
    video.srcObject = stream;
    // A refused start leaves the picture still; the stream itself goes on.
    Promise.resolve(video.play()).catch(() => {});
  }

  private closeCamera(): void {
    this.stopRecording();
    const { stream } = this.store.get();
    stream?.getTracks().forEach((track) => track.stop());
    if (this.video) this.video.srcObject = null;
    if (stream) this.store.set({ stream: null });
  }

  private stillRecording(projectId: string): boolean {
    const last = this.lastState;
    return (
      !this.closing &&
      !!this.store.get().stream &&
      last !== null &&
      isRecordingPhase(last.phase) &&
      last.projectId === projectId
    );
  }

  private async startRecording(projectId: string): Promise<void> {
    if (this.starting || this.recording || !this.store.get().stream || !this.video || this.closing) return;
    if (this.begunProjects.has(projectId)) return;
    this.begunProjects.add(projectId);
    this.starting = true;
    let begun = false;
    try {
      await invoke('begin_camera_file', { projectId });
      begun = true;
      if (!this.stillRecording(projectId)) {
        await this.finishFile(projectId, false);
        return;
      }
      const clock = new ClipClock();
      if (this.lastState) clock.observe(this.lastState.phase, this.lastState.elapsedSec, this.lastStateAt);
      const upload = new ClipUpload(
        async (bytes) => {
          await invoke('write_camera_chunk', { projectId, chunkB64: base64Of(bytes) });
        },
        (message) => {
          console.warn('摄像头分块写入失败', message);
          if (!this.closing) this.store.set({ error: SAVE_FAILED_TEXT });
        },
      );
      const pending: { error: string | null } = { error: null };
      const encoder = await this.deps.startEncoder(this.video, clock, {
        onPiece: (bytes) => upload.push(bytes),
        onError: (message) => {
          console.warn('摄像头编码失败', message);
          if (this.recording) this.recording.error ??= message;
          else pending.error ??= message;
        },
      });
      this.recording = { projectId, clock, upload, encoder, error: pending.error };
      this.store.set({ recording: true, status: STATUS.recording, error: null });
      // The recording may have ended while the encoder started.
      if (!this.stillRecording(projectId)) this.stopRecording();
    } catch (error) {
      console.warn('摄像头录制启动失败', errorText(error));
      if (begun) await this.finishFile(projectId, false).catch(() => {});
      if (!this.closing) this.store.set({ status: STATUS.startFailed });
    } finally {
      this.starting = false;
    }
  }

  private stopRecording(): void {
    const recording = this.recording;
    if (!recording) return;
    this.recording = null;
    this.store.set({
      recording: false,
      status: this.store.get().stream ? STATUS.preview : this.store.get().status,
    });
    void this.finishRecording(recording);
  }

  private async finishRecording(recording: Recording): Promise<void> {
    await recording.encoder.stop();
    await recording.upload.drain();
    const success = recording.error === null && recording.upload.error === null;
    let finished = true;
    try {
      await this.finishFile(recording.projectId, success);
    } catch (error) {
      console.warn('摄像头文件收尾失败', errorText(error));
      finished = false;
    }
    if ((!success || !finished) && !this.closing) this.store.set({ error: SAVE_FAILED_TEXT });
  }

  private finishFile(projectId: string, success: boolean): Promise<boolean> {
    return invoke('finish_camera_file', { projectId, success });
  }
}

// Standard Base64 of the bytes, the binary text built in slices so no call gets too many
// arguments.
export function base64Of(bytes: Uint8Array): string {
  const SLICE = 32_768;
  let binary = '';
  for (let at = 0; at < bytes.byteLength; at += SLICE) {
    binary += String.fromCharCode(...bytes.subarray(at, at + SLICE));
  }
  return btoa(binary);
}
