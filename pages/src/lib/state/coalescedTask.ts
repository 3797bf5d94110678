/**
 * Runs an async task so that at most one run is in flight. Requests that arrive during a run are
 * folded into a single further run after it, so a burst of requests costs two runs at most.
 * The promise of each request resolves once a run that started after the request has ended;
 * a failed run is the task's own business and never rejects that promise.
 */
export function coalescedTask(task: () => Promise<void>): () => Promise<void> {
  let running = false;
  let waiting: (() => void)[] = [];

  const drain = async () => {
    running = true;
    while (waiting.length > 0) {
      const served = waiting;
      waiting = [];
      try {
        await task();
      } catch {
        // The task reports its own failures; the waiters only need to know it ended.
      }
      served.forEach((resolve) => resolve());
    }
    running = false;
  };

  return () =>
    new Promise<void>((resolve) => {
      waiting.push(resolve);
      if (!running) void drain();
    });
}
