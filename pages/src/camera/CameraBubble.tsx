import { useEffect, useRef } from 'preact/hooks';
import { startWindowDrag, startWindowResize } from '../bridge';
import { useStore } from '../ui/useStore';
import type { CameraController } from './cameraController';

/** The floating camera picture: drag it to move the window, its grip to resize it. */
export function CameraBubble({ controller }: { controller: CameraController }) {
  const view = useStore(controller.store);
  const video = useRef<HTMLVideoElement>(null);

  useEffect(() => {
    controller.attachVideo(video.current);
    controller.start();
    const close = () => controller.close();
    window.addEventListener('pagehide', close);
    return () => {
      window.removeEventListener('pagehide', close);
      close();
      controller.attachVideo(null);
    };
  }, [controller]);

  const drag = (event: PointerEvent) => {
    if (event.button === 0) startWindowDrag();
  };
  const resize = (event: PointerEvent) => {
    if (event.button !== 0) return;
    event.stopPropagation();
    startWindowResize('sw');
  };

  return (
    <div class="camera-bubble" onPointerDown={drag}>
      <video class="camera-bubble__picture" ref={video} muted playsInline autoplay />
      {view.recording && <span class="camera-bubble__dot" aria-label="录制中" />}
      {view.error && <div class="camera-bubble__error">{view.error}</div>}
      <span class="camera-bubble__status">{view.status} · 拖动</span>
      <button type="button" class="camera-bubble__grip" title="拖动调整大小" onPointerDown={resize}>
        ⤢
      </button>
    </div>
  );
}
