// @vitest-environment node
/// <reference types="node" />
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type ByteReader, type Mp4VideoTrack, type RangeFetch, rangeReader, readMp4VideoTrack } from './mp4Demux';

// Fixtures, made with the system's ffmpeg 5.1 in src/lib/media/__fixtures__:
//
// aac-then-h264-faststart.mp4: AAC track first, no B-frames, moov before mdat
//   ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 -f lavfi -i testsrc2=size=160x90:rate=30 -t 1 -map 0:a -map 1:v -c:a aac -b:a 24k -c:v libx264 -preset ultrafast -bf 0 -g 15 -movflags +faststart aac-then-h264-faststart.mp4
// h264-bframes-moov-last.mp4: B-frames (ctts and an edit list), moov after mdat
//   ffmpeg -v error -f lavfi -i testsrc2=size=160x90:rate=30 -t 1 -c:v libx264 -preset veryfast -bf 2 -g 15 h264-bframes-moov-last.mp4
// aac-h264-fragmented.mp4: empty moov, then a moof + mdat per keyframe, audio traf first
//   ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=22050:duration=2 -f lavfi -i testsrc2=size=160x90:rate=30 -t 2 -map 0:a -map 1:v -c:a aac -b:a 24k -c:v libx264 -preset veryfast -bf 2 -g 15 -movflags +frag_keyframe+empty_moov+default_base_moof aac-h264-fragmented.mp4
//
// Other layouts are remuxed from these with `ffmpeg -c copy` when the tests start (see remux).

const FIXTURES = fileURLToPath(new URL('./__fixtures__', import.meta.url));
const FASTSTART = join(FIXTURES, 'aac-then-h264-faststart.mp4');
const MOOV_LAST = join(FIXTURES, 'h264-bframes-moov-last.mp4');
const FRAGMENTED = join(FIXTURES, 'aac-h264-fragmented.mp4');

const NOT_MP4 = '不是 MP4 文件';
const NO_H264 = 'MP4 中没有 H.264 视频轨';
const BROKEN = 'MP4 索引损坏';
const TOO_BIG = 'MP4 索引过大（超过 64 MiB）';
const MESSAGES = [NOT_MP4, NO_H264, BROKEN, TOO_BIG];

const MiB = 1024 * 1024;

/** A ByteReader over bytes that fails any read outside them and counts what it serves. */
function countingReader(bytes: Uint8Array): { read: ByteReader; stats: { calls: number; bytes: number } } {
  const stats = { calls: 0, bytes: 0 };
  const read: ByteReader = async (offset, length) => {
    if (!Number.isInteger(offset) || offset < 0 || offset >= bytes.length || length <= 0) {
      throw new Error(`read outside the file: ${offset}+${length} of ${bytes.length}`);
    }
    const piece = bytes.subarray(offset, offset + length);
    stats.calls++;
    stats.bytes += piece.length;
    return piece;
  };
  return { read, stats };
}

function demux(bytes: Uint8Array): Promise<Mp4VideoTrack> {
  return readMp4VideoTrack(countingReader(bytes).read, bytes.length);
}

interface ProbePacket {
  pos: string;
  size: string;
  flags: string;
  pts_time: string;
  dts_time: string;
  duration_time: string;
}

function ffprobeVideo(file: string): { packets: ProbePacket[]; duration: number } {
  const run = (args: string[]): unknown =>
    JSON.parse(
      execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', ...args, '-of', 'json', file], {
        encoding: 'utf8',
      }),
    );
  const { packets } = run(['-show_packets']) as { packets: ProbePacket[] };
  const { streams } = run(['-show_streams']) as { streams: { duration: string }[] };
  return { packets, duration: Number(streams[0]!.duration) };
}

/** The avcC payload as found in the file's bytes, independent of the demuxer's box walk. */
function avcCPayload(bytes: Buffer): Buffer {
  const type = bytes.indexOf('avcC');
  expect(type).toBeGreaterThan(4);
  return bytes.subarray(type + 4, type - 4 + bytes.readUInt32BE(type - 4));
}

