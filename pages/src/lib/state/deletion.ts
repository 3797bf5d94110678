// Texts of deleting recordings: the question before, the summary of what failed after.

export function deleteConfirmText(count: number): string {
  return count === 1 ? '确定删除这条录制吗？删除后无法恢复。' : `确定删除选中的 ${count} 条录制吗？删除后无法恢复。`;
}

export function deleteFailureLine(title: string, error: string): string {
  return `${title}：${error}`;
}

/** One message for all the deletions that failed, or null when none did. */
export function deleteFailureSummary(failureLines: readonly string[]): string | null {
  if (failureLines.length === 0) return null;
  return `有 ${failureLines.length} 条录制删除失败：\n${failureLines.join('\n')}`;
}
