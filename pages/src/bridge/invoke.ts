import type { Commands } from './bridge.gen';
import { messageHandlers } from './shell';

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]['args'];
export type CommandResult<K extends CommandName> = Commands[K]['result'];

// Commands whose arguments are all optional may be called without an argument object.
type ArgsParameter<K extends CommandName> = {} extends CommandArgs<K>
  ? [args?: CommandArgs<K>]
  : [args: CommandArgs<K>];

export const NOT_IN_SHELL_TEXT = '不在 Vornel 窗口中运行';

// A loopback address with its path: the path begins with the secret that admits to the media
// door and the frame intake, so it must never reach a dialog, a message or a log line.
const LOOPBACK_URL = /\bhttps?:\/\/(?:127\.0\.0\.1|localhost|\[::1\])(?::\d+)?\/[^\s"'<>）)]*/gi;
export const LOOPBACK_URL_TEXT = '（本地媒体地址）';

/** `text` with every loopback address in it replaced, secret and all. */
export function withoutLoopbackUrls(text: string): string {
  return text.replace(LOOPBACK_URL, LOOPBACK_URL_TEXT);
}

/** The text to show the user (or log) for anything a command or a page operation threw. */
export function errorText(error: unknown): string {
  return withoutLoopbackUrls(rawErrorText(error));
}

function rawErrorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (typeof error === 'object' && error !== null && 'message' in error && typeof error.message === 'string') {
    return error.message;
  }
  return String(error);
}

/**
 * Calls a system command. Resolves with the parsed result; rejects with an Error whose
 * message is the system's error text, ready to be shown as it stands.
 */
export async function invoke<K extends CommandName>(cmd: K, ...rest: ArgsParameter<K>): Promise<CommandResult<K>> {
  const bridge = messageHandlers()?.vornel;
  if (!bridge) throw new Error(NOT_IN_SHELL_TEXT);

  let reply: unknown;
  try {
    reply = await bridge.postMessage({ cmd, args: rest[0] ?? {} });
  } catch (error) {
    throw new Error(errorText(error));
  }
  if (typeof reply !== 'string') throw new Error(`命令 ${cmd} 的返回值无效`);
  try {
    return JSON.parse(reply) as CommandResult<K>;
  } catch {
    throw new Error(`命令 ${cmd} 的返回值无效`);
  }
}
