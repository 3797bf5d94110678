import type { CaptionCue } from '../../lib/scene/captions';
import type { TimeRange } from '../../lib/scene/keptTime';
import type { Look } from '../../lib/scene/look';
import type { PointerOptions, PointerPath } from '../../lib/scene/pointer';
import type { ZoomKeyframe, ZoomSegment } from '../../lib/scene/zoom';

export type ExportFormat = 'mp4' | 'webm' | 'gif';
export type ExportResolution = 720 | 1080 | 1440;

export const EXPORT_FORMATS: readonly { value: ExportFormat; label: string }[] = [
  { value: 'mp4', label: 'MP4 (H.264)' },
  { value: 'webm', label: 'WebM (VP9)' },
  { value: 'gif', label: 'GIF 动图' },
];
export const EXPORT_RESOLUTIONS: readonly ExportResolution[] = [720, 1080, 1440];

/** Set by "取消"; the renderer looks at it between frames. */
export interface CancelToken {
  cancelled: boolean;
}

/** Everything the renderer needs to draw the preview's picture into a file. */
export interface ExportJob {
  projectId: string;
  /** The recording's length in seconds. */
  duration: number;
  /** The recording's ranges the export shows, in order: its frames and sound skip the rest. */
  kept: readonly TimeRange[];
  format: ExportFormat;
  resolution: ExportResolution;
  look: Look;
  screenUrl: string;
  cameraUrl: string | null;
  /** The pointer track prepared for drawing, and how it is drawn. */
  pointerPath: PointerPath;
  pointer: PointerOptions;
  segments: readonly ZoomSegment[];
  keyframesOf: (id: string) => readonly ZoomKeyframe[] | null;
  captions: readonly CaptionCue[] | null;
  hasAudio: boolean;
  onProgress: (done: number, total: number) => void;
  /** The export starts again from the first frame the slower way, to the same destination. */
  onFallback: () => void;
  token: CancelToken;
}
