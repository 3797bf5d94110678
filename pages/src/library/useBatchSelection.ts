import { useState } from 'preact/hooks';
import { pruneSelection, toggleAll, toggleOne } from '../lib/state/selection';

const NOTHING: ReadonlySet<string> = new Set();

export interface BatchSelection {
  batchMode: boolean;
  selected: ReadonlySet<string>;
  toggleBatchMode: () => void;
  toggle: (id: string) => void;
  toggleAll: (ids: readonly string[]) => void;
  /** Forgets ids that are no longer listed. */
  prune: (ids: readonly string[]) => void;
}

export function useBatchSelection(): BatchSelection {
  const [batchMode, setBatchMode] = useState(false);
  const [selected, setSelected] = useState(NOTHING);
  const [actions] = useState(() => ({
    toggleBatchMode() {
      setBatchMode((on) => !on);
      setSelected(NOTHING);
    },
    toggle: (id: string) => setSelected((current) => toggleOne(current, id)),
    toggleAll: (ids: readonly string[]) => setSelected((current) => toggleAll(current, ids)),
    prune: (ids: readonly string[]) => setSelected((current) => pruneSelection(current, ids)),
  }));
  return { batchMode, selected, ...actions };
}
