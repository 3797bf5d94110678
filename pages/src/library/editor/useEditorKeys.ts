import { useEffect, useRef } from 'preact/hooks';

/** Keys typed into a control belong to the control: a list, a slider, a focused button. */
export function isInsideControl(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest('input, textarea, select, button, [contenteditable]:not([contenteditable="false"])') !== null;
}

/** Where text is typed, Ctrl+Z undoes the typing, not the editor's work. */
function isTextEntry(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest('textarea, [contenteditable]:not([contenteditable="false"])')) return true;
  return target instanceof HTMLInputElement && !['range', 'checkbox', 'radio', 'button', 'submit'].includes(target.type);
}

export interface EditorKeys {
  togglePlayback: () => void;
  deleteSelected: () => void;
  undo: () => void;
  redo: () => void;
}

/**
 * Space plays and pauses; Delete or Backspace removes the selected zoom segment; Ctrl+Z undoes,
 * Ctrl+Shift+Z and Ctrl+Y redo, also right after a slider or a button was used.
 */
export function useEditorKeys(keys: EditorKeys): void {
  const latest = useRef(keys);
  latest.current = keys;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const key = event.key.toLowerCase();
      if ((event.ctrlKey || event.metaKey) && !event.altKey && (key === 'z' || key === 'y')) {
        if (isTextEntry(event.target)) return;
        event.preventDefault();
        if (key === 'y' || event.shiftKey) latest.current.redo();
        else latest.current.undo();
        return;
      }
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
