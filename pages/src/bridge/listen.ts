import type { Events } from './bridge.gen';
import { vornelShell } from './shell';

export type EventName = keyof Events;

/**
 * Subscribes to a system event and returns the function that drops the subscription.
 * Outside the shell nothing is ever emitted, so the subscription is inert.
 */
export function listen<E extends EventName>(event: E, handler: (payload: Events[E]) => void): () => void {
  const shell = vornelShell();
  if (!shell) return () => {};

  let handlers = shell.listeners.get(event);
  if (!handlers) {
    handlers = new Set();
    shell.listeners.set(event, handlers);
  }
  // A fresh wrapper per call keeps two subscriptions of the same function independent.
  const entry = (payload: unknown) => handler(payload as Events[E]);
  handlers.add(entry);
  const subscribed = handlers;
  return () => {
    subscribed.delete(entry);
    if (subscribed.size === 0 && shell.listeners.get(event) === subscribed) shell.listeners.delete(event);
  };
}
