import { errorText, NOT_IN_SHELL_TEXT } from './invoke';
import { messageHandlers, vornelShell, type MenuItem, type ResizeEdge, type WindowOperation } from './shell';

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

/** Whether a compositor blends this page's transparent window onto the screen (so outside the shell). */
export function shellComposited(): boolean {
  return vornelShell()?.composited ?? true;
}

/**
 * Opens a native menu at the pointer. Resolves with the chosen item's id, or null when the menu
 * closed without a choice; rejects with an Error holding the shell's text when it cannot be shown.
 */
export async function showContextMenu(items: readonly MenuItem[]): Promise<string | null> {
  const handler = messageHandlers()?.vornelMenu;
  if (!handler) throw new Error(NOT_IN_SHELL_TEXT);
  let reply: unknown;
  try {
    reply = await handler.postMessage({ items: [...items] });
  } catch (error) {
    throw new Error(errorText(error));
  }
  const chosen: unknown = typeof reply === 'string' ? JSON.parse(reply) : null;
  return typeof chosen === 'string' && items.some((item) => item.id === chosen) ? chosen : null;
}
