// Lists the samples of the first H.264 track of an MP4, plain or fragmented, so that a WebCodecs
// VideoDecoder can be fed exact frames instead of relying on a <video> element's seeking.
// Reads go through a ByteReader: only box headers, the moov and the moofs are fetched, never the
// media data, and every count taken from the file is weighed against the bytes that hold it
// before anything is allocated for it.

/** Reads `length` bytes at `offset` (fewer only at the end of the file). */
export type ByteReader = (offset: number, length: number) => Promise<Uint8Array>;

export interface Mp4Sample {
  /** Byte offset in the file. */
  offset: number;
  size: number;
  /** Seconds, shifted by the edit list like the presentation time (so negative before it). */
  decodeTime: number;
  /** Seconds, with composition offsets and the edit list applied. */
  presentationTime: number;
  /** Seconds. */
  duration: number;
  keyframe: boolean;
}

export interface Mp4VideoTrack {
  /** WebCodecs codec string from avcC: 'avc1.PPCCLL' (profile, compatibility, level), lowercase. */
  codec: string;
  /** The avcC box payload, as VideoDecoderConfig.description wants it. */
  description: Uint8Array;
  codedWidth: number;
  codedHeight: number;
  /** Seconds: the sum of the sample durations. */
  duration: number;
  /** Decode order. */
  samples: Mp4Sample[];
}

const NOT_MP4 = '不是 MP4 文件';
const NO_H264 = 'MP4 中没有 H.264 视频轨';
const BROKEN = 'MP4 索引损坏';
const TOO_BIG = 'MP4 索引过大（超过 64 MiB）';

/** A moov or moof is read whole into memory; a larger one is refused. */
const MAX_INDEX_BYTES = 64 * 1024 * 1024;
const MAX_SAMPLES = 10_000_000;
/** A box header with a 64-bit size. */
const HEADER_BYTES = 16;
/** Past this a 64-bit value no longer fits a double exactly. */
const MAX_HIGH_WORD = 0x1fffff;
/** The visual sample entry's fixed fields, before its child boxes. */
const VISUAL_ENTRY_BYTES = 78;
/** sample_is_non_sync_sample in a fragment's sample flags. */
const NON_SYNC_FLAG = 0x10000;

function broken(): Error {
  return new Error(BROKEN);
}

/** Reads big-endian fields in order and never past `end`: a field beyond it means a damaged index. */
class Cursor {
  constructor(
    private readonly view: DataView,
    public pos: number,
    readonly end: number,
  ) {}

  get left(): number {
    return this.end - this.pos;
  }

  private take(n: number): number {
    if (n > this.end - this.pos) throw broken();
    const at = this.pos;
    this.pos += n;
    return at;
  }

  skip(n: number): void {
    this.take(n);
  }

  u8(): number {
    return this.view.getUint8(this.take(1));
  }

  u16(): number {
    return this.view.getUint16(this.take(2));
  }

  u24(): number {
    const at = this.take(3);
    return this.view.getUint8(at) * 0x10000 + this.view.getUint16(at + 1);
  }

  u32(): number {
    return this.view.getUint32(this.take(4));
  }

  i32(): number {
    return this.view.getInt32(this.take(4));
  }

  u64(): number {
    const at = this.take(8);
    const high = this.view.getUint32(at);
    if (high > MAX_HIGH_WORD) throw broken();
    return high * 0x1_0000_0000 + this.view.getUint32(at + 4);
  }

  i64(): number {
    const at = this.take(8);
    const high = this.view.getInt32(at);
    if (high > MAX_HIGH_WORD || high < -MAX_HIGH_WORD - 1) throw broken();
    return high * 0x1_0000_0000 + this.view.getUint32(at + 4);
  }

  fourcc(): string {
    const at = this.take(4);
    let text = '';
    for (let i = 0; i < 4; i++) text += String.fromCharCode(this.view.getUint8(at + i));
    return text;
  }
}

/** A box inside a buffer: its payload is [payload, end) of `view`. */
interface Box {
  readonly type: string;
  readonly view: DataView;
  readonly payload: number;
  readonly end: number;
}

function cursorOf(box: Box): Cursor {
  return new Cursor(box.view, box.payload, box.end);
}

function viewOf(bytes: Uint8Array): DataView {
  return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}