/** Start and size of each box along `path` (outermost first), found by walking headers. */
function boxPath(bytes: Uint8Array, path: string[]): { start: number; size: number }[] {
  const view = Buffer.from(bytes.buffer, bytes.byteOffset, bytes.length);
  const found: { start: number; size: number }[] = [];
  let start = 0;
  let end = bytes.length;
  for (const type of path) {
    let at = start;
    for (;;) {
      if (at + 8 > end) throw new Error(`no ${path.join('/')}`);
      const size = view.readUInt32BE(at);
      if (view.toString('latin1', at + 4, at + 8) === type) break;
      at += size;
    }
    const size = view.readUInt32BE(at);
    found.push({ start: at, size });
    // stsd holds its entries after a version, flags and count.
    start = at + 8 + (type === 'stsd' ? 8 : 0);
    end = at + size;
  }
  return found;
}

const VIDEO_STBL = ['moov', 'trak', 'mdia', 'minf', 'stbl'];

/** The file with the box at `path` given a new payload, its ancestors' sizes fixed to suit. */
function replaceBox(bytes: Uint8Array, path: string[], type: string, payload: Uint8Array): Buffer {
  const boxes = boxPath(bytes, path);
  const target = boxes[boxes.length - 1]!;
  const box = Buffer.alloc(8 + payload.length);
  box.writeUInt32BE(box.length);
  box.write(type, 4, 'latin1');
  box.set(payload, 8);
  const out = Buffer.concat([bytes.subarray(0, target.start), box, bytes.subarray(target.start + target.size)]);
  for (const ancestor of boxes.slice(0, -1)) {
    out.writeUInt32BE(ancestor.size + box.length - target.size, ancestor.start);
  }
  return out;
}

function withU32(bytes: Uint8Array, at: number, value: number): Buffer {
  const copy = Buffer.from(bytes);
  copy.writeUInt32BE(value, at);
  return copy;
}

function expectSameSamples(actual: Mp4VideoTrack, expected: Mp4VideoTrack): void {
  expect(actual.samples.length).toBe(expected.samples.length);
  actual.samples.forEach((sample, i) => {
    const want = expected.samples[i]!;
    expect(sample.offset).toBe(want.offset);
    expect(sample.size).toBe(want.size);
    expect(sample.keyframe).toBe(want.keyframe);
    expect(sample.presentationTime).toBeCloseTo(want.presentationTime, 9);
    expect(sample.decodeTime).toBeCloseTo(want.decodeTime, 9);
    expect(sample.duration).toBeCloseTo(want.duration, 9);
  });
}

let scratch = '';
/** Remuxed copies, made once: name → path. */
const remuxed = new Map<string, string>();

function remux(name: string, source: string, movflags: string, inputOptions: string[] = []): void {
  const out = join(scratch, name);
  const flags = movflags ? ['-movflags', movflags] : [];
  const args = ['-v', 'error', '-y', ...inputOptions, '-i', source, '-map', '0', '-c', 'copy', ...flags, out];
  execFileSync('ffmpeg', args);
  remuxed.set(name, out);
}

beforeAll(() => {
  scratch = mkdtempSync(join(tmpdir(), 'vornel-mp4-'));
  // ctts version 1 (signed offsets) and an edit list starting at media time 0.
  remux('negative-cts.mp4', MOOV_LAST, '+negative_cts_offsets');
  // trun version 1 (signed offsets), no edit list.
  remux('fragmented-negative-cts.mp4', MOOV_LAST, '+frag_keyframe+empty_moov+default_base_moof+negative_cts_offsets');
  // tfhd with an explicit base-data-offset instead of default-base-is-moof.
  remux('fragmented-base-offset.mp4', FRAGMENTED, '+frag_keyframe+empty_moov');
  // Starting half a second late: an empty edit before the media edit.
  remux('delayed.mp4', MOOV_LAST, '', ['-itsoffset', '0.5']);
}, 60_000);

