import { describe, expect, it } from 'vitest';
import { barMode, isRecordingSaved, isSavingFailed } from './recorderPhase';

describe('barMode', () => {
  it.each([
    ['idle', 'setup'],
    ['failed', 'setup'],
    ['recording', 'recording'],
    ['paused', 'recording'],
    ['finalizing', 'saving'],
    ['something new', 'saving'],
  ])('%s shows %s', (phase, mode) => {
    expect(barMode(phase)).toBe(mode);
  });
});

describe('phase changes', () => {
  it.each([
    ['finalizing', 'idle', true],
    [null, 'idle', false],
    ['idle', 'idle', false],
    ['recording', 'idle', false],
    ['finalizing', 'failed', false],
  ])('%s → %s is a saved recording: %s', (previous, phase, saved) => {
    expect(isRecordingSaved(previous, phase)).toBe(saved);
  });

  it.each([
    ['finalizing', 'failed', true],
    ['failed', 'failed', false],
    ['finalizing', 'idle', false],
  ])('%s → %s is a failed save: %s', (previous, phase, failed) => {
    expect(isSavingFailed(previous, phase)).toBe(failed);
  });
});
