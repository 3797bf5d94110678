// What the native shell puts into every page before the page's own scripts run: the page object
// (declared with the system's tables in bridge.gen.ts) and the WebKit message handlers.

import type { VornelShell } from './bridge.gen';

export type { ShellListener, VornelShell } from './bridge.gen';

export interface BridgeCall {
  cmd: string;
  args: object;
}

export type ResizeEdge = 'n' | 's' | 'e' | 'w' | 'ne' | 'nw' | 'se' | 'sw';

export type WindowOperation = { op: 'startDragging' } | { op: 'startResizing'; edge: ResizeEdge };

export interface MenuItem {
  id: string;
  label: string;
}

export interface WebkitMessageHandlers {
  /** Command bridge: answers every call with the result's JSON text, or rejects with the error text. */
  vornel?: { postMessage(call: BridgeCall): Promise<unknown> };
  /** Operations on the page's own window; no answer. */
  vornelWindow?: { postMessage(operation: WindowOperation): unknown };
  /** A native menu at the pointer: answers with the JSON text of the chosen id or of null. */
  vornelMenu?: { postMessage(request: { items: MenuItem[] }): Promise<unknown> };
}

declare global {
  interface Window {
    __VORNEL__?: VornelShell;
    webkit?: { messageHandlers: WebkitMessageHandlers };
  }
}

export function vornelShell(): VornelShell | undefined {
  return window.__VORNEL__;
}

export function messageHandlers(): WebkitMessageHandlers | undefined {
  return window.webkit?.messageHandlers;
}