/** The boxes in [start, end) one at a time, so a hostile run of tiny boxes allocates nothing. */
function* boxesIn(view: DataView, start: number, end: number): Generator<Box> {
  const c = new Cursor(view, start, end);
  // Fewer than 8 trailing bytes are padding some writers leave (a zero terminator in udta).
  while (c.left >= 8) {
    const at = c.pos;
    const size32 = c.u32();
    const type = c.fourcc();
    const size = size32 === 1 ? c.u64() : size32 === 0 ? end - at : size32;
    if (size < c.pos - at || size > end - at) throw broken();
    yield { type, view, payload: c.pos, end: at + size };
    c.pos = at + size;
  }
}

function childBoxes(parent: Box): Generator<Box> {
  return boxesIn(parent.view, parent.payload, parent.end);
}

function child(parent: Box, type: string): Box | undefined {
  for (const box of childBoxes(parent)) if (box.type === type) return box;
  return undefined;
}

function descend(parent: Box, ...types: string[]): Box | undefined {
  let box: Box | undefined = parent;
  for (const type of types) box = box && child(box, type);
  return box;
}

/** A full box's cursor past its version and flags. */
function fullBox(box: Box): { c: Cursor; version: number; flags: number } {
  const c = cursorOf(box);
  const version = c.u8();
  const flags = c.u24();
  return { c, version, flags };
}

/** A top-level box found by its header alone; `end` may lie past the end of a cut file. */
interface TopBox {
  readonly type: string;
  readonly start: number;
  readonly header: number;
  readonly end: number;
}

const PRINTABLE_FOURCC = /^[\x20-\x7e]{4}$/;

/**
 * The moov and moof boxes at the top level, from their headers only, so that an index behind a
 * gigabyte of media costs a few small reads. The scan stops at a header that makes no sense
 * (garbage, or the end of a cut file).
 */
async function indexBoxes(read: ByteReader, fileSize: number): Promise<TopBox[]> {
  const found: TopBox[] = [];
  let at = 0;
  while (fileSize - at >= 8) {
    const bytes = await read(at, Math.min(HEADER_BYTES, fileSize - at));
    if (bytes.length < 8) break;
    const c = new Cursor(viewOf(bytes), 0, bytes.length);
    const size32 = c.u32();
    const type = c.fourcc();
    if (!PRINTABLE_FOURCC.test(type)) break;
    let size = size32;
    if (size32 === 1) {
      if (c.left < 8) break;
      const high = c.u32();
      if (high > MAX_HIGH_WORD) break;
      size = high * 0x1_0000_0000 + c.u32();
    } else if (size32 === 0) {
      size = fileSize - at;
    }
    if (size < c.pos) break;
    if (type === 'moov' || type === 'moof') found.push({ type, start: at, header: c.pos, end: at + size });
    at += size;
  }
  return found;
}

/** The box read whole, or undefined when the file ends inside it. */
async function readWhole(read: ByteReader, box: TopBox, fileSize: number): Promise<Box | undefined> {
  if (box.end > fileSize) return undefined;
  const size = box.end - box.start;
  if (size > MAX_INDEX_BYTES) throw new Error(TOO_BIG);
  const bytes = await read(box.start, size);
  if (bytes.length < size) return undefined;
  return { type: box.type, view: viewOf(bytes), payload: box.header, end: size };
}

/** How media time becomes seconds on the presentation's time line. */
interface Timing {
  readonly timescale: number;
  /** The media time shown first (the first edit's media_time). */
  readonly mediaTime: number;
  /** Seconds of leading empty edits. */
  readonly delay: number;
}

interface VideoTrack {
  readonly id: number;
  readonly timing: Timing;
  readonly codec: string;
  readonly description: Uint8Array;
  readonly width: number;
  readonly height: number;
  readonly stbl: Box;
}

function hex2(n: number): string {
  return n.toString(16).padStart(2, '0');
}

function movieTimescale(moov: Box): number {
  const mvhd = child(moov, 'mvhd');
  if (!mvhd) return 0;
  const { c, version } = fullBox(mvhd);
  c.skip(version === 1 ? 16 : 8);
  return c.u32();
}

