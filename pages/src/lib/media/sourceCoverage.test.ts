import { describe, expect, it } from 'vitest';
import { shortSourceMessage } from './sourceCoverage';

describe('shortSourceMessage', () => {
  it.each([
    [2, 2, null],
    [1.98, 2, null], // the last frame's length
    [1.6, 2, null],
    [0.2, 2, '录制文件的画面只有 0.2 秒，短于要导出的 2.0 秒（文件可能不完整或已损坏）'], // cut at 10 %
    [0, 90, '录制文件的画面只有 0.0 秒，短于要导出的 90.0 秒（文件可能不完整或已损坏）'],
    [Number.NaN, 2, null], // an element that does not know its length is not judged
  ])('%s s of pictures for %s s of export', (source, exported, message) => {
    expect(shortSourceMessage(source, exported)).toBe(message);
  });
});
