import { messageHandlers, vornelShell, type ResizeEdge, type WindowOperation } from './shell';

/** Label of the window showing this page, or null outside the shell. */
export function currentWindowLabel(): string | null {
  return vornelShell()?.label ?? null;
}

function sendWindowOperation(operation: WindowOperation): void {
  const handler = messageHandlers()?.vornelWindow;
  if (!handler) return;
  try {
    // Fire and forget: the window moves under the pointer; there is nothing to wait for.
    const sent = handler.postMessage(operation);
    if (sent instanceof Promise) sent.catch(() => {});
  } catch {
    // A window that cannot be dragged stays where it is.
  }
}

/** Starts moving this page's window with the pointer; call from a primary-button press. */
export function startWindowDrag(): void {
  sendWindowOperation({ op: 'startDragging' });
}

/** Starts resizing this page's window from the given edge or corner. */
export function startWindowResize(edge: ResizeEdge): void {
  sendWindowOperation({ op: 'startResizing', edge });
}
