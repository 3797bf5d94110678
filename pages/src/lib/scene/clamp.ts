/** The value limited to [lo, hi]; lo wins when the bounds cross. */
export function clamp(value: number, lo: number, hi: number): number {
  return Math.max(lo, Math.min(hi, value));
}
