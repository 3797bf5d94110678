// Caption cues as captions.json and the caption generator give them.

export interface CaptionCue {
  /** Seconds; the cue shows from start up to, not including, end. */
  readonly start: number;
  readonly end: number;
  readonly text: string;
}

function parseCue(item: unknown): CaptionCue | null {
  if (typeof item !== 'object' || item === null) return null;
  const { start, end, text } = item as Record<string, unknown>;
  if (typeof start !== 'number' || !Number.isFinite(start)) return null;
  if (typeof end !== 'number' || !Number.isFinite(end)) return null;
  if (typeof text !== 'string') return null;
  return { start, end, text };
}

/**
 * The cues of a parsed captions.json, or null unless it is a non-empty list of well-formed cues:
 * the file comes from disk, and an empty list means there are no captions to show.
 */
export function parseCaptions(json: unknown): CaptionCue[] | null {
  if (!Array.isArray(json) || json.length === 0) return null;
  const cues: CaptionCue[] = [];
  for (const item of json as unknown[]) {
    const cue = parseCue(item);
    if (cue === null) return null;
    cues.push(cue);
  }
  return cues;
}

/** The first cue showing at t (its end excluded), or null. */
export function captionAt(cues: readonly CaptionCue[], t: number): CaptionCue | null {
  return cues.find((cue) => cue.start <= t && t < cue.end) ?? null;
}