function editTiming(edts: Box | undefined, timescale: number, movieScale: number): Timing {
  const elst = edts && child(edts, 'elst');
  let delay = 0;
  let mediaTime = 0;
  if (elst) {
    const { c, version } = fullBox(elst);
    const entries = c.u32();
    if (entries > c.left / (version === 1 ? 20 : 12)) throw broken();
    for (let i = 0; i < entries; i++) {
      const segment = version === 1 ? c.u64() : c.u32();
      const time = version === 1 ? c.i64() : c.i32();
      c.skip(4); // media rate
      if (time === -1) {
        // An empty edit: nothing is shown for its length, in the movie's timescale.
        if (movieScale === 0) throw broken();
        delay += segment / movieScale;
        continue;
      }
      if (time < 0) throw broken();
      // Only the first shown edit counts: later ones would cut the recording, which ours never do.
      mediaTime = time;
      break;
    }
  }
  return { timescale, mediaTime, delay };
}

/** The track's avc1/avc3 sample entry's fields, or undefined for any other kind of entry. */
function avcEntry(stsd: Box): Pick<VideoTrack, 'codec' | 'description' | 'width' | 'height'> | undefined {
  const { c } = fullBox(stsd);
  if (c.u32() === 0) return undefined;
  const first = boxesIn(stsd.view, c.pos, stsd.end).next();
  if (first.done) return undefined;
  const entry = first.value;
  if (entry.type !== 'avc1' && entry.type !== 'avc3') return undefined;
  const fields = cursorOf(entry);
  fields.skip(24);
  const width = fields.u16();
  const height = fields.u16();
  if (entry.end - entry.payload < VISUAL_ENTRY_BYTES) throw broken();
  let avcC: Box | undefined;
  for (const box of boxesIn(entry.view, entry.payload + VISUAL_ENTRY_BYTES, entry.end)) {
    if (box.type === 'avcC') {
      avcC = box;
      break;
    }
  }
  // Version, profile, compatibility, level, NAL length size, and the SPS and PPS counts.
  if (!avcC || avcC.end - avcC.payload < 7) throw broken();
  const config = cursorOf(avcC);
  config.skip(1);
  const codec = `avc1.${hex2(config.u8())}${hex2(config.u8())}${hex2(config.u8())}`;
  const bytes = new Uint8Array(avcC.view.buffer, avcC.view.byteOffset, avcC.view.byteLength);
  return { codec, description: bytes.slice(avcC.payload, avcC.end), width, height };
}

function findVideoTrack(moov: Box): VideoTrack {
  const movieScale = movieTimescale(moov);
  for (const trak of childBoxes(moov)) {
    if (trak.type !== 'trak') continue;
    const mdia = child(trak, 'mdia');
    const hdlr = mdia && child(mdia, 'hdlr');
    if (!mdia || !hdlr) continue;
    const handler = fullBox(hdlr).c;
    handler.skip(4);
    if (handler.fourcc() !== 'vide') continue;
    const stbl = descend(mdia, 'minf', 'stbl');
    const stsd = stbl && child(stbl, 'stsd');
    const entry = stsd && avcEntry(stsd);
    if (!stbl || !entry) continue;

    const mdhd = child(mdia, 'mdhd');
    if (!mdhd) throw broken();
    const media = fullBox(mdhd);
    media.c.skip(media.version === 1 ? 16 : 8);
    const timescale = media.c.u32();
    if (timescale === 0) throw broken();

    // Only fragments need the id, to pick their track's runs out of each moof.
    let id = 0;
    const tkhd = child(trak, 'tkhd');
    if (tkhd) {
      const header = fullBox(tkhd);
      header.c.skip(header.version === 1 ? 16 : 8);
      id = header.c.u32();
    }
    const timing = editTiming(child(trak, 'edts'), timescale, movieScale);
    return { id, timing, stbl, ...entry };
  }
  throw new Error(NO_H264);
}

/** Samples go out in seconds; durations are summed in media units so the total stays exact. */
class SampleList {
  readonly samples: Mp4Sample[] = [];
  /** Media units of all durations so far. */
  units = 0;
  /** Where a fragment without tfdt starts: the end of the sample before. */
  nextDts = 0;

  constructor(private readonly timing: Timing) {}

  room(): number {
    return MAX_SAMPLES - this.samples.length;
  }

  add(offset: number, size: number, dts: number, cts: number, duration: number, keyframe: boolean): void {
    const { timescale, mediaTime, delay } = this.timing;
    this.samples.push({
      offset,
      size,
      decodeTime: (dts - mediaTime) / timescale + delay,
      presentationTime: (cts - mediaTime) / timescale + delay,
      duration: duration / timescale,
      keyframe,
    });
    this.units += duration;
    this.nextDts = dts + duration;
  }
}

