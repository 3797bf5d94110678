// The pointer track of a recording, as the recorder writes it to cursor.json.

import { clamp } from './clamp';
import { lastIndexAtOrBefore } from './timeSearch';

export type CursorKind = 'move' | 'down' | 'up';

/** A point as fractions (0..1) of the recorded picture's width and height. */
export interface PicturePoint {
  readonly x: number;
  readonly y: number;
}

export interface CursorSample extends PicturePoint {
  /** Seconds from the start of the recording. */
  readonly t: number;
  /** "down" is a press of the left button. */
  readonly kind: CursorKind;
  /**
   * The pointer was outside the recorded picture: it has no position (x and y hold the nearest
   * edge for older readers), is not drawn and is no zoom target. Absent in older files.
   */
  readonly outside?: boolean;
}

const KINDS: readonly string[] = ['move', 'down', 'up'] satisfies CursorKind[];

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function finiteMember(record: Record<string, unknown>, key: string): number | null {
  const value = record[key];
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

/** Why a sample cannot be read, or the sample. */
function parseSample(item: unknown): CursorSample | string {
  if (!isRecord(item)) return '不是对象';
  const t = finiteMember(item, 't');
  const x = finiteMember(item, 'x');
  const y = finiteMember(item, 'y');
  if (t === null || x === null || y === null) return '的时间或位置不是数字';
  const kind = item.kind;
  if (typeof kind !== 'string' || !KINDS.includes(kind)) return '的 "kind" 无效';
  const outside = item.outside;
  if (outside !== undefined && typeof outside !== 'boolean') return '的 "outside" 不是 true 或 false';
  return outside ? { t, x, y, kind: kind as CursorKind, outside } : { t, x, y, kind: kind as CursorKind };
}

/** The presses of the left button inside the picture, the only ones that say where to look. */
export function pressesInside(samples: readonly CursorSample[]): CursorSample[] {
  return samples.filter((s) => s.kind === 'down' && !s.outside);
}

export type CursorTrackReading = { samples: CursorSample[] } | { problem: string };

/**
 * The samples of a parsed cursor.json, or what is wrong with it. The file comes from disk, so
 * nothing in it is trusted; the lookups below need ascending times, so a track that goes back in
 * time is refused too. One bad sample refuses the whole track: a pointer drawn from a file that is
 * damaged in one place may be wrong in others.
 */
export function readCursorTrack(json: unknown): CursorTrackReading {
  if (!isRecord(json) || !Array.isArray(json.samples)) return { problem: '缺少样本列表' };
  const samples: CursorSample[] = [];
  for (const [index, item] of (json.samples as unknown[]).entries()) {
    const sample = parseSample(item);
    if (typeof sample === 'string') return { problem: `第 ${index + 1} 个样本${sample}` };
    const previous = samples[samples.length - 1];
    if (previous !== undefined && sample.t < previous.t)
      return { problem: `第 ${index + 1} 个样本的时间早于前一个样本` };
    samples.push(sample);
  }
  return { samples };
}

function positionOf(sample: CursorSample): PicturePoint | null {
  return sample.outside ? null : { x: sample.x, y: sample.y };
}

/**
 * The pointer's position at t, interpolated between samples; null without samples and while the
 * pointer is outside the picture. On its way out it stays where it was last seen inside rather
 * than gliding to the edge.
 */
export function cursorAt(samples: readonly CursorSample[], t: number): PicturePoint | null {
  const first = samples[0];
  const last = samples[samples.length - 1];
  if (first === undefined || last === undefined) return null;
  if (t <= first.t) return positionOf(first);
  if (t >= last.t) return positionOf(last);
  const i = lastIndexAtOrBefore(samples, t);
  const a = samples[i]!;
  const b = samples[i + 1]!;
  if (a.outside || b.outside) return positionOf(a);
  const fraction = clamp((t - a.t) / Math.max(1e-6, b.t - a.t), 0, 1);
  return { x: a.x + (b.x - a.x) * fraction, y: a.y + (b.y - a.y) * fraction };
}
