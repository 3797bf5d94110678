import { describe, expect, it } from 'vitest';
import { ClipClock } from './clipClock';

// (page time in ms, what happens): a state event with its elapsed seconds, or a frame.
type Step = readonly [number, 'recording' | 'paused', number] | readonly [number, 'frame'];

function run(steps: readonly Step[]): (number | null)[] {
  const clock = new ClipClock();
  const placed: (number | null)[] = [];
  for (const step of steps) {
    if (step[1] === 'frame') placed.push(clock.place(step[0])?.timestampUs ?? null);
    else clock.observe(step[1], step[2], step[0]);
  }
  return placed;
}

describe('ClipClock', () => {
  it.each<[string, Step[], (number | null)[]]>([
    ['nothing is placed before the recorder says it records', [[0, 'frame']], [null]],
    [
      'the first frame stands at 0, later ones at their recording time',
      [[1000, 'recording', 0.25], [1100, 'frame'], [1200, 'frame'], [1233, 'frame']],
      [0, 450_000, 483_000],
    ],
    [
      'an event that arrives late does not move the timeline',
      [[1000, 'recording', 0.25], [1050, 'frame'], [1600, 'recording', 0.5], [1700, 'frame']],
      [0, 950_000],
    ],
    [
      'an earlier-arriving event corrects the timeline forward',
      [[1000, 'recording', 0.25], [1050, 'frame'], [1500, 'recording', 0.85], [1600, 'frame']],
      [0, 950_000],
    ],
    [
      'a pause leaves no gap: the clip goes on from where the recording is',
      [
        [1000, 'recording', 1],
        [1000, 'frame'],
        [1500, 'frame'],
        [1600, 'paused', 1.6],
        [2000, 'frame'],
        [4600, 'recording', 1.6],
        [4700, 'frame'],
      ],
      [0, 1_500_000, null, 1_700_000],
    ],
    [
      'after a resume frames that would go back in time are dropped',
      [
        [1000, 'recording', 0],
        [1000, 'frame'],
        [1990, 'frame'],
        [2000, 'paused', 1],
        [3000, 'recording', 0.9],
        [3010, 'frame'],
        [3200, 'frame'],
      ],
      [0, 990_000, null, 1_100_000],
    ],
    [
      'frames closer than 20 ms are one frame',
      [[0, 'recording', 0], [0, 'frame'], [100, 'frame'], [110, 'frame'], [125, 'frame']],
      [0, 100_000, null, 125_000],
    ],
  ])('%s', (_, steps, expected) => {
    expect(run(steps)).toEqual(expected);
  });

  it('asks for a key frame at the start and then once a second', () => {
    const clock = new ClipClock();
    clock.observe('recording', 0, 0);
    const keys = [];
    for (let t = 0; t <= 2500; t += 100) if (clock.place(t)?.keyFrame) keys.push(t);
    expect(keys).toEqual([0, 1000, 2000]);
  });
});
