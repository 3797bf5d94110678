import { describe, expect, it } from 'vitest';
import { cursorAt, readCursorTrack, type CursorSample } from './cursorTrack';

describe('readCursorTrack', () => {
  it.each([
    [
      'as recorders before "outside" wrote it',
      '{"captureRect":{"height":1080.0,"width":1920.0,"x":0.0,"y":0.0},"samples":[' +
        '{"kind":"move","t":0.0,"x":0.5,"y":0.5},{"kind":"down","t":1.25,"x":0.25,"y":0.75},' +
        '{"kind":"up","t":1.5,"x":0.25,"y":0.75}],"scaleFactor":1.0}',
      [
        { t: 0, x: 0.5, y: 0.5, kind: 'move' },
        { t: 1.25, x: 0.25, y: 0.75, kind: 'down' },
        { t: 1.5, x: 0.25, y: 0.75, kind: 'up' },
      ],
    ],
    [
      'with a click outside the picture',
      '{"captureRect":{"x":0.0,"y":0.0,"width":640.0,"height":360.0},"scaleFactor":1.0,"samples":[' +
        '{"t":0.5,"x":0.25,"y":0.5,"kind":"move"},{"t":1.0,"x":0.0,"y":0.5,"kind":"down","outside":true},' +
        '{"t":1.0,"x":0.0,"y":0.5,"kind":"up","outside":true},{"t":2.0,"x":0.5,"y":0.5,"kind":"move","outside":false}]}',
      [
        { t: 0.5, x: 0.25, y: 0.5, kind: 'move' },
        { t: 1, x: 0, y: 0.5, kind: 'down', outside: true },
        { t: 1, x: 0, y: 0.5, kind: 'up', outside: true },
        { t: 2, x: 0.5, y: 0.5, kind: 'move' },
      ],
    ],
  ])('reads the samples of a cursor.json %s', (_case, text, expected) => {
    expect(readCursorTrack(JSON.parse(text))).toEqual({ samples: expected });
  });

  it('reads a recording without pointer movement as an empty track', () => {
    expect(readCursorTrack({ captureRect: {}, scaleFactor: 1, samples: [] })).toEqual({ samples: [] });
  });

  const good = { t: 1, x: 0.5, y: 0.5, kind: 'move' };
  let nested: unknown = true;
  for (let i = 0; i < 10000; i++) nested = { deeper: nested };
  const outside = (value: unknown) => ({ samples: [good, good, { ...good, outside: value }] });
  const thirdOutside = '第 3 个样本的 "outside" 不是 true 或 false';
  it.each([
    ['null', null, '缺少样本列表'],
    ['a bare list of samples', [good], '缺少样本列表'],
    ['a text', '{"samples":[]}', '缺少样本列表'],
    ['no samples', { scaleFactor: 1 }, '缺少样本列表'],
    ['samples that are no list', { samples: { 0: good } }, '缺少样本列表'],
    ['a sample that is no object', { samples: [good, 3] }, '第 2 个样本不是对象'],
    ['a time written as null (not finite when written)', { samples: [{ ...good, t: null }] }, '第 1 个样本的时间或位置不是数字'],
    ['a position as text', { samples: [{ ...good, x: '0.5' }] }, '第 1 个样本的时间或位置不是数字'],
    ['a missing y', { samples: [{ t: 1, x: 0.5, kind: 'move' }] }, '第 1 个样本的时间或位置不是数字'],
    ['an unknown kind', { samples: [{ ...good, kind: 'drag' }] }, '第 1 个样本的 "kind" 无效'],
    ['a missing kind', { samples: [{ t: 1, x: 0.5, y: 0.5 }] }, '第 1 个样本的 "kind" 无效'],
    ['times going back', { samples: [good, { ...good, t: 0.5 }] }, '第 2 个样本的时间早于前一个样本'],
    ['an outside mark that is a number', outside(1), thirdOutside],
    ['an outside mark that is a text', outside('true'), thirdOutside],
    ['an outside mark that is null', outside(null), thirdOutside],
    ['an outside mark nested 10,000 objects deep', outside(nested), thirdOutside],
    ['an outside mark that is a huge list', outside(new Array(1_000_000).fill(true)), thirdOutside],
  ])('refuses %s, saying why', (_case, json, problem) => {
    expect(readCursorTrack(json)).toEqual({ problem });
  });
});

describe('cursorAt', () => {
  const track: CursorSample[] = [
    { t: 1, x: 0.2, y: 0.4, kind: 'move' },
    { t: 2, x: 0.6, y: 0.8, kind: 'down' },
    { t: 2, x: 0.7, y: 0.1, kind: 'up' },
    { t: 4, x: 0.1, y: 0.1, kind: 'move' },
  ];

  it('has no position without samples', () => {
    expect(cursorAt([], 1)).toBeNull();
  });

  it.each([
    ['before the first sample', 0, { x: 0.2, y: 0.4 }],
    ['on the first sample', 1, { x: 0.2, y: 0.4 }],
    ['a quarter of the way to the next', 1.25, { x: 0.3, y: 0.5 }],
    // Of two samples at the same time the later one counts, and the path goes on from it.
    ['on two samples at the same time', 2, { x: 0.7, y: 0.1 }],
    ['halfway after them', 3, { x: 0.4, y: 0.1 }],
    ['on the last sample', 4, { x: 0.1, y: 0.1 }],
    ['after the last sample', 99, { x: 0.1, y: 0.1 }],
  ])('at t %s', (_case, t, expected) => {
    const position = cursorAt(track, t);
    expect(position?.x).toBeCloseTo(expected.x, 12);
    expect(position?.y).toBeCloseTo(expected.y, 12);
  });
});

describe('cursorAt with the pointer outside the picture', () => {
  // In at 1 s, out (left edge) from 2 s to 3 s, in again from 3 s.
  const track: CursorSample[] = [
    { t: 1, x: 0.2, y: 0.4, kind: 'move' },
    { t: 2, x: 0, y: 0.6, kind: 'move', outside: true },
    { t: 2.5, x: 0, y: 0.6, kind: 'down', outside: true },
    { t: 3, x: 0.6, y: 0.8, kind: 'move' },
    { t: 4, x: 0.8, y: 0.8, kind: 'move', outside: true },
  ];

  it.each([
    // On its way out it stays where it was last seen, never gliding onto the edge.
    ['on its way out', 1.5, { x: 0.2, y: 0.4 }],
    ['out', 2, null],
    ['at a press outside', 2.5, null],
    ['just before it is back', 2.99, null],
    ['back in', 3, { x: 0.6, y: 0.8 }],
    ['out at the end', 5, null],
  ])('has the right position %s', (_case, t, expected) => {
    expect(cursorAt(track, t)).toEqual(expected);
  });

  it('has none before a first sample that is outside', () => {
    expect(cursorAt([{ t: 1, x: 1, y: 0.5, kind: 'move', outside: true }], 0)).toBeNull();
  });
});
