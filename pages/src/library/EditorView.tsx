import { useEffect, useRef } from 'preact/hooks';
import { mediaUrl, PROJECT_FILES } from '../bridge';
import { ErrorGuard } from '../ui/ErrorGuard';
import type { ProjectSummary } from './projectTypes';

interface EditorViewProps {
  project: ProjectSummary;
  onBack: () => void;
}

function BackButton({ onBack }: { onBack: () => void }) {
  return (
    <button type="button" class="library-button editor__back" onClick={onBack}>
      ← 媒体库
    </button>
  );
}

/** A project opened from the library: for now its recorded video, played through the media door. */
export function EditorView({ project, onBack }: EditorViewProps) {
  const fallback = (
    <section class="editor editor--failed" role="alert">
      <p class="editor__failure">编辑器出现错误</p>
      <BackButton onBack={onBack} />
    </section>
  );
  return (
    <ErrorGuard key={project.id} fallback={fallback}>
      <Editor project={project} onBack={onBack} />
    </ErrorGuard>
  );
}

function Editor({ project, onBack }: EditorViewProps) {
  const video = useRef<HTMLVideoElement>(null);

  useEffect(() => {
    const element = video.current;
    // Sound must not go on playing behind the grid.
    return () => element?.pause();
  }, []);

  return (
    <section class="editor">
      <header class="editor__header">
        <BackButton onBack={onBack} />
        <h1 class="editor__title" title={project.title}>
          {project.title}
        </h1>
      </header>
      <div class="editor__stage">
        <video
          ref={video}
          class="editor__video"
          controls
          crossOrigin="anonymous"
          preload="auto"
          src={mediaUrl(project.id, PROJECT_FILES.screenVideo)}
        />
      </div>
    </section>
  );
}
