'use strict';
// Benchmark of the seek-bar previews' cost (not part of the test suite; run by hand):
//
//   node tests/bench/preview_strip_cost.js
//
// The CPU time of making one strip of previews for an hour of 1080p H.264, as the
// library service makes it (its own code: keyframes alone decoded, the nearest to each
// point picked, the grid encoded), beside the same strip made by decoding every frame
// (ffmpeg's fps and tile filters). The hour is a minute of 1920x1080 30 fps H.264 with
// grain (8 Mb/s, a keyframe at least every 250 frames and at scene cuts, at most every
// 48) joined to itself 60 times without re-encoding. Decoding every frame of an hour
// takes long on a small machine: it is measured on the first FULL_MINUTES (10) and
// scaled to the hour, as the output says. CPU time is user plus system time of every
// process involved (ffmpeg's and, for the service's way, its own share in Node), so a
// machine busy with other work changes the wall time but hardly the figures.
//
// Goals: keyframes only, at most 1 % of the video's duration in CPU time (36 s per
// hour), and at least 10 times less than decoding every frame.
//
// Clips are made once in BENCH_CLIP_DIR (default: the temporary folder's
// brindlemar-bench-clips), a few minutes the first time.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');

const { MediaProbe, findTool } = require('../../resources/backend/lib/probe');

const CLIP_DIR = process.env.BENCH_CLIP_DIR || path.join(os.tmpdir(), 'brindlemar-bench-clips');
const FULL_MINUTES = Number(process.env.FULL_MINUTES || 10);
const HOUR_MINUTES = 60;

function say(text) {
  process.stdout.write(`${text}\n`);
}

// A minute of 1080p, made once.
function minute() {
  const file = path.join(CLIP_DIR, 'strip-minute-1080p.mp4');
  if (!fs.existsSync(file)) {
    say(`making ${file} (once; a few minutes)`);
    const partial = `${file}.part.mp4`;
    execFileSync('ffmpeg', ['-y', '-loglevel', 'error',
      '-f', 'lavfi', '-i', 'testsrc2=size=1920x1080:rate=30,noise=alls=12:allf=t+u', '-t', '60',
      '-c:v', 'libx264', '-preset', 'veryfast', '-profile:v', 'high', '-pix_fmt', 'yuv420p',
      '-b:v', '8M', '-maxrate', '10M', '-bufsize', '16M', '-g', '250', '-keyint_min', '48',
      '-movflags', '+faststart', partial], { stdio: 'inherit' });
    fs.renameSync(partial, file);
  }
  return file;
}

// The minute joined to itself `minutes` times, without re-encoding; made once.
function joined(minutes) {
  const file = path.join(CLIP_DIR, `strip-${minutes}min-1080p.mp4`);
  if (!fs.existsSync(file)) {
    const listing = path.join(CLIP_DIR, `strip-${minutes}min.txt`);
    fs.writeFileSync(listing, `file '${minute()}'\n`.repeat(minutes));
    const partial = `${file}.part.mp4`;
    execFileSync('ffmpeg', ['-y', '-loglevel', 'error', '-f', 'concat', '-safe', '0', '-i', listing,
      '-c', 'copy', '-movflags', '+faststart', partial], { stdio: 'inherit' });
    fs.renameSync(partial, file);
  }
  return file;
}

// A folder with an `ffmpeg` that runs the real one and adds its CPU seconds (user plus
// system, from bash's `times`, run in the shell itself: in a pipe it would count
// nothing) to `ledger`.
function countingTools(dir, ledger, realFfmpeg) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'ffmpeg'), `#!/bin/bash
"${realFfmpeg}" "$@"
status=$?
times >> "${ledger}"
exit $status
`, { mode: 0o755 });
  return dir;
}

// Seconds from the output of bash's `times`: per shell, its own user and system time,
// then its children's ("0m12.345s 0m0.678s" each).
function timesSeconds(text) {
  let total = 0;
  for (const m of text.matchAll(/(\d+)m([\d.]+)s/g)) total += Number(m[1]) * 60 + Number(m[2]);
  if (!(total > 0)) throw new Error(`no CPU time measured: ${JSON.stringify(text)}`);
  return total;
}

function durationOf(file) {
  return Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file]).toString());
}

function keyframeCount(file, seconds) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v', '-read_intervals', `%+${seconds}`,
    '-show_entries', 'packet=flags', '-of', 'csv=p=0', file], { maxBuffer: 64 * 1024 * 1024 }).toString();
  return out.split('\n').filter((l) => l.includes('K')).length;
}

