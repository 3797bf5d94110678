// A stand-in for what the native shell injects into a page: the frozen page object and
// the two WebKit message handlers. Tests answer commands through `reply`.
import { render } from 'preact';
import { afterEach, beforeEach } from 'vitest';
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

// A fresh element to render a page into for each test, and the fake shell and pixel ratio
// restored after it.
export function mountPageRoot(onMount: (element: HTMLElement) => void): void {
  let element: HTMLElement;
  beforeEach(() => {
    element = document.createElement('div');
    document.body.append(element);
    onMount(element);
  });
  afterEach(() => {
    render(null, element);
    element.remove();
    removeFakeShell();
    setDevicePixelRatio(1);
  });
}
