import { describe, expect, it } from 'vitest';
import { deleteConfirmText, deleteFailureLine, deleteFailureSummary } from './deletion';

describe('deletion texts', () => {
  it.each([
    [1, '确定删除这条录制吗？删除后无法恢复。'],
    [2, '确定删除选中的 2 条录制吗？删除后无法恢复。'],
    [40, '确定删除选中的 40 条录制吗？删除后无法恢复。'],
  ])('asks about %i', (count, text) => {
    expect(deleteConfirmText(count)).toBe(text);
  });

  it('sums up failures one per line, and says nothing without any', () => {
    expect(deleteFailureSummary([])).toBeNull();
    expect(deleteFailureSummary([deleteFailureLine('演示 1', '项目不存在')])).toBe('有 1 条录制删除失败：\n演示 1：项目不存在');
    expect(deleteFailureSummary(['a：x', 'b：y'])).toBe('有 2 条录制删除失败：\na：x\nb：y');
  });
});