/** Steps through a table of (count, value) runs one sample at a time (stts, ctts). */
class Runs {
  private left = 0;
  private value = 0;

  constructor(
    private readonly c: Cursor,
    private entries: number,
    private readonly readValue: (c: Cursor) => number,
  ) {
    if (entries > c.left / 8) throw broken();
  }

  next(): number {
    while (this.left === 0) {
      if (this.entries === 0) throw broken();
      this.entries--;
      this.left = this.c.u32();
      this.value = this.readValue(this.c);
    }
    this.left--;
    return this.value;
  }

  /** Throws when the table holds more samples than were taken. */
  finish(): void {
    while (this.entries > 0) {
      this.entries--;
      this.left += this.c.u32();
      this.c.skip(4);
    }
    if (this.left !== 0) throw broken();
  }
}

function runsOf(box: Box | undefined, signedInV1: boolean): Runs | undefined {
  if (!box) return undefined;
  const { c, version } = fullBox(box);
  const entries = c.u32();
  return new Runs(c, entries, signedInV1 && version === 1 ? (r) => r.i32() : (r) => r.u32());
}

/** Per-sample sizes from stsz or stz2. */
function sampleSizes(stbl: Box, fileSize: number): { count: number; size: (i: number) => number } {
  const stsz = child(stbl, 'stsz');
  if (stsz) {
    const { c } = fullBox(stsz);
    const fixed = c.u32();
    const count = c.u32();
    if (count > MAX_SAMPLES) throw broken();
    if (fixed !== 0) {
      if (count > fileSize / fixed) throw broken();
      return { count, size: () => fixed };
    }
    if (count > c.left / 4) throw broken();
    const base = c.pos;
    return { count, size: (i) => stsz.view.getUint32(base + 4 * i) };
  }
  const stz2 = child(stbl, 'stz2');
  if (!stz2) throw broken();
  const { c } = fullBox(stz2);
  c.skip(3);
  const bits = c.u8();
  const count = c.u32();
  if ((bits !== 4 && bits !== 8 && bits !== 16) || count > MAX_SAMPLES) throw broken();
  if (Math.ceil((count * bits) / 8) > c.left) throw broken();
  const base = c.pos;
  const view = stz2.view;
  if (bits === 16) return { count, size: (i) => view.getUint16(base + 2 * i) };
  if (bits === 8) return { count, size: (i) => view.getUint8(base + i) };
  // Two sizes a byte, the first in the high nibble.
  return { count, size: (i) => (view.getUint8(base + (i >> 1)) >> (i % 2 === 0 ? 4 : 0)) & 0xf };
}

/** Gives each sample its file offset, chunk by chunk as stsc and stco/co64 lay them out. */
class ChunkWalk {
  private readonly stsc: Cursor;
  private readonly chunkOffsets: Cursor;
  private readonly wide: boolean;
  private readonly chunkCount: number;
  private stscLeft: number;
  private chunk = -1;
  private perChunk = 0;
  /** 0-based index of the chunk where the next stsc entry starts (Infinity after the last). */
  private nextEntryChunk = 0;
  private leftInChunk = 0;
  private pos = 0;

  constructor(
    stbl: Box,
    private readonly fileSize: number,
  ) {
    const stsc = child(stbl, 'stsc');
    const stco = child(stbl, 'stco');
    const co64 = child(stbl, 'co64');
    if (!stsc || (!stco && !co64)) throw broken();
    this.stsc = fullBox(stsc).c;
    this.stscLeft = this.stsc.u32();
    if (this.stscLeft > this.stsc.left / 12) throw broken();
    this.wide = !stco;
    this.chunkOffsets = fullBox((stco ?? co64)!).c;
    this.chunkCount = this.chunkOffsets.u32();
    if (this.chunkCount > this.chunkOffsets.left / (this.wide ? 8 : 4)) throw broken();
    this.nextEntryChunk = this.readEntryStart();
    if (this.nextEntryChunk !== 0) throw broken();
  }

  private readEntryStart(): number {
    if (this.stscLeft === 0) return Infinity;
    this.stscLeft--;
    const firstChunk = this.stsc.u32() - 1;
    if (firstChunk <= this.chunk || firstChunk >= this.chunkCount) throw broken();
    return firstChunk;
  }

