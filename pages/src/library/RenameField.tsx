import type { JSX } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

interface RenameFieldProps {
  title: string;
  onCommit: (text: string) => void;
  onCancel: () => void;
}

// An input method composing Chinese reports its Enter with this key code.
const COMPOSING_KEY_CODE = 229;

/**
 * The title being edited. It keeps its text to itself, so typing re-renders this field only.
 * Enter or leaving the field commits, Escape cancels; whichever comes first counts.
 */
export function RenameField({ title, onCommit, onCancel }: RenameFieldProps) {
  const input = useRef<HTMLInputElement>(null);
  const finished = useRef(false);

  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);

  const finish = (text: string | null) => {
    if (finished.current) return;
    finished.current = true;
    if (text === null) onCancel();
    else onCommit(text);
  };

  const onKeyDown = (event: JSX.TargetedKeyboardEvent<HTMLInputElement>) => {
    if (event.isComposing || event.keyCode === COMPOSING_KEY_CODE) return;
    if (event.key === 'Enter') {
      event.preventDefault();
      finish(event.currentTarget.value);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      finish(null);
    }
  };

  return (
    <input
      ref={input}
      type="text"
      class="project-card__rename"
      aria-label="新标题"
      defaultValue={title}
      onKeyDown={onKeyDown}
      onBlur={(event) => finish(event.currentTarget.value)}
    />
  );
}
