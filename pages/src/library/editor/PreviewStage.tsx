import type { RefObject } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { newCameraSyncState, syncCameraClip } from '../../lib/media/cameraSync';
import type { CaptionCue } from '../../lib/scene/captions';
import { cursorGlyphBox, CURSOR_GLYPH_PATH, CURSOR_GLYPH_VIEWBOX, drawCaption } from '../../lib/scene/drawing';
import { keyframesOf, type KeyframeCache } from '../../lib/scene/keyframeCache';
import {
  designSize,
  keepBubbleInside,
  layoutScene,
  sourceSizeOrDefault,
  type Look,
  type OutputFraction,
  type OutputSize,
} from '../../lib/scene/look';
import {
  clickRingStyle,
  CLICK_RING_COLOUR,
  pointerFrameAt,
  type PointerOptions,
  type PointerPath,
} from '../../lib/scene/pointer';
import type { ZoomSegment } from '../../lib/scene/zoom';
import { segmentAt, zoomTransformAt } from '../../lib/scene/zoomTransform';
import { SHOWN_CLASS, SPARE_CLASS } from './useKeptPlayback';

// Written only when it changes: an unchanged picture then costs the page no style work per frame.
function setTransform(element: HTMLElement | SVGElement, value: string): void {
  if (element.style.transform !== value) element.style.transform = value;
}

export interface PreviewStageProps {
  screenUrl: string;
  /** Only when the project has a camera clip and the bubble is on. */
  cameraUrl: string | null;
  sourceWidth: number;
  sourceHeight: number;
  look: Look;
  segments: readonly ZoomSegment[];
  keyframes: KeyframeCache;
  /** The pointer track prepared for drawing, or null while there is none. */
  pointerPath: PointerPath | null;
  pointer: PointerOptions;
  captions: readonly CaptionCue[] | null;
  /** The stage lends the editor its elements: the shown recording, and with cuts its spare. */
  videoRef: RefObject<HTMLVideoElement>;
  spareRef: RefObject<HTMLVideoElement>;
  /** Whether a spare element of the recording waits at the next cut's end. */
  withSpare: boolean;
  cameraRef: RefObject<HTMLVideoElement>;
  onMetadata: (video: HTMLVideoElement) => void;
  /** The recording can start playing (also again after a seek). */
  onCanPlay: () => void;
  /** Also after every seek. */
  onTimeUpdate: (time: number) => void;
  onPlayingChange: (playing: boolean) => void;
  onLoadError: () => void;
  onBubbleMove: (position: OutputFraction) => void;
}

declare global {
  interface Window {
    /** The video time the stage last drew its scene for: scripts read the stage once it shows a seek. */
    vornelStageDrawnTime?: number;
  }
}

/** Rings drawn at once at most: a double click shows two. */
const RING_POOL = 4;

/** The press rings of this instant on the pool of circles, with the look the export draws them with. */
function showRings(
  layer: SVGSVGElement | null,
  shown: readonly { x: number; y: number; progress: number }[],
  width: number,
  height: number,
  size: number,
): void {
  if (!layer) return;
  layer.querySelectorAll('circle').forEach((circle, i) => {
    const ring = shown[i];
    const display = ring ? '' : 'none';
    if (circle.style.display !== display) circle.style.display = display;
    if (!ring) return;
    const style = clickRingStyle(ring.progress, size);
    circle.setAttribute('cx', String(ring.x * width));
    circle.setAttribute('cy', String(ring.y * height));
    circle.setAttribute('r', String(style.radius));
    circle.setAttribute('stroke-width', String(style.lineWidth));
    circle.setAttribute('stroke-opacity', String(style.alpha));
  });
}

