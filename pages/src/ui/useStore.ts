import { useEffect, useState } from 'preact/hooks';
import type { Store } from '../lib/state/store';

/** The store's current state; the component renders again whenever it changes. */
export function useStore<T>(store: Store<T>): T {
  const [state, setState] = useState(store.get);
  useEffect(() => {
    // A change between the first render and the subscription would otherwise be missed.
    setState(store.get);
    return store.subscribe(() => setState(store.get));
  }, [store]);
  return state;
}
