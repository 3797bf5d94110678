import { selectAllState, selectedCount, selectionCountText } from '../lib/state/selection';
import type { ProjectSummary } from './projectTypes';

interface LibraryToolbarProps {
  projects: readonly ProjectSummary[] | null;
  batchMode: boolean;
  selected: ReadonlySet<string>;
  /** Deleting or a file operation is running. */
  locked: boolean;
  deleting: boolean;
  onToggleBatchMode: () => void;
  onToggleAll: () => void;
  onDeleteSelected: () => void;
}

export function LibraryToolbar(props: LibraryToolbarProps) {
  const { projects, batchMode, selected, locked, deleting } = props;
  const ids = projects?.map((project) => project.id) ?? [];
  const count = selectedCount(selected, ids);
  const allState = selectAllState(selected, ids);
  const deleteLabel = deleting ? '正在删除…' : count > 0 ? `删除所选（${count}）` : '删除所选';

  return (
    <div class="library-toolbar">
      <button
        type="button"
        class="vn-button"
        aria-pressed={batchMode}
        disabled={locked || (ids.length === 0 && !batchMode)}
        onClick={props.onToggleBatchMode}
      >
        {batchMode ? '完成选择' : '批量选择'}
      </button>
      {batchMode && (
        <label class="library-toolbar__all">
          <input
            type="checkbox"
            class="library-checkbox"
            checked={allState === 'all'}
            indeterminate={allState === 'some'}
            disabled={locked || ids.length === 0}
            onChange={props.onToggleAll}
          />
          {allState === 'all' ? '取消全选' : '全选'}
        </label>
      )}
      {projects && <span class="library-toolbar__count">{selectionCountText(count, ids.length)}</span>}
      {batchMode && (
        <button
          type="button"
          class="vn-button vn-button--danger"
          disabled={locked || count === 0}
          onClick={props.onDeleteSelected}
        >
          {deleteLabel}
        </button>
      )}
    </div>
  );
}
