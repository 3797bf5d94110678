import { describe, expect, it } from 'vitest';
import { formatClock, formatDate, formatDuration } from './format';

describe('formatDate', () => {
  it.each([
    ['2024-03-05T09:04:00', '2024-03-05'],
    ['2023-12-31T23:59:59', '2023-12-31'],
    ['not a date', ''],
    ['', ''],
  ])('shows %s as %s', (createdAt, shown) => {
    expect(formatDate(createdAt)).toBe(shown);
  });
});

describe('formatDuration', () => {
  it.each([
    [0, '0:00'],
    [5.99, '0:05'],
    [59.999, '0:59'],
    [60, '1:00'],
    [754.2, '12:34'],
    [3599.9, '59:59'],
    [3600, '1:00:00'],
    [3661, '1:01:01'],
    [36125, '10:02:05'],
    [-3, '0:00'],
    [Number.NaN, '0:00'],
    [Number.POSITIVE_INFINITY, '0:00'],
  ])('shows %s s as %s', (seconds, shown) => {
    expect(formatDuration(seconds)).toBe(shown);
  });
});

describe('formatClock', () => {
  it.each([
    [0, '00:00'],
    [9.99, '00:09'],
    [65, '01:05'],
    [3725, '62:05'],
    [-3, '00:00'],
    [Number.NaN, '00:00'],
  ])('shows %s s as %s', (seconds, shown) => {
    expect(formatClock(seconds)).toBe(shown);
  });
});
