// A stand-in for what the native shell injects into a page: the frozen page object and
// the WebKit message handlers. Tests answer commands through `reply` and menus through `menu`.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, vi, type Mock } from 'vitest';
import type { CommandArgs, CommandName, CommandResult } from '../bridge';
import type { BridgeCall, MenuItem, ShellListener, VornelShell, WindowOperation } from '../bridge/shell';

export interface FakeShell {
  shell: VornelShell;
  calls: BridgeCall[];
  windowOps: WindowOperation[];
  /** The items of every native menu a page asked for, in order. */
  menus: MenuItem[][];
}

export interface FakeShellOptions {
  /** Answers a native menu like the shell: the JSON text of the chosen id or of null, or a rejection. */
  menu?: (items: MenuItem[]) => Promise<unknown>;
  /** Whether the screen is composited (true unless told). */
  composited?: boolean;
}

export function installFakeShell(
  reply: (call: BridgeCall) => Promise<unknown>,
  label = 'area-picker',
  options: FakeShellOptions = {},
): FakeShell {
  const listeners = new Map<string, Set<ShellListener>>();
  const shell: VornelShell = Object.freeze({
    label,
    mediaBase: 'http://127.0.0.1:41234/secret/',
    composited: options.composited ?? true,
    listeners,
    emit(name: string, payload: unknown) {
      listeners.get(name)?.forEach((handler) => handler(payload));
    },
  });
  const calls: BridgeCall[] = [];
  const windowOps: WindowOperation[] = [];
  const menus: MenuItem[][] = [];
  const menu = options.menu ?? (async () => 'null');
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
      vornelMenu: {
        postMessage: (request) => {
          menus.push(request.items);
          return menu(request.items);
        },
      },
    },
  };
  return { shell, calls, windowOps, menus };
}

type Handler<K extends CommandName> = (args: CommandArgs<K>) => CommandResult<K> | Promise<CommandResult<K>>;

/** Answers for some commands, by name. */
export type CommandHandlers = { [K in CommandName]?: Handler<K> };

/**
 * A `reply` built from per-command handlers: their results go back as JSON text, what they throw
 * as the system's error text, and a command without a handler answers null.
 */
export function commandReplies(handlers: CommandHandlers): (call: BridgeCall) => Promise<unknown> {
  return async (call) => {
    const handler = handlers[call.cmd as CommandName] as ((args: object) => unknown) | undefined;
    if (!handler) return 'null';
    try {
      return JSON.stringify(await handler(call.args));
    } catch (error) {
      throw error instanceof Error ? error.message : error;
    }
  };
}

/** Emits a shell event the way the shell does, inside act so that the page has rendered after it. */
export function emitEvent(fake: FakeShell, name: string, payload: unknown): void {
  act(() => fake.shell.emit(name, payload));
}

/** Lets every pending answer arrive and the page render what follows from it. */
export async function settle(): Promise<void> {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

/** A promise the test settles when it chooses, for answers that must arrive late. */
export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((onResolve, onReject) => {
    resolve = onResolve;
    reject = onReject;
  });
  return { promise, resolve, reject };
}

export interface FakeDialogs {
  alert: Mock<(message?: string) => void>;
  confirm: Mock<(message?: string) => boolean>;
}

/** Stands in for the native alert and confirm dialogs; confirm answers yes unless told otherwise. */
export function stubDialogs(): FakeDialogs {
  const dialogs: FakeDialogs = {
    alert: vi.fn<(message?: string) => void>(),
    confirm: vi.fn<(message?: string) => boolean>(() => true),
  };
  vi.stubGlobal('alert', dialogs.alert);
  vi.stubGlobal('confirm', dialogs.confirm);
  return dialogs;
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
    vi.unstubAllGlobals();
  });
}
