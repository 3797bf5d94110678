import { describe, expect, it } from 'vitest';
import { captionAt, parseCaptions } from './captions';

describe('parseCaptions', () => {
  it('reads a captions.json list', () => {
    const text = [
      '[\n  {\n    "start": 0.0,\n    "end": 1.5,\n    "text": "你好"\n  },',
      '\n  {\n    "start": 1.5,\n    "end": 3.0,\n    "text": ""\n  }\n]',
    ].join('');
    expect(parseCaptions(JSON.parse(text))).toEqual([
      { start: 0, end: 1.5, text: '你好' },
      { start: 1.5, end: 3, text: '' },
    ]);
  });

  const cue = { start: 0, end: 1, text: 'a' };
  it.each([
    ['an empty list', []],
    ['null', null],
    ['an object', { cues: [cue] }],
    ['a cue that is no object', [cue, 'b']],
    ['a start as text', [{ ...cue, start: '0' }]],
    ['an end written as null', [{ ...cue, end: null }]],
    ['a missing text', [{ start: 0, end: 1 }]],
  ])('gives no captions for %s', (_case, json) => {
    expect(parseCaptions(json)).toBeNull();
  });
});

describe('captionAt', () => {
  const cues = [
    { start: 1, end: 2, text: 'first' },
    { start: 1.5, end: 3, text: 'overlapping' },
    { start: 3, end: 4, text: 'next' },
  ];

  it.each([
    [0.5, null],
    [1, 'first'],
    [1.75, 'first'],
    // A cue is no longer shown at its end.
    [2, 'overlapping'],
    [3, 'next'],
    [4, null],
  ])('at %s s shows %s', (t, text) => {
    expect(captionAt(cues, t)?.text ?? null).toBe(text);
  });
});
