import { useEffect, useRef } from 'preact/hooks';

/** Keys typed into a control belong to the control: a list, a slider, a focused button. */
export function isInsideControl(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest('input, textarea, select, button, [contenteditable]:not([contenteditable="false"])') !== null;
}

export interface EditorKeys {
  togglePlayback: () => void;
  deleteSelected: () => void;
}

/** Space plays and pauses; Delete or Backspace removes the selected zoom segment. */
export function useEditorKeys(keys: EditorKeys): void {
  const latest = useRef(keys);
  latest.current = keys;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (isInsideControl(event.target)) return;
      if (event.key === ' ' || event.code === 'Space') {
        event.preventDefault();
        latest.current.togglePlayback();
      } else if (event.key === 'Delete' || event.key === 'Backspace') {
        latest.current.deleteSelected();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
