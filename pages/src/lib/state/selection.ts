// The library's batch selection: a set of project ids, read against the ids now listed.

export type SelectAllState = 'none' | 'some' | 'all';

/** How many of the selected ids are still listed; ids of projects gone meanwhile do not count. */
export function selectedCount(selected: ReadonlySet<string>, ids: readonly string[]): number {
  return ids.reduce((count, id) => (selected.has(id) ? count + 1 : count), 0);
}

/** The select-all box: checked when every listed project is selected, half-checked when some are. */
export function selectAllState(selected: ReadonlySet<string>, ids: readonly string[]): SelectAllState {
  const count = selectedCount(selected, ids);
  if (count === 0) return 'none';
  return count === ids.length ? 'all' : 'some';
}

/** Select-all selects every listed project, or none when all of them were selected. */
export function toggleAll(selected: ReadonlySet<string>, ids: readonly string[]): ReadonlySet<string> {
  return selectAllState(selected, ids) === 'all' ? new Set() : new Set(ids);
}

export function toggleOne(selected: ReadonlySet<string>, id: string): ReadonlySet<string> {
  const next = new Set(selected);
  if (!next.delete(id)) next.add(id);
  return next;
}

/**
 * The selection without the ids no longer listed. The same set comes back when nothing was
 * removed, so a reload that changes nothing does not disturb what depends on it.
 */
export function pruneSelection(selected: ReadonlySet<string>, ids: readonly string[]): ReadonlySet<string> {
  const listed = new Set(ids);
  const kept = [...selected].filter((id) => listed.has(id));
  return kept.length === selected.size ? selected : new Set(kept);
}

export function selectionCountText(count: number, total: number): string {
  return count > 0 ? `已选 ${count} 条，共 ${total} 条` : `共 ${total} 条录制`;
}
