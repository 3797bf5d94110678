// What the recorder bar offers as things to record, and which one it keeps selected.
import { cutText } from './text';

export interface CaptureSource {
  readonly id: string;
  readonly kind: 'display' | 'window';
  readonly title: string;
  readonly width: number;
  readonly height: number;
  readonly isPrimary: boolean;
  /** The desktop's own picker chose what it shows (a Wayland session's screen-cast portal). */
  readonly chosenByDesktop: boolean;
}

/** The desktop records whatever is on screen in what it casts: it has no way to leave a window out. */
export const DESKTOP_CHOICE_HINT = 'Wayland 下由桌面录制所选画面，Vornel 自己的窗口也会被录进去';

/** A picked area: the display it lies on and the crop in that display's pixels. */
export interface PickedArea {
  readonly sourceId: string;
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
}

/** Whether the selected source is one the desktop's picker chose. */
export function chosenByDesktop(sources: readonly CaptureSource[], selectedId: string | null): boolean {
  return sources.some((source) => source.id === selectedId && source.chosenByDesktop);
}

export const WINDOW_TITLE_MAX_CHARS = 22;

export function displayLabel(display: CaptureSource): string {
  const primary = display.isPrimary ? '（主屏）' : '';
  return `${display.title}${primary} · ${display.width}×${display.height}`;
}

export function windowLabel(window: CaptureSource): string {
  return cutText(window.title, WINDOW_TITLE_MAX_CHARS);
}

export interface SourceGroups {
  readonly displays: CaptureSource[];
  readonly windows: CaptureSource[];
}

/** Displays and windows apart, each in the order the system listed them. */
export function groupSources(sources: readonly CaptureSource[]): SourceGroups {
  return {
    displays: sources.filter((source) => source.kind === 'display'),
    windows: sources.filter((source) => source.kind === 'window'),
  };
}

/**
 * The source to select after the list changed: the previous one while it is still listed, else
 * the primary display, else the first source, else none.
 */
export function selectSource(sources: readonly CaptureSource[], previousId: string | null): string | null {
  if (previousId !== null && sources.some((source) => source.id === previousId)) return previousId;
  const primary = sources.find((source) => source.kind === 'display' && source.isPrimary);
  return primary?.id ?? sources[0]?.id ?? null;
}

/** An area only counts for the source it was picked on. */
export function areaForSource(area: PickedArea | null, sourceId: string | null): PickedArea | null {
  return area !== null && area.sourceId === sourceId ? area : null;
}
