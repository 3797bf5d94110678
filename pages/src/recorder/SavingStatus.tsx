/** Shown while the stopped recording is being turned into a project. */
export function SavingStatus() {
  return (
    <div class="recorder-saving" role="status">
      <span class="recorder-spinner" aria-hidden="true" />
      <span>正在保存录制…</span>
    </div>
  );
}