  next(size: number): number {
    while (this.leftInChunk === 0) {
      this.chunk++;
      if (this.chunk >= this.chunkCount) throw broken();
      if (this.chunk === this.nextEntryChunk) {
        this.perChunk = this.stsc.u32();
        this.stsc.skip(4); // sample description index
        this.nextEntryChunk = this.readEntryStart();
      }
      this.leftInChunk = this.perChunk;
      this.pos = this.wide ? this.chunkOffsets.u64() : this.chunkOffsets.u32();
    }
    this.leftInChunk--;
    const at = this.pos;
    if (at + size > this.fileSize) throw broken();
    this.pos += size;
    return at;
  }

  /** Throws when the chunks hold more samples than the sample count. */
  finish(): void {
    if (this.leftInChunk !== 0 || this.chunk !== this.chunkCount - 1) throw broken();
  }
}

/** Which samples stss names as sync samples; without stss every sample is one. */
function syncSamples(stbl: Box, count: number): Uint8Array | undefined {
  const stss = child(stbl, 'stss');
  if (!stss) return undefined;
  const { c } = fullBox(stss);
  const entries = c.u32();
  if (entries > c.left / 4) throw broken();
  const sync = new Uint8Array(count);
  for (let i = 0; i < entries; i++) {
    const number = c.u32();
    if (number === 0 || number > count) throw broken();
    sync[number - 1] = 1;
  }
  return sync;
}

/** The samples of the moov's sample tables (none in a fragmented file's empty ones). */
function tableSamples(stbl: Box, fileSize: number, out: SampleList): void {
  const sizes = sampleSizes(stbl, fileSize);
  if (sizes.count === 0) return;
  const stts = runsOf(child(stbl, 'stts'), false);
  if (!stts) throw broken();
  const ctts = runsOf(child(stbl, 'ctts'), true);
  const chunks = new ChunkWalk(stbl, fileSize);
  const sync = syncSamples(stbl, sizes.count);
  let dts = 0;
  for (let i = 0; i < sizes.count; i++) {
    const size = sizes.size(i);
    const delta = stts.next();
    const cts = dts + (ctts ? ctts.next() : 0);
    out.add(chunks.next(size), size, dts, cts, delta, sync ? sync[i] === 1 : true);
    dts += delta;
  }
  stts.finish();
  ctts?.finish();
  chunks.finish();
}

/** trex: a track's sample defaults for its fragments. */
interface FragmentDefaults {
  readonly duration: number;
  readonly size: number;
  readonly flags: number;
}

function fragmentDefaults(moov: Box): Map<number, FragmentDefaults> {
  const defaults = new Map<number, FragmentDefaults>();
  const mvex = child(moov, 'mvex');
  if (!mvex) return defaults;
  for (const trex of childBoxes(mvex)) {
    if (trex.type !== 'trex') continue;
    const { c } = fullBox(trex);
    const id = c.u32();
    c.skip(4); // sample description index
    defaults.set(id, { duration: c.u32(), size: c.u32(), flags: c.u32() });
  }
  return defaults;
}

const TFHD_BASE_OFFSET = 0x1;
const TFHD_DESCRIPTION_INDEX = 0x2;
const TFHD_DURATION = 0x8;
const TFHD_SIZE = 0x10;
const TFHD_FLAGS = 0x20;
const TFHD_BASE_IS_MOOF = 0x20000;
const TRUN_DATA_OFFSET = 0x1;
const TRUN_FIRST_FLAGS = 0x4;
const TRUN_DURATION = 0x100;
const TRUN_SIZE = 0x200;
const TRUN_FLAGS = 0x400;
const TRUN_COMPOSITION = 0x800;

/**
 * Adds the track's samples of one moof. Returns false at the first sample whose bytes the file
 * does not hold wholly (a recorder killed mid-fragment): that one and all after it are dropped,
 * since a decoder cannot go on past a missing frame.
 */
