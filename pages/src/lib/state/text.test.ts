import { describe, expect, it } from 'vitest';
import { cutText } from './text';

describe('cutText', () => {
  it.each([
    ['fits exactly', 'abcde', 5, 'abcde'],
    ['one too many', 'abcdef', 5, 'abcde…'],
    ['Chinese', '这是一个非常长的窗口标题', 4, '这是一个…'],
    ['characters outside the basic plane count once', '🎬🎬🎬', 2, '🎬🎬…'],
    ['empty', '', 3, ''],
  ])('%s', (_case, text, max, shown) => {
    expect(cutText(text, max)).toBe(shown);
  });
});
