import { errorText, invoke } from '../bridge';

function showRecorder() {
  invoke('show_recorder').catch((error: unknown) => window.alert(`打开录制栏失败：${errorText(error)}`));
}

export function LibraryHeader() {
  return (
    <header class="library-header">
      <span class="vn-mark library-mark" aria-hidden="true" />
      <div class="library-header__names">
        <h1 class="library-header__title">Vornel</h1>
        <span class="library-header__subtitle">演示录屏</span>
      </div>
      <span class="library-header__hint">Alt+Shift+R 快速录制</span>
      <button type="button" class="vn-button vn-button--primary" onClick={showRecorder}>
        新建录制
      </button>
    </header>
  );
}
