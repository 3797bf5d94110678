import { describe, expect, it } from 'vitest';
import { formatDate } from './format';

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
