#!/usr/bin/env node
// Compares our MP4 reader (pages/src/lib/media/mp4Demux.ts) with mediabunny in node, on the layouts the
// recorder leaves: fragmented (while recording, or after a kill) and faststart (after finishing).
//
//   node bench/mp4_reader_bench.mjs [--runs 5] [--seconds 60] [FILE.mp4 ...]
//
// mediabunny is not one of the pages' dependencies: measured, it gave the decoder the same input
// on every layout the recorder writes, but it accepts sample tables that do not add up where ours
// refuses them, reads a moov of any size whole, indexes a faststart file with ~10× the CPU, adds
// ~150 kB (42 kB gzipped) to the editor's script, and made the export no faster. To run this, add
// it in a worktree of your own, not one whose pages/node_modules is shared:
//   (cd pages && npm install --no-save mediabunny@1.66.5)
//
// Without files it makes a recording-like 1080p clip of --seconds with the recorder's encoder
// arguments, fragmented, and a faststart remux of it (ffmpeg; kept in $TMPDIR for the next run).
// Both readers read through the editor's own range reader (4 MiB windows), here served from
// memory. It prints:
//   - whether both give the decoder the same input: the config, then every sample's presentation
//     time, duration, keyframe flag and bytes, for each file and for the fragmented ones cut short
//     at 20 places (what a killed recorder leaves);
//   - for each file and reader, the median and range of the wall and CPU milliseconds of
//       index  open the file: the decoder config and every sample's time, size and keyframe flag
//       read   index, then every sample's bytes in decode order (what the export feeds the decoder)
//     with the range requests and bytes each made. Runs alternate which reader goes first.

import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const pages = fileURLToPath(new URL('../pages/', import.meta.url));
const mediabunnyModule = join(pages, 'node_modules/mediabunny/dist/modules/src/index.js');
if (!existsSync(mediabunnyModule)) {
  console.error('mediabunny is not installed: (cd pages && npm install --no-save mediabunny@1.66.5) in your own worktree');
  process.exit(2);
}
// The ES module build, as the pages' bundler would take it.
const { CustomSource, EncodedPacketSink, Input, MP4 } = await import(pathToFileURL(mediabunnyModule).href);

// Our reader is TypeScript: bundled for node on the fly.
const esbuild = createRequire(join(pages, 'package.json'))('esbuild');
const bundled = await esbuild.build({
  entryPoints: [join(pages, 'src/lib/media/mp4Demux.ts')],
  bundle: true,
  format: 'esm',
  platform: 'node',
  write: false,
});
const { rangeReader, readMp4VideoTrack } = await import(
  `data:text/javascript;base64,${Buffer.from(bundled.outputFiles[0].text).toString('base64')}`
);

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  if (at < 0) return fallback;
  const value = Number(args[at + 1]);
  args.splice(at, 2);
  return value;
};
const runs = option('--runs', 5);
const seconds = option('--seconds', 60);

function recordingLike() {
  const fragmented = join(tmpdir(), `vornel-bench-1080p-${seconds}s-fragmented.mp4`);
  const faststart = join(tmpdir(), `vornel-bench-1080p-${seconds}s-faststart.mp4`);
  if (!existsSync(fragmented)) {
    // src/core/recorder/encoder.cpp, recording_command, for 1920x1080 at 30 frames/s.
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1920x1080:rate=30', '-t',
      String(seconds), '-pix_fmt', 'yuv420p', '-c:v', 'libx264', '-b:v', '10000000', '-preset', 'veryfast', '-crf',
      '20', '-g', '30', '-colorspace', 'smpte170m', '-color_primaries', 'bt709', '-color_trc', 'iec61966-2-1',
      '-color_range', 'tv', '-r', '30', '-movflags', '+frag_keyframe+empty_moov+default_base_moof', fragmented]);
  }
  if (!existsSync(faststart)) {
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', fragmented, '-c', 'copy', '-movflags', '+faststart', faststart]);
  }
  return [faststart, fragmented];
}

const fixtures = join(pages, 'src/lib/media/__fixtures__');
const files = (args.length > 0 ? args : [
  join(fixtures, 'aac-then-h264-faststart.mp4'),
  join(fixtures, 'h264-bframes-moov-last.mp4'),
  join(fixtures, 'aac-h264-fragmented.mp4'),
  ...recordingLike(),
]).map((path) => ({ name: path.split('/').pop(), bytes: readFileSync(path) }));

/** The editor's range reader over `bytes`, counting the requests and bytes it answers. */
function rangeOver(bytes) {
  const stats = { requests: 0, bytes: 0 };
  const fetchImpl = async (_url, init) => {
    const [, first, last] = /bytes=(\d+)-(\d+)/.exec(init.headers.Range);
    const from = Number(first);
    const to = Math.min(Number(last), bytes.length - 1);
    const body = bytes.slice(from, to + 1);
    stats.requests++;
    stats.bytes += body.length;
    return {
      status: 206,
      headers: { get: (name) => (name.toLowerCase() === 'content-range' ? `bytes ${from}-${to}/${bytes.length}` : null) },
      arrayBuffer: async () => body.buffer.slice(body.byteOffset, body.byteOffset + body.length),
    };
  };
  return { source: rangeReader('http://door/screen.mp4', fetchImpl), stats };
}

function mediabunnyInput(source) {
  return new Input({
    formats: [MP4],
    source: new CustomSource({ getSize: () => source.size(), read: (start, end) => source.read(start, end - start) }),
  });
}

