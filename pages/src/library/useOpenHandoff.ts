import { useRef } from 'preact/hooks';
import type { ProjectSummary } from './projectTypes';

export interface OpenHandoff {
  /** The system asks for a project: opened at once when listed, else as soon as a list brings it. */
  request: (id: string) => void;
  /** To be called with every list that arrives. */
  onListLoaded: (projects: readonly ProjectSummary[]) => void;
}

export function useOpenHandoff(
  current: () => readonly ProjectSummary[] | null,
  reload: () => Promise<void>,
  open: (project: ProjectSummary) => void,
): OpenHandoff {
  const waiting = useRef<string | null>(null);
  const latest = useRef({ current, reload, open });
  latest.current = { current, reload, open };

  const openIfListed = (projects: readonly ProjectSummary[] | null, id: string) => {
    const project = projects?.find((candidate) => candidate.id === id);
    if (!project) return false;
    waiting.current = null;
    latest.current.open(project);
    return true;
  };

  const handoff = useRef<OpenHandoff>({
    request(id) {
      if (openIfListed(latest.current.current(), id)) return;
      waiting.current = id;
      void latest.current.reload();
    },
    onListLoaded(projects) {
      if (waiting.current !== null) openIfListed(projects, waiting.current);
    },
  });
  return handoff.current;
}
