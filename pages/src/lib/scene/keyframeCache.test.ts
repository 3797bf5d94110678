import { describe, expect, it, vi } from 'vitest';
import type { CursorSample } from './cursorTrack';
import { EMPTY_KEYFRAME_CACHE, keyframeSignature, keyframesOf, updateKeyframeCache } from './keyframeCache';
import { buildZoomKeyframes, type ZoomSegment } from './zoom';

function segment(id: string, start: number, fields: Partial<ZoomSegment> = {}): ZoomSegment {
  return {
    id,
    start,
    end: start + 2,
    mode: 'follow-cursor',
    targetScale: 1.5,
    easeIn: 0.6,
    easeOut: 0.6,
    damping: 6,
    ...fields,
  };
}

const track: CursorSample[] = [
  { t: 0.25, x: 0.5, y: 0.5, kind: 'move' },
  { t: 1, x: 0.7, y: 0.3, kind: 'down' },
];

/** A builder that counts which segments it was asked to build. */
function countingBuilder() {
  return vi.fn((s: ZoomSegment, samples: readonly CursorSample[]) => buildZoomKeyframes(s, samples));
}

const builtIds = (build: ReturnType<typeof countingBuilder>) => build.mock.calls.map(([s]) => s.id);

describe('keyframeSignature', () => {
  it.each([
    ['no samples', [], '|0:none'],
    ['a track', track, '|2:0.25'],
  ])('names the segment and the track with %s', (_case, samples, trackPart) => {
    const s = segment('a', 1);
    expect(keyframeSignature(s, samples)).toBe(JSON.stringify(s) + trackPart);
  });
});

describe('updateKeyframeCache', () => {
  const list = [segment('a', 0), segment('b', 3), segment('c', 6)];

  it('builds every segment once, then keeps the cache while nothing changes', () => {
    const build = countingBuilder();
    const cache = updateKeyframeCache(EMPTY_KEYFRAME_CACHE, list, track, build);
    expect(builtIds(build)).toEqual(['a', 'b', 'c']);
    expect(keyframesOf(cache, 'b')).toEqual(buildZoomKeyframes(list[1]!, track));
    expect(updateKeyframeCache(cache, [...list], track, build)).toBe(cache);
    expect(build).toHaveBeenCalledTimes(3);
  });

  it('rebuilds only the edited segment', () => {
    const cache = updateKeyframeCache(EMPTY_KEYFRAME_CACHE, list, track);
    const build = countingBuilder();
    const edited = [list[0]!, { ...list[1]!, damping: 12 }, list[2]!];
    const next = updateKeyframeCache(cache, edited, track, build);
    expect(builtIds(build)).toEqual(['b']);
    expect(keyframesOf(next, 'a')).toBe(keyframesOf(cache, 'a'));
    expect(keyframesOf(next, 'b')).not.toBe(keyframesOf(cache, 'b'));
  });

  it('drops the entry of a removed segment and builds nothing', () => {
    const cache = updateKeyframeCache(EMPTY_KEYFRAME_CACHE, list, track);
    const build = countingBuilder();
    const next = updateKeyframeCache(cache, [list[0]!, list[2]!], track, build);
    expect(build).not.toHaveBeenCalled();
    expect([...next.keys()]).toEqual(['a', 'c']);
    expect(keyframesOf(next, 'b')).toBeNull();
  });

  it.each([
    ['a track that arrives', [], track],
    ['a track with another sample count', track, track.slice(0, 1)],
    ['a track that starts at another time', track, [{ ...track[0]!, t: 0.5 }, track[1]!]],
  ])('rebuilds every segment for %s', (_case, before, after) => {
    const cache = updateKeyframeCache(EMPTY_KEYFRAME_CACHE, list, before);
    const build = countingBuilder();
    updateKeyframeCache(cache, list, after, build);
    expect(builtIds(build)).toEqual(['a', 'b', 'c']);
  });

  it('builds a suggestion added twice under the same id once', () => {
    const build = countingBuilder();
    const twin = segment('auto-0.50-0', 0.5);
    const cache = updateKeyframeCache(EMPTY_KEYFRAME_CACHE, [twin, { ...twin }], track, build);
    expect(builtIds(build)).toEqual(['auto-0.50-0']);
    expect(cache.size).toBe(1);
  });
});