afterAll(() => {
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

describe('readMp4VideoTrack on files FFmpeg wrote', () => {
  it.each([
    { name: 'AAC track first, faststart, no B-frames', file: () => FASTSTART, codec: 'avc1.42c00b', count: 30 },
    { name: 'B-frames, moov after mdat', file: () => MOOV_LAST, codec: 'avc1.64000b', count: 30 },
    { name: 'fragmented with an AAC traf first', file: () => FRAGMENTED, codec: 'avc1.64000b', count: 60 },
    {
      name: 'fragmented with explicit base offsets',
      file: () => remuxed.get('fragmented-base-offset.mp4')!,
      codec: 'avc1.64000b',
      count: 60,
    },
    { name: 'starting with an empty edit', file: () => remuxed.get('delayed.mp4')!, codec: 'avc1.64000b', count: 30 },
  ])('$name: every sample as ffprobe reports it', async ({ file, codec, count }) => {
    const bytes = readFileSync(file());
    const track = await demux(bytes);
    const probe = ffprobeVideo(file());

    expect(track.codec).toBe(codec);
    expect(Buffer.from(track.description).equals(avcCPayload(bytes))).toBe(true);
    expect([track.codedWidth, track.codedHeight]).toEqual([160, 90]);
    expect(track.duration).toBeCloseTo(probe.duration, 6);
    expect(track.samples.length).toBe(count);
    expect(probe.packets.length).toBe(count);
    track.samples.forEach((sample, i) => {
      const packet = probe.packets[i]!;
      expect(sample.offset).toBe(Number(packet.pos));
      expect(sample.size).toBe(Number(packet.size));
      expect(sample.keyframe).toBe(packet.flags.includes('K'));
      // ffprobe prints six decimals.
      expect(Math.abs(sample.presentationTime - Number(packet.pts_time))).toBeLessThan(1e-6);
      expect(Math.abs(sample.decodeTime - Number(packet.dts_time))).toBeLessThan(1e-6);
      expect(Math.abs(sample.duration - Number(packet.duration_time))).toBeLessThan(1e-6);
    });
  });

  it('with B-frames, the edit list puts the first presented frame at 0 and one frame every 1/30 s', async () => {
    const track = await demux(readFileSync(MOOV_LAST));
    const times = track.samples.map((s) => s.presentationTime).sort((a, b) => a - b);
    // The decode order really is reordered, so the edit list had work to do.
    expect(track.samples.map((s) => s.presentationTime)).not.toEqual(times);
    expect(Math.abs(times[0]!)).toBeLessThan(1e-6);
    times.forEach((t, i) => expect(Math.abs(t - i / 30)).toBeLessThan(1e-6));
  });

  it.each([
    { name: 'ctts version 1', file: 'negative-cts.mp4' },
    { name: 'trun version 1', file: 'fragmented-negative-cts.mp4' },
  ])('signed composition offsets ($name) give the same frames at the same times', async ({ file }) => {
    const plain = await demux(readFileSync(MOOV_LAST));
    const path = remuxed.get(file)!;
    const track = await demux(readFileSync(path));
    const probe = ffprobeVideo(path);
    // FFmpeg moves its own timestamps by the largest negative offset, so times are checked
    // against the same frames in the plain file, and positions against ffprobe.
    expect(track.samples.map((s) => [s.offset, s.size, s.keyframe])).toEqual(
      probe.packets.map((p) => [Number(p.pos), Number(p.size), p.flags.includes('K')]),
    );
    expect(track.samples.map((s) => [s.size, s.keyframe])).toEqual(plain.samples.map((s) => [s.size, s.keyframe]));
    track.samples.forEach((sample, i) => {
      const want = plain.samples[i]!;
      expect(sample.presentationTime).toBeCloseTo(want.presentationTime, 9);
      const sinceFirst = want.decodeTime - plain.samples[0]!.decodeTime;
      expect(sample.decodeTime - track.samples[0]!.decodeTime).toBeCloseTo(sinceFirst, 9);
    });
  });

  it.each([
    { name: 'stz2 sizes and co64 chunk offsets', file: () => MOOV_LAST, change: withStz2AndCo64 },
    {
      name: 'version 1 mdhd and elst (with an empty edit)',
      file: () => remuxed.get('delayed.mp4')!,
      change: withWideMdhdAndElst,
    },
    { name: 'avcC after pasp and btrt', file: () => MOOV_LAST, change: withAvcCLast },
    // Each fragment then starts where the one before ended, as the fixture's tfdt say anyway.
    { name: 'fragments without tfdt', file: () => FRAGMENTED, change: (bytes: Buffer) => renamed(bytes, 'tfdt', 'free') },
  ])('$name read like what FFmpeg writes', async ({ file, change }) => {
    const bytes = readFileSync(file());
    const changed = change(bytes);
    expect(changed.equals(bytes)).toBe(false);
    expect(await demux(changed)).toEqual(await demux(bytes));
  });

  it('without stss every sample is a keyframe', async () => {
    const track = await demux(renamed(readFileSync(MOOV_LAST), 'stss', 'free'));
    expect(track.samples.length).toBe(30);
    expect(track.samples.every((s) => s.keyframe)).toBe(true);
  });
});

/** Every box of type `from` turned into one of type `to`, keeping its size. */
function renamed(bytes: Buffer, from: string, to: string): Buffer {
  const copy = Buffer.from(bytes);
  for (let at = copy.indexOf(from); at >= 0; at = copy.indexOf(from, at + 4)) copy.write(to, at, 'latin1');
  return copy;
}

/** stsz as a stz2 of 16-bit sizes, and stco as co64; the moov is last, so growing it moves no sample. */
function withStz2AndCo64(bytes: Buffer): Buffer {
  const stsz = fieldsOf(bytes, [...VIDEO_STBL, 'stsz']);
  const count = bytes.readUInt32BE(stsz + 4);
  // Version and flags, 3 reserved bytes, the field size in bits, the count, then the sizes.
  const sizes = Buffer.alloc(12 + 2 * count);
  sizes.writeUInt8(16, 7);
  sizes.writeUInt32BE(count, 8);
  for (let i = 0; i < count; i++) sizes.writeUInt16BE(bytes.readUInt32BE(stsz + 8 + 4 * i), 12 + 2 * i);
  const stz2 = replaceBox(bytes, [...VIDEO_STBL, 'stsz'], 'stz2', sizes);

  const stco = fieldsOf(stz2, [...VIDEO_STBL, 'stco']);
  const chunks = stz2.readUInt32BE(stco);
  const offsets = Buffer.alloc(8 + 8 * chunks);
  offsets.writeUInt32BE(chunks, 4);
  for (let i = 0; i < chunks; i++) offsets.writeBigUInt64BE(BigInt(stz2.readUInt32BE(stco + 4 + 4 * i)), 8 + 8 * i);
  return replaceBox(stz2, [...VIDEO_STBL, 'stco'], 'co64', offsets);
}

/** mdhd and elst rewritten with their 64-bit fields (version 1). */
function withWideMdhdAndElst(bytes: Buffer): Buffer {
  const mdhd = fieldsOf(bytes, ['moov', 'trak', 'mdia', 'mdhd']);
  const wideMdhd = Buffer.alloc(36);
  wideMdhd.writeUInt8(1);
  wideMdhd.writeBigUInt64BE(BigInt(bytes.readUInt32BE(mdhd)), 4); // creation
  wideMdhd.writeBigUInt64BE(BigInt(bytes.readUInt32BE(mdhd + 4)), 12); // modification
  wideMdhd.writeUInt32BE(bytes.readUInt32BE(mdhd + 8), 20); // timescale
  wideMdhd.writeBigUInt64BE(BigInt(bytes.readUInt32BE(mdhd + 12)), 24); // duration
  wideMdhd.writeUInt16BE(bytes.readUInt16BE(mdhd + 16), 32); // language
  const changed = replaceBox(bytes, ['moov', 'trak', 'mdia', 'mdhd'], 'mdhd', wideMdhd);

  const elst = fieldsOf(changed, ['moov', 'trak', 'edts', 'elst']);
  const entries = changed.readUInt32BE(elst);
  const wideElst = Buffer.alloc(8 + 20 * entries);
  wideElst.writeUInt8(1);
  wideElst.writeUInt32BE(entries, 4);
  for (let i = 0; i < entries; i++) {
    const from = elst + 4 + 12 * i;
    const to = 8 + 20 * i;
    wideElst.writeBigUInt64BE(BigInt(changed.readUInt32BE(from)), to);
    wideElst.writeBigInt64BE(BigInt(changed.readInt32BE(from + 4)), to + 8);
    wideElst.writeUInt32BE(changed.readUInt32BE(from + 8), to + 16);
  }
  return replaceBox(changed, ['moov', 'trak', 'edts', 'elst'], 'elst', wideElst);
}

/** The avc1 entry's child boxes reordered so that avcC comes last; the entry keeps its size. */
function withAvcCLast(bytes: Buffer): Buffer {
  const entry = boxPath(bytes, [...VIDEO_STBL, 'stsd', 'avc1']).at(-1)!;
  const first = entry.start + 8 + 78;
  const avcCSize = bytes.readUInt32BE(first);
  expect(bytes.toString('latin1', first + 4, first + 8)).toBe('avcC');
  const end = entry.start + entry.size;
  const avcC = bytes.subarray(first, first + avcCSize);
  return Buffer.concat([bytes.subarray(0, first), bytes.subarray(first + avcCSize, end), avcC, bytes.subarray(end)]);
}

/**
 * A file served without being held: `blocks` are laid end to end, a number standing for that
 * many zero bytes, and reads are counted.
 */
function virtualFile(blocks: (Uint8Array | number)[]): { read: ByteReader; size: number; stats: { bytes: number } } {
  const stats = { bytes: 0 };
  const placed: { start: number; block: Uint8Array | number }[] = [];
  let size = 0;
  for (const block of blocks) {
    placed.push({ start: size, block });
    size += typeof block === 'number' ? block : block.length;
  }
  const read: ByteReader = async (offset, length) => {
    expect(offset >= 0 && offset < size && length > 0).toBe(true);
    const out = new Uint8Array(Math.min(length, size - offset));
    for (const { start, block } of placed) {
      const blockSize = typeof block === 'number' ? block : block.length;
      const from = Math.max(offset, start);
      const to = Math.min(offset + out.length, start + blockSize);
      if (from < to && typeof block !== 'number') out.set(block.subarray(from - start, to - start), from - offset);
    }
    stats.bytes += out.length;
    return out;
  };
  return { read, size, stats };
}

describe('finding the index', () => {
  it.each([
    {
      // A 500 MB free box with a 64-bit size between mdat and moov.
      name: 'a 500 MB box with a 64-bit size before the moov',
      layout: (head: Uint8Array, moov: Uint8Array) => {
        const header = Buffer.alloc(16);
        header.writeUInt32BE(1);
        header.write('free', 4, 'latin1');
        header.writeBigUInt64BE(BigInt(16 + 500 * MiB), 8);
        return [head, header, 500 * MiB, moov];
      },
    },
    {
      name: 'a moov whose size field is 0 (to the end of the file)',
      layout: (head: Uint8Array, moov: Uint8Array) => [head, withU32(moov, 0, 0)],
    },
  ])('$name: same samples, and only headers and the moov are read', async ({ layout }) => {
    const bytes = readFileSync(MOOV_LAST);
    const moovStart = boxPath(bytes, ['moov'])[0]!.start;
    const moov = bytes.subarray(moovStart);
    const file = virtualFile(layout(bytes.subarray(0, moovStart), moov));

    const track = await readMp4VideoTrack(file.read, file.size);
    expectSameSamples(track, await demux(bytes));
    expect(file.stats.bytes).toBeLessThan(moov.length + 100);
  });

  it('an mdat whose size field is 0 ends the scan at the end of the file', async () => {
    const bytes = readFileSync(FASTSTART);
    const mdat = boxPath(bytes, ['mdat'])[0]!;
    expectSameSamples(await demux(withU32(bytes, mdat.start, 0)), await demux(bytes));
  });
});

describe('fragmented files cut short', () => {
  interface Ends {
    lastMoof: number;
    lastMdat: number;
    lastFrameEnd: number;
  }
  it.each([
    { name: 'in the middle of the last mdat', cut: (e: Ends) => Math.floor((e.lastMdat + e.lastFrameEnd) / 2) },
    { name: 'one byte short of the last frame', cut: (e: Ends) => e.lastFrameEnd - 1 },
    { name: 'inside the last moof', cut: (e: Ends) => e.lastMoof + 20 },
    { name: 'right after the last moof', cut: (e: Ends) => e.lastMdat },
  ])('$name: the samples wholly in the file, no error', async ({ cut }) => {
    const bytes = readFileSync(FRAGMENTED);
    const full = await demux(bytes);
    const lastFrame = full.samples.at(-1)!;
    const ends = {
      lastMoof: bytes.lastIndexOf('moof') - 4,
      lastMdat: bytes.lastIndexOf('mdat') - 4,
      lastFrameEnd: lastFrame.offset + lastFrame.size,
    };
    expect(ends.lastMdat).toBeGreaterThan(ends.lastMoof);
    const size = cut(ends);

    const track = await demux(bytes.subarray(0, size));
    const kept = full.samples.filter((s) => s.offset + s.size <= size);
    expect(kept.length).toBeGreaterThan(0);
    expect(kept.length).toBeLessThan(full.samples.length);
    expect(track.samples).toEqual(kept);
    expect(track.duration).toBeCloseTo(kept.reduce((sum, s) => sum + s.duration, 0), 9);
  });
});

/** The offset of a full box's first field after version and flags. */
function fieldsOf(bytes: Uint8Array, path: string[]): number {
  return boxPath(bytes, path).at(-1)!.start + 12;
}

/** Makes the plain fixture with one word of a video sample table box set to `value(file size)`. */
function tableWord(box: string, field: number, value: (size: number) => number): () => Buffer {
  return () => {
    const bytes = readFileSync(MOOV_LAST);
    return withU32(bytes, fieldsOf(bytes, [...VIDEO_STBL, box]) + field, value(bytes.length));
  };
}

describe('files that are not what they claim', () => {
  const text = Buffer.from('hello, this is not a video at all\n'.repeat(20));
  const noise = Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 2654435761) >>> 24));

  it.each([
    { name: 'an empty file', make: () => Buffer.alloc(0), message: NOT_MP4 },
    { name: 'a text file', make: () => text, message: NOT_MP4 },
    { name: 'noise', make: () => noise, message: NOT_MP4 },
    {
      name: 'a moov cut in half',
      make: () => {
        const bytes = readFileSync(MOOV_LAST);
        const moov = boxPath(bytes, ['moov'])[0]!;
        return bytes.subarray(0, moov.start + moov.size / 2);
      },
      message: BROKEN,
    },
    {
      name: 'samples past the end of a cut plain file',
      make: () => {
        const bytes = readFileSync(FASTSTART);
        return bytes.subarray(0, bytes.length - 1000);
      },
      message: BROKEN,
    },
    { name: 'an stsz count larger than the box holds', make: tableWord('stsz', 4, () => 0x7fffffff), message: BROKEN },
    {
      name: 'a fixed sample size whose samples the file cannot hold',
      make: tableWord('stsz', 0, () => 1_000_000),
      message: BROKEN,
    },
    { name: 'an stts that covers one sample less', make: tableWord('stts', 4, () => 29), message: BROKEN },
    { name: 'an stts entry count past its box', make: tableWord('stts', 0, () => 0x40000000), message: BROKEN },
    { name: 'a chunk offset past the end of the file', make: tableWord('stco', 4, (size) => size - 10), message: BROKEN },
    { name: 'an stss naming sample 31 of 30', make: tableWord('stss', 4, () => 31), message: BROKEN },
    {
      name: 'a trak whose size runs past the moov',
      make: () => {
        const bytes = readFileSync(MOOV_LAST);
        const trak = boxPath(bytes, ['moov', 'trak']).at(-1)!;
        return withU32(bytes, trak.start, trak.size + 64);
      },
      message: BROKEN,
    },
    {
      name: 'a video track whose handler is sound',
      make: () => {
        const bytes = Buffer.from(readFileSync(FASTSTART));
        bytes.write('soun', bytes.indexOf('vide'), 'latin1');
        return bytes;
      },
      message: NO_H264,
    },
    {
      name: 'a video track of HEVC',
      make: () => {
        const bytes = Buffer.from(readFileSync(MOOV_LAST));
        // ftyp names avc1 as a brand too; this is the sample entry's.
        bytes.write('hvc1', boxPath(bytes, [...VIDEO_STBL, 'stsd', 'avc1']).at(-1)!.start + 4, 'latin1');
        return bytes;
      },
      message: NO_H264,
    },
    {
      name: 'a fragment claiming 5 million samples',
      make: () => {
        const bytes = readFileSync(FRAGMENTED);
        // The first video traf is the second traf of the first moof.
        const truns = [...bytes.toString('latin1').matchAll(/trun/g)].map((m) => m.index - 4);
        return withU32(bytes, truns[1]! + 12, 5_000_000);
      },
      message: BROKEN,
    },
  ])('$name: "$message"', async ({ make, message }) => {
    await expect(demux(make())).rejects.toThrow(message);
  });

  it('a moov over 64 MiB is refused without reading it', async () => {
    const header = Buffer.alloc(8);
    header.writeUInt32BE(65 * MiB);
    header.write('moov', 4, 'latin1');
    const file = virtualFile([header, 65 * MiB - 8]);
    await expect(readMp4VideoTrack(file.read, file.size)).rejects.toThrow(TOO_BIG);
    expect(file.stats.bytes).toBeLessThan(100);
  });

  it.each([
    { name: 'moov of the plain file', file: MOOV_LAST, box: 'moov' },
    { name: 'moofs of the fragmented file', file: FRAGMENTED, box: 'moof' },
  ])('random damage to the $name ends in a result or a known error', async ({ file, box }) => {
    const bytes = readFileSync(file);
    const starts = [...bytes.toString('latin1').matchAll(new RegExp(box, 'g'))].map((m) => m.index - 4);
    const regions = starts.map((start) => ({ start, end: start + bytes.readUInt32BE(start) }));
    // A fixed xorshift sequence, so that a failing round comes back on the next run.
    let state = 0x9e3779b9;
    const random = (n: number) => {
      state ^= state << 13;
      state ^= state >>> 17;
      state ^= state << 5;
      return (state >>> 0) % n;
    };
    const outcomes = new Set<string>();
    for (let round = 0; round < 300; round++) {
      const damaged = Buffer.from(bytes);
      for (let hits = 1 + random(3); hits > 0; hits--) {
        const region = regions[random(regions.length)]!;
        const at = region.start + random(region.end - region.start - 4);
        // A whole word of 0xff or a single random byte: big counts and small shifts.
        if (random(2) === 0) damaged.writeUInt32BE(0xffffffff, at);
        else damaged[at] = random(256);
      }
      try {
        const track = await demux(damaged);
        outcomes.add('read');
        for (const s of track.samples) expect(s.offset + s.size).toBeLessThanOrEqual(damaged.length);
      } catch (error) {
        expect(error).toBeInstanceOf(Error);
        expect(MESSAGES).toContain((error as Error).message);
        outcomes.add((error as Error).message);
      }
    }
    // Both ways out were taken, so the damage reached the tables.
    expect(outcomes.has('read')).toBe(true);
    expect(outcomes.has(BROKEN)).toBe(true);
  });
});

