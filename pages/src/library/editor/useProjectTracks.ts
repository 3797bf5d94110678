import { useEffect, useState } from 'preact/hooks';
import { mediaUrl, PROJECT_FILES } from '../../bridge';
import { parseCaptions, type CaptionCue } from '../../lib/scene/captions';
import { parseCursorTrack, type CursorSample } from '../../lib/scene/cursorTrack';

/**
 * A project file's JSON, or undefined when it is missing, unreadable or not JSON. Read through
 * the media door, which sends a file of any size whole: an hour of pointer motion is past what
 * the custom scheme holds in memory for one answer.
 */
async function fetchJson(url: string): Promise<unknown> {
  try {
    const response = await fetch(url);
    if (!response.ok) {
      if (response.status !== 404) console.warn(`读取项目文件失败（HTTP ${response.status}）`);
      return undefined;
    }
    return await response.json();
  } catch {
    return undefined;
  }
}

export interface ProjectTracks {
  samples: CursorSample[] | null;
  captions: CaptionCue[] | null;
  setCaptions: (captions: CaptionCue[]) => void;
}

/**
 * The pointer track and the captions of a project, each loaded on its own. Without them the
 * editor works as well, so a missing or damaged file is no error; an answer that comes after
 * the editor closed is dropped.
 */
export function useProjectTracks(projectId: string): ProjectTracks {
  const [samples, setSamples] = useState<CursorSample[] | null>(null);
  const [captions, setCaptions] = useState<CaptionCue[] | null>(null);
  useEffect(() => {
    let open = true;
    void fetchJson(mediaUrl(projectId, PROJECT_FILES.cursorTrack)).then((json) => {
      if (open) setSamples(parseCursorTrack(json));
    });
    void fetchJson(mediaUrl(projectId, PROJECT_FILES.captions)).then((json) => {
      const cues = parseCaptions(json);
      if (open && cues) setCaptions(cues);
    });
    return () => {
      open = false;
    };
  }, [projectId]);
  return { samples, captions, setCaptions };
}
