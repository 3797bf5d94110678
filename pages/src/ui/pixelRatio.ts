import { useEffect, useState } from 'preact/hooks';

/** Physical pixels per page pixel of this window (1 on X11). */
export function pixelRatio(): number {
  return window.devicePixelRatio || 1;
}

/** The pixel ratio, read again whenever the window changes size (a move to another display). */
export function usePixelRatio(): number {
  const [ratio, setRatio] = useState(pixelRatio);
  useEffect(() => {
    const update = () => setRatio(pixelRatio());
    window.addEventListener('resize', update);
    return () => window.removeEventListener('resize', update);
  }, []);
  return ratio;
}
