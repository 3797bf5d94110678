import { vornelShell } from './shell';

const APP_MEDIA_BASE = 'media://localhost/';

function projectFilePath(id: string, file: string): string {
  return `${encodeURIComponent(id)}/${encodeURIComponent(file)}`;
}

/**
 * URL of a project file for `<video>`, `<img>` and anything else the media player loads:
 * the loopback door, because the webview's media player cannot load the custom scheme.
 */
export function mediaUrl(id: string, file: string): string {
  return (vornelShell()?.mediaBase ?? APP_MEDIA_BASE) + projectFilePath(id, file);
}

/** URL of a project file on the custom scheme, for `fetch`. */
export function appMediaUrl(id: string, file: string): string {
  return APP_MEDIA_BASE + projectFilePath(id, file);
}
