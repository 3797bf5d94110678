export function EmptyState() {
  return (
    <div class="library-empty">
      <span class="vn-mark library-empty__tile" aria-hidden="true" />
      <h2 class="library-empty__title">还没有录制</h2>
      <p class="library-empty__text">
        按 <kbd>Alt</kbd>+<kbd>Shift</kbd>+<kbd>R</kbd> 或点击「新建录制」开始。
        <br />
        录制完成后，视频会自动保存在这里。
      </p>
    </div>
  );
}
