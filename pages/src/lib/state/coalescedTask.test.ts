import { describe, expect, it } from 'vitest';
import { coalescedTask } from './coalescedTask';

function controlledTask() {
  const finishers: ((error?: Error) => void)[] = [];
  const task = () =>
    new Promise<void>((resolve, reject) => {
      finishers.push((error) => (error ? reject(error) : resolve()));
    });
  return { task, finishers };
}

async function flush() {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
}

describe('coalescedTask', () => {
  it('runs once more after a burst of requests during a run, never two at a time', async () => {
    const { task, finishers } = controlledTask();
    const request = coalescedTask(task);
    const settled: string[] = [];

    void request().then(() => settled.push('first'));
    void request().then(() => settled.push('second'));
    void request().then(() => settled.push('third'));
    expect(finishers).toHaveLength(1);

    finishers[0]!();
    await flush();
    expect(settled).toEqual(['first']);
    expect(finishers).toHaveLength(2);

    finishers[1]!();
    await flush();
    expect(settled).toEqual(['first', 'second', 'third']);
    expect(finishers).toHaveLength(2);
  });

  it('starts afresh once idle, and a failed run still settles its requests', async () => {
    const { task, finishers } = controlledTask();
    const request = coalescedTask(task);

    const first = request();
    finishers[0]!(new Error('加载失败'));
    await expect(first).resolves.toBeUndefined();

    const second = request();
    expect(finishers).toHaveLength(2);
    finishers[1]!();
    await expect(second).resolves.toBeUndefined();
  });
});
