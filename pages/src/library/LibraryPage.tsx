import './library.css';
import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke, type CommandResult } from '../bridge';
import { formatDate } from '../lib/format';

type ProjectSummary = CommandResult<'list_projects'>[number];

/** The media library: for now a plain list of the recorded projects. */
export function LibraryPage() {
  const [projects, setProjects] = useState<ProjectSummary[] | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    invoke('list_projects')
      .then(setProjects)
      .catch((e: unknown) => setError(errorText(e)));
  }, []);

  return (
    <main class="library">
      <h1 class="library__heading">媒体库</h1>
      {error && <p class="library__error">{error}</p>}
      {projects?.length === 0 && <p class="library__empty">还没有录制</p>}
      {projects && projects.length > 0 && (
        <ul class="library__grid">
          {projects.map((project) => (
            <li key={project.id} class="library__card">
              <div class="library__title" title={project.title}>
                {project.title}
              </div>
              <div class="library__meta">{formatDate(project.createdAt)}</div>
            </li>
          ))}
        </ul>
      )}
    </main>
  );
}
