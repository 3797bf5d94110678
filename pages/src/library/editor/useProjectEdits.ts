import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../../bridge';
import {
  editsSetAsideNotice,
  editsText,
  readEdits,
  sameWork,
  type EditedWork,
  type LaterMembers,
} from '../../lib/state/editsFile';

/** A change is saved once the user has paused this long: a drag is one write, not hundreds. */
export const SAVE_DELAY_MS = 600;

export interface ProjectEdits {
  /** The one-line notice about the kept work, or ''. */
  notice: string;
  dismissNotice: () => void;
  /** Saves a change still waiting for its moment, at once: the editor is closing. */
  flush: () => void;
}

/**
 * Keeps the editor's work in the project: reads it when the editor opens (handing it to
 * `restore`), and saves each change a moment after it and when the editor closes. Until the kept
 * work has been read nothing is saved, so opening a project never overwrites its edits.
 */
export function useProjectEdits(projectId: string, work: EditedWork, restore: (work: EditedWork) => void): ProjectEdits {
  const [notice, setNotice] = useState('');
  // Set once the kept work has been read (or found missing): saving may begin.
  const ready = useRef(false);
  // What the file holds now, or will once the save under way lands; null when that is not known.
  const saved = useRef<EditedWork | null>(null);
  // What the file held that this build does not know.
  const later = useRef<LaterMembers>({});
  const latest = useRef(work);
  latest.current = work;
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const saveError = useRef(false);

  const save = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    const now = latest.current;
    if (!ready.current || (saved.current && sameWork(saved.current, now))) return;
    saved.current = now;
    invoke('save_project_edits', { projectId, edits: editsText(now, later.current) }).then(
      () => {
        if (saveError.current) setNotice('');
        saveError.current = false;
      },
      (error: unknown) => {
        // The next change tries again.
        saved.current = null;
        saveError.current = true;
        setNotice(`编辑未能保存：${errorText(error)}`);
      },
    );
  };
  const flushRef = useRef(save);
  flushRef.current = save;

  useEffect(() => {
    let open = true;
    const load = async () => {
      const kept = await invoke('load_project_edits', { projectId });
      if (!open) return;
      if (kept?.problem) setNotice(editsSetAsideNotice(kept.problem, kept.setAside));
      if (kept?.edits) {
        const read = readEdits(kept.edits);
        if (read.ok) {
          later.current = read.later;
          restore(read.work);
          saved.current = read.work;
          ready.current = true;
          return;
        }
        console.warn('保存的编辑无法使用', read.why);
        const keptAs = kept.revision ? await invoke('set_aside_project_edits', { projectId, revision: kept.revision }) : null;
        if (!open) return;
        setNotice(editsSetAsideNotice('damaged', keptAs));
      }
      saved.current = latest.current;
      ready.current = true;
    };
    load().catch((error: unknown) => {
      // Saving now could overwrite work that is still there: this editor keeps nothing.
      if (open) setNotice(`无法读取保存的编辑，本次修改不会保存：${errorText(error)}`);
    });
    return () => {
      open = false;
    };
  }, [projectId]);

  useEffect(() => {
    if (!ready.current || (saved.current && sameWork(saved.current, work))) return;
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => flushRef.current(), SAVE_DELAY_MS);
  }, [work.segments, work.look, work.showCaptions, work.pointer, work.trims, work.cuts]);

  // A window closed or hidden, a page going away, the editor closing: what waits is saved now.
  useEffect(() => {
    const flushNow = () => flushRef.current();
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') flushNow();
    };
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('pagehide', flushNow);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('pagehide', flushNow);
      flushNow();
    };
  }, []);

  return { notice, dismissNotice: () => setNotice(''), flush: () => flushRef.current() };
}