function fragmentSamples(
  moof: Box,
  moofStart: number,
  trackId: number,
  defaultsById: ReadonlyMap<number, FragmentDefaults>,
  fileSize: number,
  out: SampleList,
): boolean {
  // A traf naming no base starts where the previous traf's data ended (the moof for the first).
  let dataEnd = moofStart;
  for (const traf of childBoxes(moof)) {
    if (traf.type !== 'traf') continue;
    const tfhd = child(traf, 'tfhd');
    if (!tfhd) throw broken();
    const header = fullBox(tfhd);
    const h = header.c;
    const id = h.u32();
    const trex = defaultsById.get(id) ?? { duration: 0, size: 0, flags: 0 };
    const base =
      header.flags & TFHD_BASE_OFFSET ? h.u64() : header.flags & TFHD_BASE_IS_MOOF ? moofStart : dataEnd;
    if (header.flags & TFHD_DESCRIPTION_INDEX) h.skip(4);
    const defaultDuration = header.flags & TFHD_DURATION ? h.u32() : trex.duration;
    const defaultSize = header.flags & TFHD_SIZE ? h.u32() : trex.size;
    const defaultFlags = header.flags & TFHD_FLAGS ? h.u32() : trex.flags;
    const mine = id === trackId;

    let dts = out.nextDts;
    const tfdt = mine ? child(traf, 'tfdt') : undefined;
    if (tfdt) {
      const decode = fullBox(tfdt);
      dts = decode.version === 1 ? decode.c.u64() : decode.c.u32();
    }

    let pos = base;
    for (const trun of childBoxes(traf)) {
      if (trun.type !== 'trun') continue;
      const { c, version, flags } = fullBox(trun);
      const count = c.u32();
      if (flags & TRUN_DATA_OFFSET) pos = base + c.i32();
      const firstFlags = flags & TRUN_FIRST_FLAGS ? c.u32() : undefined;
      const fieldBytes =
        4 * [TRUN_DURATION, TRUN_SIZE, TRUN_FLAGS, TRUN_COMPOSITION].filter((bit) => flags & bit).length;
      if (fieldBytes > 0 && count > c.left / fieldBytes) throw broken();

      if (!mine) {
        // Other tracks only move the data position on.
        if (!(flags & TRUN_SIZE)) {
          pos += count * defaultSize;
          continue;
        }
        for (let i = 0; i < count; i++) {
          if (flags & TRUN_DURATION) c.skip(4);
          pos += c.u32();
          c.skip(fieldBytes - 4 - (flags & TRUN_DURATION ? 4 : 0));
        }
        continue;
      }

      // Sizes of zero would let a small trun claim millions of samples the file cannot hold.
      if (count > out.room() || (!(flags & TRUN_SIZE) && defaultSize === 0 && count > 0)) throw broken();
      for (let i = 0; i < count; i++) {
        const duration = flags & TRUN_DURATION ? c.u32() : defaultDuration;
        const size = flags & TRUN_SIZE ? c.u32() : defaultSize;
        const ownFlags = flags & TRUN_FLAGS ? c.u32() : defaultFlags;
        const sampleFlags = i === 0 && firstFlags !== undefined ? firstFlags : ownFlags;
        const offset = flags & TRUN_COMPOSITION ? (version === 0 ? c.u32() : c.i32()) : 0;
        if (pos < 0) throw broken();
        if (pos + size > fileSize) return false;
        out.add(pos, size, dts, dts + offset, duration, (sampleFlags & NON_SYNC_FLAG) === 0);
        pos += size;
        dts += duration;
      }
    }
    dataEnd = pos;
  }
  return true;
}

/**
 * The first H.264 video track of an MP4 file: its decoder configuration and its samples in decode
 * order. Throws an Error with a message for the user when the file is no MP4, holds no H.264
 * video, or its index is damaged.
 */
export async function readMp4VideoTrack(read: ByteReader, fileSize: number): Promise<Mp4VideoTrack> {
  const boxes = await indexBoxes(read, fileSize);
  const moovBox = boxes.find((box) => box.type === 'moov');
  if (!moovBox) throw new Error(NOT_MP4);
  const moov = await readWhole(read, moovBox, fileSize);
  if (!moov) throw broken();

  const track = findVideoTrack(moov);
  const list = new SampleList(track.timing);
  tableSamples(track.stbl, fileSize, list);

  const defaults = fragmentDefaults(moov);
  for (const box of boxes) {
    if (box.type !== 'moof') continue;
    const moof = await readWhole(read, box, fileSize);
    if (!moof || !fragmentSamples(moof, box.start, track.id, defaults, fileSize, list)) break;
  }

  return {
    codec: track.codec,
    description: track.description,
    codedWidth: track.width,
    codedHeight: track.height,
    duration: list.units / track.timing.timescale,
    samples: list.samples,
  };
}

