import { ProjectCard, type CardActions } from './ProjectCard';
import type { ProjectSummary } from './projectTypes';
import { useProgressiveCount } from './useProgressiveCount';

interface ProjectGridProps {
  projects: readonly ProjectSummary[];
  batchMode: boolean;
  selected: ReadonlySet<string>;
  renamingId: string | null;
  locked: boolean;
  listGeneration: number;
  actions: CardActions;
}

export function ProjectGrid({ projects, batchMode, selected, renamingId, locked, listGeneration, actions }: ProjectGridProps) {
  const shown = useProgressiveCount(projects.length);
  return (
    <div class="project-grid">
      {projects.slice(0, shown).map((project) => (
        <ProjectCard
          key={project.id}
          project={project}
          batchMode={batchMode}
          selected={selected.has(project.id)}
          renaming={renamingId === project.id}
          locked={locked}
          listGeneration={listGeneration}
          actions={actions}
        />
      ))}
    </div>
  );
}
