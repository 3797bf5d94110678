import './recorder.css';
import type { JSX } from 'preact';
import { startWindowDrag } from '../bridge';

const PRIMARY_BUTTON = 0;

/** The floating recorder bar; the whole bar moves its window. */
export function RecorderBar() {
  const onMouseDown = (event: JSX.TargetedMouseEvent<HTMLDivElement>) => {
    if (event.button === PRIMARY_BUTTON) startWindowDrag();
  };
  return (
    <div class="recorder-bar" onMouseDown={onMouseDown}>
      <span class="recorder-bar__grip" aria-hidden="true" />
      <span class="recorder-bar__title">Vornel · 录制</span>
    </div>
  );
}
