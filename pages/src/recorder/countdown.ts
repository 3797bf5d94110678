// The count before a recording started from the bar: "3 · 2 · 1", so that the first second of
// a demo is not spent reaching for the window being shown. Scripts that start recordings
// (`vornel record`, `start_recording`) never count; the bar's count can be switched off with a
// stored preference, which the end-to-end tests use.

export const COUNTDOWN_SECS = 3;
const PREFERENCE_KEY = 'vornel.recorder.countdown';

/** Whether the bar counts down before a start: on unless the stored preference says "off". */
export function countdownEnabled(storage: Pick<Storage, 'getItem'> | null): boolean {
  try {
    return storage?.getItem(PREFERENCE_KEY) !== 'off';
  } catch {
    // Storage refused (a page without it): the count is harmless.
    return true;
  }
}

/** The numbers shown, the current one first to last: 3, 2, 1. */
export function countdownSteps(): number[] {
  return Array.from({ length: COUNTDOWN_SECS }, (_, i) => COUNTDOWN_SECS - i);
}
