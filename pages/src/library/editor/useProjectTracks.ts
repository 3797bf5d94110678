import { useEffect, useState } from 'preact/hooks';
import { mediaUrl, PROJECT_FILES } from '../../bridge';
import { parseCaptions, type CaptionCue } from '../../lib/scene/captions';
import { readCursorTrack, type CursorSample } from '../../lib/scene/cursorTrack';

/** A project file's JSON; missing when it is not there, damaged when it is there but no JSON. */
type Fetched = { json: unknown } | 'missing' | 'damaged';

/**
 * Read through the media door, which sends a file of any size whole: an hour of pointer motion
 * is past what the custom scheme holds in memory for one answer.
 */
async function fetchJson(url: string): Promise<Fetched> {
  let response: Response;
  try {
    response = await fetch(url);
  } catch {
    // Also what the door's answer for a file that is not there gives: it carries no
    // Access-Control-Allow-Origin, so WebKit fails the fetch as it fails an unreachable door.
    return 'missing';
  }
  if (!response.ok) {
    if (response.status !== 404) console.warn(`读取项目文件失败（HTTP ${response.status}）`);
    return 'missing';
  }
  try {
    return { json: await response.json() };
  } catch {
    return 'damaged';
  }
}

function manifestSaysPointerInPicture(manifest: unknown): boolean {
  const capture = (manifest as { capture?: { pointerInPicture?: unknown } } | null)?.capture;
  return capture?.pointerInPicture === true;
}

export interface ProjectTracks {
  samples: CursorSample[] | null;
  /** Said when cursor.json is there but cannot be used. */
  cursorProblem: string | null;
  captions: CaptionCue[] | null;
  /** The manifest says the pointer was drawn into the picture: there is no track to draw it from. */
  pointerInPicture: boolean;
  setCaptions: (captions: CaptionCue[]) => void;
}

/**
 * The pointer track and the captions of a project, each loaded on its own. Without them the
 * editor works as well, so a missing file is no error, and a damaged pointer track is only said;
 * an answer that comes after the editor closed is dropped.
 */
export function useProjectTracks(projectId: string): ProjectTracks {
  const [samples, setSamples] = useState<CursorSample[] | null>(null);
  const [cursorProblem, setCursorProblem] = useState<string | null>(null);
  const [captions, setCaptions] = useState<CaptionCue[] | null>(null);
  const [pointerInPicture, setPointerInPicture] = useState(false);
  useEffect(() => {
    let open = true;
    void fetchJson(mediaUrl(projectId, PROJECT_FILES.cursorTrack)).then((fetched) => {
      if (!open || fetched === 'missing') return;
      const reading = fetched === 'damaged' ? { problem: '不是有效的 JSON' } : readCursorTrack(fetched.json);
      if ('samples' in reading) {
        setSamples(reading.samples);
      } else {
        setCursorProblem(`指针轨迹文件（cursor.json）已损坏：${reading.problem}。预览和导出不显示指针，也没有点击建议。`);
      }
    });
    void fetchJson(mediaUrl(projectId, PROJECT_FILES.captions)).then((fetched) => {
      const cues = typeof fetched === 'object' ? parseCaptions(fetched.json) : null;
      if (open && cues) setCaptions(cues);
    });
    void fetchJson(mediaUrl(projectId, PROJECT_FILES.manifest)).then((fetched) => {
      if (open && typeof fetched === 'object') setPointerInPicture(manifestSaysPointerInPicture(fetched.json));
    });
    return () => {
      open = false;
    };
  }, [projectId]);
  return { samples, cursorProblem, captions, pointerInPicture, setCaptions };
}
