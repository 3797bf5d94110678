// A stand-in for what the native shell injects into a page: the frozen page object and
// the two WebKit message handlers. Tests answer commands through `reply`.
import type { BridgeCall, ShellListener, VornelShell, WindowOperation } from '../bridge/shell';

export interface FakeShell {
  shell: VornelShell;
  calls: BridgeCall[];
  windowOps: WindowOperation[];
}

export function installFakeShell(reply: (call: BridgeCall) => Promise<unknown>, label = 'area-picker'): FakeShell {
  const listeners = new Map<string, Set<ShellListener>>();
  const shell: VornelShell = Object.freeze({
    label,
    mediaBase: 'http://127.0.0.1:41234/secret/',
    listeners,
    emit(name: string, payload: unknown) {
      listeners.get(name)?.forEach((handler) => handler(payload));
    },
  });
  const calls: BridgeCall[] = [];
  const windowOps: WindowOperation[] = [];
  window.__VORNEL__ = shell;
  window.webkit = {
    messageHandlers: {
      vornel: {
        postMessage: (call) => {
          calls.push(call);
          return reply(call);
        },
      },
      vornelWindow: {
        postMessage: (operation) => {
          windowOps.push(operation);
        },
      },
    },
  };
  return { shell, calls, windowOps };
}

export function removeFakeShell(): void {
  delete window.__VORNEL__;
  delete window.webkit;
}

export function setDevicePixelRatio(ratio: number): void {
  Object.defineProperty(window, 'devicePixelRatio', { value: ratio, configurable: true });
}
