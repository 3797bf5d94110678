interface ErrorToastProps {
  text: string;
  onDismiss: () => void;
}

/** The last failure, one line above the bar, until clicked away. */
export function ErrorToast({ text, onDismiss }: ErrorToastProps) {
  return (
    <div class="recorder-toast" role="alert">
      <button type="button" class="recorder-toast__button" title={text} onClick={onDismiss}>
        <span class="recorder-toast__text">{text}</span>
        <span class="recorder-toast__hint">点击关闭</span>
      </button>
    </div>
  );
}
