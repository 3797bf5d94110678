import { useEffect, useState } from 'preact/hooks';

// Enough cards to fill a large window at once; the rest follow a batch per frame.
const FIRST_BATCH = 48;
const NEXT_BATCH = 96;

/**
 * How many of `total` items to render now. A long list grows over a few frames, so that the
 * first screenful paints without waiting for hundreds of cards below it.
 */
export function useProgressiveCount(total: number): number {
  const [count, setCount] = useState(FIRST_BATCH);
  useEffect(() => {
    if (count >= total) return;
    const frame = requestAnimationFrame(() => setCount((shown) => shown + NEXT_BATCH));
    return () => cancelAnimationFrame(frame);
  }, [count, total]);
  return Math.min(count, total);
}
