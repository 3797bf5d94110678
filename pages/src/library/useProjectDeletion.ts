import { useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { deleteConfirmText, deleteFailureLine, deleteFailureSummary } from '../lib/state/deletion';
import type { ProjectSummary } from './projectTypes';

export interface ProjectDeletion {
  deleting: boolean;
  deleteProjects: (projects: readonly ProjectSummary[]) => Promise<void>;
}

/**
 * Deletes projects one after the other after one question. A failure does not stop the others;
 * the list is loaded once at the end and all failures are reported together.
 */
export function useProjectDeletion(reload: () => Promise<void>): ProjectDeletion {
  const [deleting, setDeleting] = useState(false);
  // Also taken while the question is open, so a second click cannot ask twice.
  const claimed = useRef(false);

  const deleteProjects = async (projects: readonly ProjectSummary[]) => {
    if (claimed.current || projects.length === 0) return;
    claimed.current = true;
    try {
      const yes = await Promise.resolve(window.confirm(deleteConfirmText(projects.length)));
      if (!yes) return;
      setDeleting(true);
      const failures: string[] = [];
      for (const project of projects) {
        try {
          await invoke('delete_project', { id: project.id });
        } catch (error) {
          failures.push(deleteFailureLine(project.title, errorText(error)));
        }
      }
      await reload();
      setDeleting(false);
      const summary = deleteFailureSummary(failures);
      if (summary) window.alert(summary);
    } finally {
      claimed.current = false;
      setDeleting(false);
    }
  };

  return { deleting, deleteProjects };
}