const hash = (bytes) => createHash('sha256').update(bytes).digest('hex').slice(0, 16);
const sampleLine = (pts, duration, key, data) =>
  `${Math.round(pts * 1e6)} µs ${Math.round(duration * 1e6)} µs ${key ? 'key' : 'delta'} ${data.length} B ${hash(data)}`;

/** What each reader gives the decoder: the config, then one line per sample in decode order. */
const decoderInput = {
  async ours(source) {
    const track = await readMp4VideoTrack(source.read, await source.size());
    const lines = [`${track.codec} ${hash(track.description)} ${track.codedWidth}x${track.codedHeight}`];
    for (const s of track.samples) {
      lines.push(sampleLine(s.presentationTime, s.duration, s.keyframe, await source.read(s.offset, s.size)));
    }
    return lines;
  },
  async mediabunny(source) {
    const input = mediabunnyInput(source);
    try {
      const track = await input.getPrimaryVideoTrack();
      const config = await track.getDecoderConfig();
      const lines = [`${config.codec} ${hash(new Uint8Array(config.description))} ${config.codedWidth}x${config.codedHeight}`];
      for await (const p of new EncodedPacketSink(track).packets()) {
        lines.push(sampleLine(p.timestamp, p.duration, p.type === 'key', p.data));
      }
      return lines;
    } finally {
      input.dispose();
    }
  },
};

async function verdict(bytes) {
  const got = {};
  for (const name of ['ours', 'mediabunny']) {
    got[name] = await decoderInput[name](rangeOver(bytes).source).catch((error) => [`error: ${error.message}`]);
  }
  const { ours, mediabunny } = got;
  const first = ours.findIndex((line, i) => line !== mediabunny[i]);
  if (first < 0 && ours.length === mediabunny.length) return { same: true, text: `same, ${ours.length - 1} samples` };
  const at = first < 0 ? ours.length : first;
  return {
    same: false,
    text: `DIFFERENT (${ours.length - 1} vs ${mediabunny.length - 1} samples) at line ${at}: ${ours[at]} | ${mediabunny[at]}`,
  };
}

console.log(`node ${process.version}, mediabunny ${JSON.parse(readFileSync(join(pages, 'node_modules/mediabunny/package.json'))).version}`);
console.log('Same input for the decoder (config, then every sample: time, duration, keyframe, bytes):');
for (const { name, bytes } of files) {
  console.log(`  ${name.padEnd(40)} ${(await verdict(bytes)).text}`);
  if (!bytes.includes('moof')) continue;
  const cuts = Array.from({ length: 20 }, (_, k) => Math.floor((bytes.length * (k + 1)) / 21));
  const differing = [];
  for (const size of cuts) {
    const result = await verdict(bytes.subarray(0, size));
    if (!result.same) differing.push(`${size} B: ${result.text}`);
  }
  console.log(`  ${`${name} cut short`.padEnd(40)} ${differing.length === 0 ? `same at all ${cuts.length} cuts` : differing.join('\n    ')}`);
}

/** Time to the index, or to every sample's bytes too. */
const readers = {
  async ours(source, withData) {
    const track = await readMp4VideoTrack(source.read, await source.size());
    if (withData) for (const s of track.samples) await source.read(s.offset, s.size);
    return track.samples.length;
  },
  async mediabunny(source, withData) {
    const input = mediabunnyInput(source);
    try {
      const track = await input.getPrimaryVideoTrack();
      await track.getDecoderConfig();
      const sink = new EncodedPacketSink(track);
      // The export needs every presentation time before it decodes, so the index is a full pass.
      let samples = 0;
      for await (const _ of sink.packets(undefined, undefined, { metadataOnly: true })) samples++;
      if (withData) for await (const packet of sink.packets()) void packet.data;
      return samples;
    } finally {
      input.dispose();
    }
  },
};

const results = new Map();
for (let run = 0; run < runs; run++) {
  const order = run % 2 === 0 ? ['ours', 'mediabunny'] : ['mediabunny', 'ours'];
  for (const { name: file, bytes } of files) {
    for (const phase of ['index', 'read']) {
      for (const name of order) {
        const { source, stats } = rangeOver(bytes);
        const started = performance.now();
        const cpuBefore = process.cpuUsage();
        const samples = await readers[name](source, phase === 'read');
        const cpu = process.cpuUsage(cpuBefore);
        const ms = performance.now() - started;
        const key = `${file}\t${phase}\t${name}`;
        const entry = results.get(key) ?? { ms: [], cpu: [], samples, stats };
        entry.ms.push(ms);
        entry.cpu.push((cpu.user + cpu.system) / 1000);
        results.set(key, entry);
      }
    }
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const spread = (values) => `${Math.min(...values).toFixed(1)}–${Math.max(...values).toFixed(1)}`.padStart(15);
console.log(`\n${runs} runs, readers alternating`);
console.log(`${'file'.padEnd(40)} ${'phase'.padEnd(5)} ${'reader'.padEnd(10)} ${'wall ms'.padStart(8)} ${'min–max'.padStart(15)} ${'CPU ms'.padStart(8)} ${'min–max'.padStart(15)} ${'samples'.padStart(7)} ${'requests'.padStart(8)} ${'MiB read'.padStart(8)}`);
for (const [key, { ms, cpu, samples, stats }] of results) {
  const [file, phase, name] = key.split('\t');
  console.log(
    `${file.padEnd(40)} ${phase.padEnd(5)} ${name.padEnd(10)} ${median(ms).toFixed(1).padStart(8)} ${spread(ms)} ${median(cpu).toFixed(1).padStart(8)} ${spread(cpu)} ${String(samples).padStart(7)} ${String(stats.requests).padStart(8)} ${(stats.bytes / 2 ** 20).toFixed(1).padStart(8)}`,
  );
}