// The service's own way, through MediaProbe: CPU seconds of ffmpeg and of Node.
async function serviceStrip(file) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'brindlemar-strip-bench-'));
  const ledger = path.join(work, 'cpu.txt');
  fs.writeFileSync(ledger, '');
  const realFfmpeg = await findTool('ffmpeg');
  const tools = countingTools(path.join(work, 'tools'), ledger, realFfmpeg);
  const probe = new MediaProbe(path.join(work, 'data'), () => {}, { envPath: `${tools}:${process.env.PATH}`, stripTimeoutMs: 4 * 3600 * 1000 });
  const { ffmpeg } = await probe._lookUpTools();
  const st = fs.statSync(file);
  const item = { id: 'bench', path: file, size: st.size, mtimeMs: st.mtimeMs };
  const duration = durationOf(file);
  const startedAt = Date.now();
  const nodeBefore = process.cpuUsage();
  const layout = await probe._makeStrip(ffmpeg, item, duration);
  const node = process.cpuUsage(nodeBefore);
  const wall = (Date.now() - startedAt) / 1000;
  if (!layout || typeof layout !== 'object') throw new Error(`no strip: ${layout}`);
  const ffmpegCpu = timesSeconds(fs.readFileSync(ledger, 'utf8'));
  const nodeCpu = (node.user + node.system) / 1e6;
  const strip = fs.statSync(path.join(work, 'data', 'previews', 'bench.jpg')).size;
  fs.rmSync(work, { recursive: true, force: true });
  return { cpu: ffmpegCpu + nodeCpu, ffmpegCpu, nodeCpu, wall, layout, duration, strip };
}

// The strip made by decoding every frame of the first `minutes`: one picture every
// `interval` s, scaled and tiled by ffmpeg. CPU seconds from bash's `times`.
function fullDecodeStrip(file, minutes, interval) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'brindlemar-strip-bench-'));
  const out = path.join(work, 'strip.jpg');
  const startedAt = Date.now();
  const r = spawnSync('bash', ['-c', '"$@" >/dev/null 2>&1; status=$?; times; exit $status', 'bash',
    'nice', '-n', '19', 'ffmpeg', '-nostdin', '-y', '-v', 'error', '-t', String(minutes * 60), '-i', file,
    '-map', '0:V:0', '-an', '-vf', `fps=1/${interval},scale=160:-2,tile=10x20`, '-frames:v', '1', '-q:v', '5', out],
  { encoding: 'utf8' });
  const wall = (Date.now() - startedAt) / 1000;
  if (r.status !== 0) throw new Error(`ffmpeg failed: ${r.stderr}`);
  const cpu = timesSeconds(r.stdout);
  fs.rmSync(work, { recursive: true, force: true });
  return { cpu, wall };
}

function row(what, value, goal, ok) {
  say(`| ${what} | ${value} | ${goal} | ${ok === undefined ? '' : ok ? 'met' : 'NOT MET'} |`);
}

async function main() {
  fs.mkdirSync(CLIP_DIR, { recursive: true });
  const hour = joined(HOUR_MINUTES);
  const piece = joined(FULL_MINUTES);
  const keys = keyframeCount(minute(), 60);
  say(`clip: 1920x1080 30 fps H.264 8 Mb/s, ${keys} keyframes a minute; an hour = ${HOUR_MINUTES} copies joined`);
  say(`machine: ${os.cpus().length} cores, load ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);

  say('keyframes only (the service\'s own way), on the whole hour…');
  const keyframes = await serviceStrip(hour);
  const perHour = (keyframes.cpu * 3600) / keyframes.duration;
  say(`  ${keyframes.cpu.toFixed(1)} s CPU (ffmpeg ${keyframes.ffmpegCpu.toFixed(1)} s, the service ${keyframes.nodeCpu.toFixed(1)} s), `
    + `${keyframes.wall.toFixed(1)} s wall at the lowest priority; strip ${keyframes.layout.count} tiles every `
    + `${keyframes.layout.interval} s, ${(keyframes.strip / 1024).toFixed(0)} KiB`);

  say(`every frame decoded, on the first ${FULL_MINUTES} minutes (scaled to the hour)…`);
  const full = fullDecodeStrip(piece, FULL_MINUTES, keyframes.layout.interval);
  const fullPerHour = (full.cpu * HOUR_MINUTES) / FULL_MINUTES;
  say(`  ${full.cpu.toFixed(1)} s CPU, ${full.wall.toFixed(1)} s wall for ${FULL_MINUTES} min: ${fullPerHour.toFixed(0)} s CPU per hour`);

  say('');
  say('| figure | measured | goal | |');
  say('|---|---|---|---|');
  row('keyframes only: CPU s per hour of video', perHour.toFixed(1), '≤ 36 (1 % of the duration)', perHour <= 36);
  row('keyframes only: share of the duration', `${((100 * perHour) / 3600).toFixed(2)} %`, '≤ 1 %', perHour <= 36);
  row(`every frame decoded: CPU s per hour (${FULL_MINUTES} min measured ×${HOUR_MINUTES / FULL_MINUTES})`, fullPerHour.toFixed(0), '', undefined);
  row('every frame ÷ keyframes only', `${(fullPerHour / perHour).toFixed(1)}×`, '≥ 10×', fullPerHour / perHour >= 10);
}

main().catch((err) => {
  process.stderr.write(`${err.stack || err}\n`);
  process.exit(1);
});
