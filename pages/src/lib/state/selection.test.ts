import { describe, expect, it } from 'vitest';
import { pruneSelection, selectAllState, selectedCount, selectionCountText, toggleAll, toggleOne } from './selection';

const ids = ['a', 'b', 'c', 'd', 'e'];

describe('select-all state', () => {
  it.each([
    ['nothing selected', [], 'none', 0],
    ['2 of 5', ['a', 'c'], 'some', 2],
    ['5 of 5', ids, 'all', 5],
    ['only ids no longer listed', ['x', 'y'], 'none', 0],
    ['all listed plus one gone', [...ids, 'x'], 'all', 5],
  ] as const)('%s', (_case, selected, state, count) => {
    expect(selectAllState(new Set(selected), ids)).toBe(state);
    expect(selectedCount(new Set(selected), ids)).toBe(count);
  });

  it('reads none for an empty list', () => {
    expect(selectAllState(new Set(['a']), [])).toBe('none');
  });
});

describe('changing the selection', () => {
  it('selects everything from none or some, and nothing from all', () => {
    expect([...toggleAll(new Set(), ids)]).toEqual(ids);
    expect([...toggleAll(new Set(['b']), ids)]).toEqual(ids);
    expect([...toggleAll(new Set(ids), ids)]).toEqual([]);
  });

  it('toggles one id', () => {
    expect([...toggleOne(new Set(['a']), 'b')]).toEqual(['a', 'b']);
    expect([...toggleOne(new Set(['a', 'b']), 'a')]).toEqual(['b']);
  });

  it('drops ids no longer listed, and returns the same set when none were', () => {
    const selected = new Set(['a', 'x', 'c']);
    expect([...pruneSelection(selected, ids)]).toEqual(['a', 'c']);
    const intact = new Set(['a', 'c']);
    expect(pruneSelection(intact, ids)).toBe(intact);
  });
});

describe('selectionCountText', () => {
  it.each([
    [0, 12, '共 12 条录制'],
    [3, 12, '已选 3 条，共 12 条'],
    [0, 0, '共 0 条录制'],
  ])('%i of %i', (count, total, text) => {
    expect(selectionCountText(count, total)).toBe(text);
  });
});
