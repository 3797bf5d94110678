import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';

/**
 * The notice said once on a desktop that shows no tray icon: where the shortcut and the quit live.
 * Asked for after the page's own start-up calls, which it must not delay.
 */
export function useTrayNotice() {
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    invoke('take_tray_notice').then(setText, (error: unknown) => console.warn('托盘提示读取失败', errorText(error)));
  }, []);
  return { text, dismiss: () => setText(null) };
}

export function TrayNotice({ text, onDismiss }: { text: string | null; onDismiss: () => void }) {
  if (!text) return null;
  return (
    <p class="library-notice library-notice--tray" role="note">
      <span>{text}</span>
      <button type="button" class="vn-button" onClick={onDismiss}>
        知道了
      </button>
    </p>
  );
}
