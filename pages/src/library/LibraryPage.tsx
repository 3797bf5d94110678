import '../ui/common.css';
import './library.css';
import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { EditorView } from './editor/EditorView';
import { EmptyState } from './EmptyState';
import { LibraryHeader } from './LibraryHeader';
import { LibraryToolbar } from './LibraryToolbar';
import type { CardActions } from './ProjectCard';
import { ProjectGrid } from './ProjectGrid';
import type { ProjectSummary } from './projectTypes';
import { TrayNotice, useTrayNotice } from './TrayNotice';
import { useBatchSelection } from './useBatchSelection';
import { useFileOperations } from './useFileOperations';
import { useLibraryEvents } from './useLibraryEvents';
import { useOpenHandoff } from './useOpenHandoff';
import { useProjectDeletion } from './useProjectDeletion';
import { useProjectList } from './useProjectList';

/** The library: the grid of recordings, and a project opened from it in place of the grid. */
export function LibraryPage() {
  const [openProject, setOpenProject] = useState<ProjectSummary | null>(null);
  const [renamingId, setRenamingId] = useState<string | null>(null);
  const selection = useBatchSelection();
  const list = useProjectList((projects) => {
    selection.prune(projects.map((project) => project.id));
    handoff.onListLoaded(projects);
  });
  const handoff = useOpenHandoff(list.current, list.reload, (project) => openEditor(project));
  const deletion = useProjectDeletion(list.reload);
  const files = useFileOperations();
  useLibraryEvents({ reload: list.reload, requestOpen: handoff.request });
  const trayNotice = useTrayNotice();

  // The grid stays mounted behind the editor; its scroll position is put back on return.
  const scroller = useRef<HTMLElement>(null);
  const savedScroll = useRef(0);
  useLayoutEffect(() => {
    if (!openProject && scroller.current) scroller.current.scrollTop = savedScroll.current;
  }, [openProject]);

  const openEditor = (project: ProjectSummary) => {
    if (!openProject) savedScroll.current = scroller.current?.scrollTop ?? 0;
    setOpenProject(project);
  };

  const latest = useRef({ list, selection, deletion, files, openEditor });
  latest.current = { list, selection, deletion, files, openEditor };

  const cardActions = useMemo<CardActions>(
    () => ({
      open: (project) => latest.current.openEditor(project),
      toggleSelected: (id) => latest.current.selection.toggle(id),
      beginRename: (id) => setRenamingId(id),
      cancelRename: () => setRenamingId(null),
      async commitRename(project, text) {
        setRenamingId(null);
        const title = text.trim();
        if (!title) return;
        try {
          await invoke('rename_project', { id: project.id, title });
        } catch (error) {
          window.alert(`重命名失败：${errorText(error)}`);
          return;
        }
        await latest.current.list.reload();
      },
      remove: (project) => void latest.current.deletion.deleteProjects([project]),
      openMenu(project) {
        if (latest.current.deletion.deleting) return;
        void latest.current.files.openVideoMenu(project);
      },
    }),
    [],
  );

  const projects = list.projects;
  const locked = deletion.deleting || files.busy;

  const deleteSelected = () => {
    const chosen = (projects ?? []).filter((project) => selection.selected.has(project.id));
    void deletion.deleteProjects(chosen);
  };

  return (
    <>
      <div class="library" hidden={openProject !== null}>
        <LibraryHeader />
        <TrayNotice text={trayNotice.text} onDismiss={trayNotice.dismiss} />
        <LibraryToolbar
          projects={projects}
          batchMode={selection.batchMode}
          selected={selection.selected}
          locked={locked}
          deleting={deletion.deleting}
          onToggleBatchMode={selection.toggleBatchMode}
          onToggleAll={() => selection.toggleAll((projects ?? []).map((project) => project.id))}
          onDeleteSelected={deleteSelected}
        />
        {files.notice && (
          <p class="library-notice" role="status">
            {files.notice}
          </p>
        )}
        {list.loadError && (
          <p class="library-notice library-notice--error" role="alert">
            无法加载媒体库：{list.loadError}
          </p>
        )}
        <main class="library-main" ref={scroller}>
          {projects?.length === 0 && !list.loadError && <EmptyState />}
          {projects && projects.length > 0 && (
            <ProjectGrid
              projects={projects}
              batchMode={selection.batchMode}
              selected={selection.selected}
              renamingId={renamingId}
              locked={locked}
              listGeneration={list.generation}
              actions={cardActions}
            />
          )}
        </main>
      </div>
      {openProject && <EditorView project={openProject} onBack={() => setOpenProject(null)} />}
    </>
  );
}
