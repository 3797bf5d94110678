interface ToggleButtonProps {
  label: string;
  on: boolean;
  title: string;
  busy?: boolean;
  onToggle: () => void;
}

/** An input switch: its label, with " · 关" while off. */
export function ToggleButton({ label, on, title, busy = false, onToggle }: ToggleButtonProps) {
  return (
    <button
      type="button"
      class="vn-button recorder-toggle"
      title={title}
      aria-pressed={on}
      aria-busy={busy}
      onClick={onToggle}
    >
      {on ? label : `${label} · 关`}
    </button>
  );
}
