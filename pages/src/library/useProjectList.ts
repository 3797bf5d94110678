import { useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { coalescedTask } from '../lib/state/coalescedTask';
import type { ProjectSummary } from './projectTypes';

export interface ProjectList {
  /** The last list loaded, or null before the first answer. */
  projects: ProjectSummary[] | null;
  /** The same list for handlers that run outside rendering. */
  current: () => ProjectSummary[] | null;
  /** Loads the list again; resolves once a load that began after the call has ended. */
  reload: () => Promise<void>;
  /** How many lists have arrived, so that pictures missing from an older one may be tried again. */
  generation: number;
  /** Why the last load failed (the projects folder is unusable, say), or null after a load that worked. */
  loadError: string | null;
}

/**
 * The projects from `list_projects`. Reload requests from events, deletions and renames may pile
 * up; they share loads so that at most one request is in flight and one more follows it.
 */
export function useProjectList(onLoaded: (projects: ProjectSummary[]) => void): ProjectList {
  const [projects, setProjects] = useState<ProjectSummary[] | null>(null);
  const [generation, setGeneration] = useState(0);
  const [loadError, setLoadError] = useState<string | null>(null);
  const latest = useRef<ProjectSummary[] | null>(null);
  const onLoadedRef = useRef(onLoaded);
  onLoadedRef.current = onLoaded;

  const [reload] = useState(() =>
    coalescedTask(async () => {
      try {
        const list = await invoke('list_projects');
        latest.current = list;
        setProjects(list);
        setGeneration((count) => count + 1);
        setLoadError(null);
        onLoadedRef.current(list);
      } catch (error) {
        console.warn('加载项目失败', errorText(error));
        setLoadError(errorText(error));
        // A first load that failed still ends the wait: the page offers to record something.
        if (latest.current === null) {
          latest.current = [];
          setProjects([]);
        }
      }
    }),
  );

  const [current] = useState(() => () => latest.current);
  return { projects, current, reload, generation, loadError };
}