/** A fetch over `bytes` that honours Range like a static file server, recording each request. */
function rangeServer(bytes: Uint8Array, answer: 'range' | 'whole' = 'range') {
  const requests: string[] = [];
  const fetchImpl: RangeFetch = async (_url, init) => {
    const range = init.headers['Range'] ?? '';
    requests.push(range);
    const match = /^bytes=(\d+)-(\d+)$/.exec(range);
    if (answer === 'whole' || !match) return response(200, bytes, null);
    const first = Number(match[1]);
    if (first >= bytes.length) return response(416, new Uint8Array(0), `bytes */${bytes.length}`);
    const last = Math.min(Number(match[2]), bytes.length - 1);
    return response(206, bytes.subarray(first, last + 1), `bytes ${first}-${last}/${bytes.length}`);
  };
  return { fetchImpl, requests };
}

function response(status: number, body: Uint8Array, contentRange: string | null) {
  return {
    status,
    headers: { get: (name: string) => (name.toLowerCase() === 'content-range' ? contentRange : null) },
    arrayBuffer: async () => body.slice().buffer,
  };
}

describe('rangeReader', () => {
  const file = Uint8Array.from({ length: 10 * MiB + 123 }, (_, i) => (i * 7) & 0xff);

  it('reads sequential pieces with one request per 4 MiB window, and the last one short', async () => {
    const server = rangeServer(file);
    const reader = rangeReader('blob:video', server.fetchImpl);
    expect(await reader.size()).toBe(file.length);
    for (let at = 0; at < file.length; at += 100_000) {
      const piece = await reader.read(at, 100_000);
      expect(piece.length).toBe(Math.min(100_000, file.length - at));
      expect(Buffer.from(piece).equals(Buffer.from(file.subarray(at, at + 100_000)))).toBe(true);
    }
    // Pieces straddling a window's end start the next window where they begin.
    expect(server.requests.length).toBe(3);
    expect(server.requests[0]).toBe(`bytes=0-${4 * MiB - 1}`);
  });

  it('a read across two windows and a read larger than a window come back whole', async () => {
    const server = rangeServer(file);
    const reader = rangeReader('blob:video', server.fetchImpl);
    await reader.read(0, 10);
    const across = await reader.read(4 * MiB - 5, 10);
    expect(Array.from(across)).toEqual(Array.from(file.subarray(4 * MiB - 5, 4 * MiB + 5)));
    const large = await reader.read(1, 6 * MiB);
    expect(Buffer.from(large).equals(Buffer.from(file.subarray(1, 1 + 6 * MiB)))).toBe(true);
    expect(server.requests).toEqual(['bytes=0-4194303', 'bytes=4194304-8388607', 'bytes=1-6291456']);
  });

  it('reads at once inside one window share one request', async () => {
    const server = rangeServer(file);
    const reader = rangeReader('blob:video', server.fetchImpl);
    const pieces = await Promise.all([reader.read(0, 100), reader.read(1000, 100), reader.read(4 * MiB - 100, 100)]);
    expect(pieces.map((p) => p[0])).toEqual([file[0], file[1000], file[4 * MiB - 100]]);
    expect(server.requests.length).toBe(1);
  });

  it('a server that ignores Range answers once with the whole file, which serves every read', async () => {
    const server = rangeServer(file, 'whole');
    const reader = rangeReader('blob:video', server.fetchImpl);
    expect(await reader.size()).toBe(file.length);
    expect(Array.from(await reader.read(9 * MiB, 4))).toEqual(Array.from(file.subarray(9 * MiB, 9 * MiB + 4)));
    expect(server.requests.length).toBe(1);
  });

  it.each([404, 416, 500])('HTTP %i rejects with the status, and a later read asks again', async (status) => {
    let calls = 0;
    const failing: RangeFetch = async () => {
      calls++;
      return response(status, new Uint8Array(0), null);
    };
    const reader = rangeReader('blob:video', failing);
    await expect(reader.read(0, 10)).rejects.toThrow(`读取视频失败（HTTP ${status}）`);
    await expect(reader.size()).rejects.toThrow(`读取视频失败（HTTP ${status}）`);
    expect(calls).toBe(2);
  });

  it('feeds readMp4VideoTrack the same bytes as a local read', async () => {
    const bytes = readFileSync(FRAGMENTED);
    const server = rangeServer(bytes);
    const reader = rangeReader('blob:video', server.fetchImpl);
    const track = await readMp4VideoTrack(reader.read, await reader.size());
    expect(track).toEqual(await demux(bytes));
    expect(server.requests.length).toBe(1);
  });
});
