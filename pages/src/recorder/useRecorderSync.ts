import { useEffect } from 'preact/hooks';
import { listen } from '../bridge';
import type { RecorderActions } from './recorderActions';

/** Fills the store at start and keeps it in step with the system's events while the page lives. */
export function useRecorderSync(actions: RecorderActions): void {
  useEffect(() => {
    const unsubscribes = [
      listen('recorder://state', actions.onState),
      listen('recorder://level', actions.onLevel),
      listen('area://picked', actions.onAreaPicked),
      listen('recorder://shown', () => void actions.refresh()),
      listen('camera://visibility', actions.onCameraVisibility),
    ];
    void actions.start({ shown: document.visibilityState === 'visible' });
    return () => unsubscribes.forEach((unsubscribe) => unsubscribe());
  }, [actions]);
}
