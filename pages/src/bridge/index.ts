// The pages' one door to the system: commands, events, media URLs and window operations.
export type { Commands, Events, WindowLabel } from './bridge.gen';
export { PROJECT_FILES, WINDOW_LABELS } from './bridge.gen';
export type { MenuItem, ResizeEdge, VornelShell } from './shell';
export { errorText, invoke, NOT_IN_SHELL_TEXT, type CommandArgs, type CommandName, type CommandResult } from './invoke';
export { listen, type EventName } from './listen';
export { appMediaUrl, mediaUrl } from './media';
export {
  currentWindowLabel,
  shellComposited,
  showContextMenu,
  startWindowDrag,
  startWindowResize,
} from './window';
