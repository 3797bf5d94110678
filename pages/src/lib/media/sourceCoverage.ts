// Whether a recording's pictures last as long as the export that shows them. A file cut short
// (a full disk, a lost display) still opens, and without this check its export would repeat or
// go back to earlier pictures where the missing ones should be.

/** What a source may lack at its end: the last frame's own length and the encoder's rounding. */
export const SOURCE_END_TOLERANCE_S = 0.5;

const seconds = (value: number) => (Math.round(value * 10) / 10).toFixed(1);

/** The message for pictures that end before the export does; null when they cover it. */
export function shortSourceMessage(sourceSeconds: number, exportSeconds: number): string | null {
  if (!Number.isFinite(sourceSeconds) || sourceSeconds + SOURCE_END_TOLERANCE_S >= exportSeconds) return null;
  return `录制文件的画面只有 ${seconds(sourceSeconds)} 秒，短于要导出的 ${seconds(exportSeconds)} 秒（文件可能不完整或已损坏）`;
}

/** The message for a source that opened with no picture at all (e.g. sound only). */
export const NO_PICTURE_MESSAGE = '录制文件没有视频画面（可能只有声音或已损坏）';
