/**
 * Index of the last item with `t` ≤ t, by binary search over items in ascending `t`. The caller
 * has already handled t before the first item and at or after the last, so the result always has
 * a successor.
 */
export function lastIndexAtOrBefore(items: readonly { readonly t: number }[], t: number): number {
  let lo = 0;
  let hi = items.length - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (items[mid]!.t <= t) lo = mid;
    else hi = mid;
  }
  return lo;
}
