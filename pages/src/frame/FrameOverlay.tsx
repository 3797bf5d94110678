import '../ui/common.css';
import './frame.css';
import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke, listen } from '../bridge';
import { usePixelRatio } from '../ui/pixelRatio';
import { framePanels, frameSizeLabel, parseFrameRect, toPage, type PanelBox, type PhysicalRect } from '../lib/state/areaGeometry';

/** Click-through overlay that marks the picked area by dimming everything around it. */
export function FrameOverlay() {
  const [rect, setRect] = useState<PhysicalRect | null>(null);
  const ratio = usePixelRatio();

  useEffect(() => {
    // Events are newer than the rectangle waiting at load, so once one has arrived the
    // answer of take_area_frame is stale and dropped.
    let eventSeen = false;
    const stopShow = listen('area-frame://show', (payload) => {
      eventSeen = true;
      setRect(parseFrameRect(payload));
    });
    const stopHide = listen('area-frame://hide', () => {
      eventSeen = true;
      setRect(null);
    });
    invoke('take_area_frame')
      .then((waiting) => {
        if (!eventSeen) setRect(parseFrameRect(waiting));
      })
      .catch((e: unknown) => console.warn('take_area_frame 失败', errorText(e)));
    return () => {
      stopShow();
      stopHide();
    };
  }, []);

  if (!rect) return null;
  const area = toPage(rect, ratio);
  const panels = framePanels(area);
  return (
    <div class="area-frame">
      <Panel box={panels.above} />
      <Panel box={panels.below} />
      <Panel box={panels.left} />
      <Panel box={panels.right} />
      <div class="area-frame__box" style={{ left: area.x, top: area.y, width: area.width, height: area.height }}>
        <div class="area-frame__border" />
        <span class="area-frame__corner area-frame__corner--nw" />
        <span class="area-frame__corner area-frame__corner--ne" />
        <span class="area-frame__corner area-frame__corner--sw" />
        <span class="area-frame__corner area-frame__corner--se" />
        <div class="vn-badge area-frame__size">{frameSizeLabel(area)}</div>
      </div>
    </div>
  );
}

function Panel({ box }: { box: PanelBox }) {
  return <div class="area-frame__dim" style={box} />;
}