/** The scale of the design scene in its container, kept up to date. */
function useContainerScale(container: RefObject<HTMLElement>, design: OutputSize): number {
  const [scale, setScale] = useState(0);
  const { width, height } = design;
  useLayoutEffect(() => {
    const element = container.current;
    if (!element) return;
    const measure = () => setScale(Math.max(0, Math.min(element.clientWidth / width, element.clientHeight / height)));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [container, width, height]);
  return scale;
}

/**
 * The styled scene the recording plays in: the picture inside its frame, moved by the zoom
 * keyframes on every display frame, the pointer glyph, the caption band and the camera bubble.
 */
export function PreviewStage(props: PreviewStageProps) {
  const { look, pointerPath, pointer: pointerOptions, captions, segments, keyframes, cameraUrl, videoRef, spareRef, cameraRef } = props;
  const container = useRef<HTMLDivElement>(null);
  const bounds = useRef<HTMLDivElement>(null);
  const picture = useRef<HTMLDivElement>(null);
  const glyph = useRef<SVGSVGElement>(null);
  const rings = useRef<SVGSVGElement>(null);
  const captionSurface = useRef<HTMLCanvasElement>(null);
  const dragging = useRef(false);
  const design = designSize(look.shape);
  const scale = useContainerScale(container, design);
  const [videoSize, setVideoSize] = useState<{ width: number; height: number } | null>(null);

  const source = sourceSizeOrDefault(videoSize?.width ?? props.sourceWidth, videoSize?.height ?? props.sourceHeight);
  const layout = layoutScene(design.width, design.height, source.width, source.height, look);
  const { rect } = layout;
  const glyphSize = layout.cursorSize * pointerOptions.size;
  const box = cursorGlyphBox(glyphSize);

  // The per-frame loop; any change of its inputs starts it over with a clean caption surface.
  useEffect(() => {
    const canvas = captionSurface.current;
    const context = canvas?.getContext('2d') ?? null;
    context?.clearRect(0, 0, design.width, design.height);
    const sync = newCameraSyncState();
    let lastCaptionTime = Number.NaN;
    let frame = 0;
    const draw = () => {
      frame = requestAnimationFrame(draw);
      // Read each frame: at a cut the spare becomes the shown element.
      const video = videoRef.current;
      if (!video) return;
      const t = video.currentTime;
      const segment = segmentAt(segments, t);
      const zoom = zoomTransformAt(t, segment ? keyframesOf(keyframes, segment.id) : null, rect.width, rect.height);
      const layer = picture.current;
      if (layer) setTransform(layer, `translate(${rect.x + zoom.x}px, ${rect.y + zoom.y}px) scale(${zoom.scale})`);

      const pointer = pointerPath ? pointerFrameAt(pointerPath, pointerOptions, t) : null;
      const mark = glyph.current;
      if (mark) {
        const shown = pointer !== null && pointer.opacity > 0;
        const display = shown ? '' : 'none';
        if (mark.style.display !== display) mark.style.display = display;
        // The arrow's tip on the pointer, as the exporter draws it.
        if (shown) {
          const left = pointer.x * rect.width - box.tipInset;
          const top = pointer.y * rect.height - box.tipInset;
          setTransform(mark, `translate(${left}px, ${top}px)`);
          const opacity = pointer.opacity < 1 ? String(pointer.opacity) : '';
          if (mark.style.opacity !== opacity) mark.style.opacity = opacity;
        }
      }
      showRings(rings.current, pointer?.rings ?? [], rect.width, rect.height, glyphSize);
      if (context && captions && t !== lastCaptionTime) {
        lastCaptionTime = t;
        context.clearRect(0, 0, design.width, design.height);
        drawCaption(context, design.width, design.height, captions, t);
      }
      const camera = cameraRef.current;
      if (camera) {
        syncCameraClip(
          sync,
          camera,
          { time: t, paused: video.paused, ended: video.ended, seeking: video.seeking, playbackRate: video.playbackRate },
          performance.now(),
        );
      }
      window.vornelStageDrawnTime = t;
    };
    frame = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(frame);
  }, [videoRef, cameraRef, segments, keyframes, pointerPath, pointerOptions, captions, rect.x, rect.y, rect.width, rect.height, box.tipInset, glyphSize, cameraUrl, design.width, design.height]);

  const moveBubble = (event: PointerEvent) => {
    const area = bounds.current?.getBoundingClientRect();
    if (!dragging.current || !area || area.width <= 0 || area.height <= 0) return;
    props.onBubbleMove(
      keepBubbleInside({ x: (event.clientX - area.left) / area.width, y: (event.clientY - area.top) / area.height }),
    );
  };
  const endDrag = () => {
    dragging.current = false;
  };

  const time = () => videoRef.current?.currentTime ?? 0;
  // Only the shown element speaks for the recording; the spare's seeks and pauses are its own.
  const shown = (event: Event) => event.currentTarget === videoRef.current;
  // The spare is made with the first cut and kept after: the shown one may be either element.
  const spareMade = useRef(false);
  spareMade.current ||= props.withSpare;
  const slots = spareMade.current ? [0, 1] : [0];
  const placeVideo = (slot: number, element: HTMLVideoElement | null) => {
    if (!element || element.className) return;
    if (slot === 0) {
      videoRef.current = element;
      element.className = SHOWN_CLASS;
    } else {
      spareRef.current = element;
      element.className = SPARE_CLASS;
      element.muted = true;
    }
  };
  const border = Math.max(2, 0.05 * layout.faceDiameter);
  return (
    <div ref={container} class="stage">
      <div ref={bounds} class="stage__bounds" style={{ width: `${design.width * scale}px`, height: `${design.height * scale}px` }}>
        <div
          class="stage__scene"
          style={{
            width: `${design.width}px`,
            height: `${design.height}px`,
            transform: `scale(${scale})`,
            borderRadius: `${layout.sceneRadius}px`,
            background: look.background,
          }}
        >
          <div ref={picture} class="stage__picture" style={{ width: `${rect.width}px`, height: `${rect.height}px` }}>
            <div class="stage__screen" style={{ borderRadius: `${layout.radius}px` }}>
              {slots.map((slot) => (
                <video
                  key={slot}
                  ref={(element) => placeVideo(slot, element)}
                  crossOrigin="anonymous"
                  preload="auto"
                  src={props.screenUrl}
                  onLoadedMetadata={(event) => {
                    const video = event.currentTarget;
                    if (!shown(event)) return;
                    if (video.videoWidth > 0 && video.videoHeight > 0)
                      setVideoSize({ width: video.videoWidth, height: video.videoHeight });
                    props.onMetadata(video);
                  }}
                  onCanPlay={(event) => shown(event) && props.onCanPlay()}
                  onTimeUpdate={(event) => shown(event) && props.onTimeUpdate(time())}
                  onSeeked={(event) => shown(event) && props.onTimeUpdate(time())}
                  onPlay={(event) => shown(event) && props.onPlayingChange(true)}
                  onPause={(event) => shown(event) && props.onPlayingChange(false)}
                  onEnded={(event) => shown(event) && props.onPlayingChange(false)}
                  onError={(event) => shown(event) && props.onLoadError()}
                />
              ))}
              <svg
                ref={rings}
                class="stage__rings"
                width={rect.width}
                height={rect.height}
                viewBox={`0 0 ${rect.width} ${rect.height}`}
                aria-hidden="true"
              >
                {Array.from({ length: RING_POOL }, (_, i) => (
                  <circle key={i} fill="none" stroke={CLICK_RING_COLOUR} style={{ display: 'none' }} />
                ))}
              </svg>
              <svg
                ref={glyph}
                class="stage__pointer"
                viewBox={CURSOR_GLYPH_VIEWBOX}
                width={box.width}
                height={box.height}
                style={{ display: 'none' }}
                aria-hidden="true"
              >
                <path d={CURSOR_GLYPH_PATH} fill="#111114" stroke="#ffffff" stroke-width={box.strokeWidth} stroke-linejoin="round" />
              </svg>
            </div>
          </div>
          {cameraUrl && (
            <div
              class="stage__bubble"
              title="按住拖动画中画"
              style={{
                width: `${layout.faceDiameter}px`,
                height: `${layout.faceDiameter}px`,
                left: `${layout.faceCentre.x - layout.faceDiameter / 2}px`,
                top: `${layout.faceCentre.y - layout.faceDiameter / 2}px`,
                borderWidth: `${border}px`,
              }}
              onPointerDown={(event) => {
                if (event.button !== 0) return;
                // Otherwise the press also selects the page's text, and the next press on the bubble
                // drags that selection away instead of the bubble.
                event.preventDefault();
                event.currentTarget.setPointerCapture(event.pointerId);
                dragging.current = true;
              }}
              onPointerMove={moveBubble}
              onPointerUp={endDrag}
              onPointerCancel={endDrag}
            >
              <video
                ref={cameraRef}
                class="stage__camera"
                style={{
                  left: `${-border}px`,
                  top: `${-border}px`,
                  width: `${layout.faceDiameter}px`,
                  height: `${layout.faceDiameter}px`,
                }}
                src={cameraUrl}
                muted
                preload="auto"
                crossOrigin="anonymous"
              />
            </div>
          )}
          <canvas ref={captionSurface} class="stage__captions" width={design.width} height={design.height} />
        </div>
      </div>
    </div>
  );
}
