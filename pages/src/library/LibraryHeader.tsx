import { errorText, invoke } from '../bridge';

function showRecorder() {
  invoke('show_recorder').catch((error: unknown) => window.alert(`打开录制栏失败：${errorText(error)}`));
}

// The recording in progress is stopped and saved before the program ends.
function quit() {
  invoke('quit_app').catch((error: unknown) => window.alert(`退出失败：${errorText(error)}`));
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
      <button type="button" class="vn-button" title="退出 Vornel（Ctrl+Q），进行中的录制会先保存" onClick={quit}>
        退出 Vornel
      </button>
    </header>
  );
}
