import { useEffect } from 'preact/hooks';
import { invoke, listen } from '../bridge';
import { isRecordingSaved } from '../lib/state/recorderPhase';

interface LibraryEventHandlers {
  reload: () => Promise<void>;
  requestOpen: (id: string) => void;
}

/**
 * Loads the list at once and keeps it current: after a saved recording, when project folders
 * change on disk, and when the system asks for a project to be opened.
 */
export function useLibraryEvents({ reload, requestOpen }: LibraryEventHandlers): void {
  useEffect(() => {
    void reload();
    let lastPhase: string | null = null;
    const unsubscribes = [
      listen('recorder://state', ({ phase }) => {
        if (isRecordingSaved(lastPhase, phase)) void reload();
        lastPhase = phase;
      }),
      listen('library://projects-changed', () => void reload()),
      listen('library://open-project', (id) => requestOpen(id)),
    ];
    // A project the system wanted opened before this page was listening.
    invoke('take_pending_open')
      .then((id) => {
        if (id) requestOpen(id);
      })
      .catch(() => {});
    return () => unsubscribes.forEach((unsubscribe) => unsubscribe());
    // The handlers are stable for the page's life.
  }, []);
}