/** What rangeReader needs of a fetch Response. */
export interface RangeResponse {
  readonly status: number;
  readonly headers: { get(name: string): string | null };
  arrayBuffer(): Promise<ArrayBuffer>;
}

export type RangeFetch = (url: string, init: { headers: Record<string, string> }) => Promise<RangeResponse>;

/** One request fetches at least this much, so sequential sample reads cost one request a window. */
const RANGE_WINDOW_BYTES = 4 * 1024 * 1024;

const CONTENT_RANGE = /^bytes (\d+)-(\d+)\/(\d+|\*)$/i;

interface Window {
  readonly start: number;
  readonly bytes: Uint8Array;
}

function globalFetch(url: string, init: { headers: Record<string, string> }): Promise<RangeResponse> {
  // src/lib/media is type-checked without the DOM, so fetch is reached through globalThis.
  return (globalThis as unknown as { fetch: RangeFetch }).fetch(url, init);
}

function readFailed(status: number): Error {
  return new Error(`读取视频失败（HTTP ${status}）`);
}

/**
 * A ByteReader over HTTP Range requests, keeping the last window fetched. A server that ignores
 * Range answers 200 with the whole file, which then serves every read.
 */
export function rangeReader(
  url: string,
  fetchImpl: RangeFetch = globalFetch,
): { read: ByteReader; size(): Promise<number> } {
  let total: number | undefined;
  // The window being or last fetched, with the range asked for, so concurrent reads share it.
  let cached: { from: number; to: number; window: Promise<Window>; done?: Window } | undefined;

  async function fetchWindow(from: number, to: number): Promise<Window> {
    const response = await fetchImpl(url, { headers: { Range: `bytes=${from}-${to - 1}` } });
    if (response.status === 200) {
      const bytes = new Uint8Array(await response.arrayBuffer());
      total = bytes.length;
      return { start: 0, bytes };
    }
    if (response.status !== 206) throw readFailed(response.status);
    const range = CONTENT_RANGE.exec(response.headers.get('Content-Range')?.trim() ?? '');
    if (!range) throw readFailed(response.status);
    if (range[3] !== '*') total = Number(range[3]);
    return { start: Number(range[1]), bytes: new Uint8Array(await response.arrayBuffer()) };
  }

  function holds(window: Window, at: number): boolean {
    return at >= window.start && at < window.start + window.bytes.length;
  }

  /** A window holding `at`, fetched with room for `want` bytes unless the cached one holds it. */
  async function windowAt(at: number, want: number): Promise<Window> {
    // A 200 answer holds more than was asked for, so a fetched window is judged by what it holds.
    if (cached?.done && holds(cached.done, at)) return cached.done;
    if (cached && !cached.done && at >= cached.from && at < cached.to) {
      const window = await cached.window;
      if (holds(window, at)) return window;
    }
    const from = at;
    let to = at + Math.max(want, RANGE_WINDOW_BYTES);
    if (total !== undefined) to = Math.min(to, total);
    const entry: NonNullable<typeof cached> = { from, to, window: fetchWindow(from, to) };
    cached = entry;
    entry.window.then(
      (window) => {
        entry.done = window;
      },
      () => {
        if (cached === entry) cached = undefined;
      },
    );
    const window = await entry.window;
    if (!holds(window, at)) throw readFailed(206);
    return window;
  }

  async function read(offset: number, length: number): Promise<Uint8Array> {
    const pieces: Uint8Array[] = [];
    let got = 0;
    while (got < length) {
      const at = offset + got;
      if (total !== undefined && at >= total) break;
      const window = await windowAt(at, length - got);
      const from = at - window.start;
      const piece = window.bytes.subarray(from, Math.min(window.bytes.length, from + length - got));
      pieces.push(piece);
      got += piece.length;
    }
    if (pieces.length === 1) return pieces[0]!;
    const joined = new Uint8Array(got);
    let at = 0;
    for (const piece of pieces) {
      joined.set(piece, at);
      at += piece.length;
    }
    return joined;
  }

  async function size(): Promise<number> {
    if (total === undefined) await windowAt(0, RANGE_WINDOW_BYTES);
    if (total === undefined) throw new Error('读取视频失败（服务器未告知文件大小）');
    return total;
  }

  return { read, size };
}
