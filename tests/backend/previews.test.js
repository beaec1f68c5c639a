'use strict';
// Seek-bar previews: the strip the service makes of each video's keyframes, how it is
// served and named in the library, and the page player's seek bar that shows it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');

const { Browser, findChromium } = require('./support/chromium');
const { tempTree, copyBackend, startService, request } = require('./support/service');
const { FFMPEG, FFPROBE, makeClip, wrappedTools, until, probed, byTitle } = require('./support/media');
const { TilePicker } = require('../../resources/backend/lib/previews');

// The test command installs every tool: one missing fails the run, never a skip.
if (!findChromium()) throw new Error('needs Debian\'s chromium package');

const NOBODY = 65534;

// A picture's size from its JPEG frame header (SOF0..SOF15 but DHT, JPG and DAC).
function jpegSize(buf) {
  assert.deepEqual([buf[0], buf[1]], [0xff, 0xd8], 'a JPEG');
  for (let i = 2; i + 9 < buf.length;) {
    if (buf[i] !== 0xff) throw new Error(`no JPEG marker at ${i}`);
    const marker = buf[i + 1];
    const length = buf.readUInt16BE(i + 2);
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
      return { width: buf.readUInt16BE(i + 7), height: buf.readUInt16BE(i + 5) };
    }
    i += 2 + length;
  }
  throw new Error('no JPEG frame header');
}

// rgb24 pixels of a picture, or of a video's frames through `filters`.
function pixels(input, filters = []) {
  return execFileSync(FFMPEG, ['-v', 'error', '-i', input, ...filters, '-fps_mode', 'passthrough',
    '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 256 * 1024 * 1024 });
}

// The mean difference of two pictures' bytes.
function difference(a, b) {
  let sum = 0;
  for (let i = 0; i < a.length; i += 1) sum += Math.abs(a[i] - b[i]);
  return sum / a.length;
}

// The nearest of `times` to `at`, the earlier of two as near.
function nearest(times, at) {
  return times.reduce((best, t) => (Math.abs(t - at) < Math.abs(best - at) ? t : best));
}

test('the interval follows the duration (at most 200 tiles), and each tile takes the keyframe nearest its time', () => {
  // [duration given, keyframes every (s), last keyframe at (s), interval, count]
  const cases = [
    [0.5, 1, 0, 1, 1], // shorter than one interval: one tile
    [199.9, 2, 198, 1, 199], // the points past the last keyframe up to the first at or after it
    [200, 2, 200, 2, 101],
    [3600, 2.5, 3597.5, 19, 190],
    [7200, 10, 7190, 37, 195],
    [null, 2, 1000, 8, 126], // no duration: the interval doubles past 200 tiles
    [600, 2, 100, 4, 26], // a file that ends early: no run of copies of its last picture
  ];
  for (const [duration, every, last, interval, count] of cases) {
    const picker = new TilePicker(duration);
    const times = [];
    for (let t = 0; t <= last + 1e-9; t += every) times.push(t);
    // Each keyframe's one pixel holds its number.
    times.forEach((t, j) => picker.add(t, Buffer.from([j % 256, Math.floor(j / 256), 0]), 1, 1));
    const strip = picker.finish();
    const what = `duration ${duration}, every ${every}`;
    assert.deepEqual([strip.interval, strip.count, strip.columns, strip.tiles.length], [interval, count, Math.min(10, count), count], what);
    const shown = strip.tiles.map((px) => times[px[0] + 256 * px[1]]);
    assert.deepEqual(shown, shown.map((_, i) => nearest(times, i * interval)), what);
  }
  // Frames out of order, of another size, or without a time are left out; none at all, no strip.
  const picker = new TilePicker(10);
  picker.add(0, Buffer.alloc(3), 1, 1);
  picker.add(NaN, Buffer.alloc(3), 1, 1);
  picker.add(5, Buffer.alloc(12), 2, 2);
  picker.add(-1, Buffer.alloc(3), 1, 1);
  assert.equal(picker.finish().count, 1);
  assert.equal(new TilePicker(10).finish(), null);
});

test('strips: keyframes only, their layout and pictures, served under the lock, made after a folder that took no writes, kept across restarts', async (t) => {
  const root = tempTree();
  const home = path.join(root, 'home');
  const videos = path.join(home, 'Videos');
  const dataDir = path.join(root, 'data');
  const previewsDir = path.join(dataDir, 'previews');

  // 30 s whose colours turn all the time, a keyframe every 4 s (0, 4 ... 28), chapters.
  const meta = path.join(root, 'chapters.txt');
  fs.writeFileSync(meta, ';FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=10000\ntitle=Intro\n'
    + '[CHAPTER]\nTIMEBASE=1/1000\nSTART=10000\nEND=20000\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=20000\nEND=30000\ntitle=Final\n');
  const colores = path.join(videos, 'Colores.mkv');
  fs.mkdirSync(videos, { recursive: true });
  execFileSync(FFMPEG, ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=320x180:rate=10:duration=30,hue=H=2*PI*t/30',
    '-i', meta, '-map', '0', '-map_chapters', '1',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '40', '-keyint_min', '40', '-sc_threshold', '0', colores]);
  const keyframes = execFileSync(FFPROBE, ['-v', 'error', '-select_streams', 'v', '-show_entries', 'packet=pts_time,flags',
    '-of', 'csv=p=0', colores]).toString().split('\n').filter((l) => /K/.test(l)).map((l) => Number(l.split(',')[0]));
  assert.deepEqual(keyframes, [0, 4, 8, 12, 16, 20, 24, 28], 'the clip has its keyframes where planned');
  makeClip(path.join(videos, 'Corto.mkv'), { seconds: 0.5 });
  // A phone video: stored 320x180, turned 90° by its display matrix.
  const flat = makeClip(path.join(root, 'flat.mp4'), { seconds: 3 });
  execFileSync(FFMPEG, ['-v', 'error', '-i', flat, '-c', 'copy', '-metadata:s:v:0', 'rotate=90', path.join(videos, 'Movil.mp4')]);
  execFileSync(FFMPEG, ['-v', 'error', '-f', 'lavfi', '-i', 'sine=duration=2', '-c:a', 'libopus', path.join(videos, 'Sonido.mkv')]);
  // Cut off at two fifths: its first keyframes are whole, the rest is gone.
  const cut = fs.readFileSync(colores);
  fs.writeFileSync(path.join(videos, 'Roto.mkv'), cut.subarray(0, Math.floor(cut.length * 0.4)));

  const log = path.join(root, 'runs.log');
  const tools = wrappedTools(path.join(root, 'tools'), {
    ffmpeg: `case "$*" in *skip_frame*) echo "strip $(basename "$(readlink /proc/$$/fd/3)")" >> "${log}"
      printf '%s\\n' "$@" > "${root}/strip-args";; esac`,
  });
  const stripRuns = (name) => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter((l) => l === `strip ${name}`).length : 0);
  const env = { PATH: `${tools}:/usr/bin:/bin` };

  // A previews folder that takes no writes, as a full disk would. Root writes anywhere,
  // so as root the service runs as nobody.
  fs.mkdirSync(previewsDir, { recursive: true });
  let opts = {};
  if (process.getuid() === 0) {
    fs.chmodSync(root, 0o755);
    fs.chownSync(dataDir, NOBODY, NOBODY);
    fs.chownSync(previewsDir, NOBODY, NOBODY);
    for (const f of [log, path.join(root, 'strip-args')]) {
      fs.writeFileSync(f, '');
      fs.chmodSync(f, 0o666);
    }
    opts = { uid: NOBODY, gid: NOBODY, backend: copyBackend(path.join(root, 'backend')) };
  }
  fs.chmodSync(previewsDir, 0o500);

  let svc = await startService({ home, dataDir, env, ...opts });
  t.after(() => svc.stop());
  const videosWith = ['Colores', 'Corto', 'Movil', 'Roto'];
  let lib = byTitle(await until(async () => {
    const l = await probed(svc.port).catch(() => null);
    return l && videosWith.every((v) => byTitle(l)[v].poster) && stripRuns('Colores.mkv') >= 1 && l;
  }, 'posters, and a first try at the strips', 60000));
  for (const v of [...videosWith, 'Sonido']) assert.equal(lib[v].previews, null, `${v}: no strip yet`);
  assert.deepEqual(fs.readdirSync(previewsDir), []);

  // Room again: the strips come without anything asking for them.
  fs.chmodSync(previewsDir, 0o700);
  lib = byTitle(await until(async () => {
    const l = await probed(svc.port);
    return videosWith.every((v) => byTitle(l)[v].previews) && l;
  }, 'the strips', 90000));

  const c = lib.Colores;
  assert.deepEqual(c.previews, {
    url: c.poster.replace('/posters/', '/previews/'), interval: 1, width: 160, height: 90, columns: 10, count: 29,
  });
  assert.deepEqual(lib.Corto.previews, { ...lib.Corto.previews, interval: 1, width: 160, height: 90, columns: 1, count: 1 });
  assert.deepEqual(lib.Movil.previews, { ...lib.Movil.previews, width: 160, height: 284 }, 'upright: taller than wide');
  assert.equal(lib.Sonido.previews, null);
  assert.equal(stripRuns('Sonido.mkv'), 0, 'no picture: never tried');
  const roto = lib.Roto.previews;
  assert.ok(roto.count >= 1 && roto.count < 29, `the damaged file has the strip of what is left: ${roto.count}`);

  const strips = {};
  for (const v of videosWith) {
    const p = lib[v].previews;
    const r = await request(svc.port, { path: p.url });
    assert.deepEqual([r.status, r.headers['content-type'], r.headers['cache-control']], [200, 'image/jpeg', 'private, max-age=604800'], v);
    assert.deepEqual(jpegSize(r.body), { width: p.columns * p.width, height: Math.ceil(p.count / p.columns) * p.height }, v);
    strips[v] = r.body;
  }
  const again = await request(svc.port, { path: c.previews.url, headers: { 'If-None-Match': (await request(svc.port, { path: c.previews.url })).headers.etag } });
  assert.equal(again.status, 304);

  // Each tile is the keyframe nearest its time: decoding every frame would show the
  // frame of that very second instead. Compared with each second's own frame.
  const stripFile = path.join(root, 'strip.jpg');
  fs.writeFileSync(stripFile, strips.Colores);
  const grid = pixels(stripFile);
  const frame = 160 * 90 * 3;
  const seconds = pixels(colores, ['-vf', 'select=not(mod(n\\,10)),scale=160:90']);
  const tiles = [];
  for (let i = 0; i < 29; i += 1) {
    const tile = Buffer.alloc(frame);
    const x = (i % 10) * 160;
    const y = Math.floor(i / 10) * 90;
    for (let row = 0; row < 90; row += 1) grid.copy(tile, row * 480, ((y + row) * 1600 + x) * 3, ((y + row) * 1600 + x + 160) * 3);
    tiles.push(tile);
  }
  const likest = tiles.map((tile) => {
    let best = 0;
    for (let s = 1; s * frame < seconds.length; s += 1) {
      if (difference(tile, seconds.subarray(s * frame, (s + 1) * frame)) < difference(tile, seconds.subarray(best * frame, (best + 1) * frame))) best = s;
    }
    return best;
  });
  assert.deepEqual(likest, tiles.map((_, i) => nearest(keyframes, i)));

  // ...and only keyframes were decoded: the service's own input options, given the
  // clip, have ffmpeg's decoder hand over its 8 keyframes and none of its 300 frames.
  const args = fs.readFileSync(path.join(root, 'strip-args'), 'utf8').split('\n');
  const input = args.slice(0, args.indexOf('-i') + 2);
  assert.ok(input.includes('-skip_frame'), `input options: ${input}`);
  const fd = fs.openSync(colores, 'r');
  const decoded = spawnSync(FFMPEG, [...input, '-map', '0:V:0', '-vf', 'showinfo', '-f', 'null', '-'],
    { stdio: ['ignore', 'ignore', 'pipe', fd], encoding: 'utf8' });
  fs.closeSync(fd);
  assert.equal(decoded.stderr.split('\n').filter((l) => / pts_time:/.test(l)).length, keyframes.length);

  // Under the lock like a poster: without the secret, refused with nothing said.
  for (const p of [c.poster, c.previews.url]) {
    const r = await request(svc.port, { path: p, headers: { Cookie: null } });
    assert.deepEqual([r.status, r.body.length, r.headers['cache-control']], [403, 0, 'no-store'], p);
  }
  for (const p of [`/previews/${lib.Sonido.id}`, '/previews/..%2Fmedia-cache.json', `/previews/${c.id}/0`, '/previews/']) {
    assert.equal((await request(svc.port, { path: p })).status, 404, p);
  }

  // Kept: a restart makes none again.
  await svc.stop();
  const runs = fs.readFileSync(log, 'utf8');
  svc = await startService({ home, dataDir, env, ...opts });
  lib = byTitle(await probed(svc.port));
  assert.deepEqual(lib.Colores.previews, c.previews);
  assert.equal(fs.readFileSync(log, 'utf8'), runs);

  // A video that leaves the library takes its strip along.
  fs.unlinkSync(path.join(videos, 'Corto.mkv'));
  await request(svc.port, { method: 'POST', path: '/api/rescan', headers: { 'Content-Type': 'application/json' }, body: {} });
  await until(() => !fs.existsSync(path.join(previewsDir, `${lib.Corto.id}.jpg`)), 'the strip of a video gone');

  // The page player's seek bar: over it, the tile of the moment under the pointer, its
  // time and its chapter's title; with no strip, the words alone.
  const browser = await Browser.launch();
  t.after(() => browser.close());
  const page = await browser.newPage({ width: 1280, height: 800 });
  await page.send('Network.setCookie', {
    name: 'brindlemar_token', value: svc.token, url: `${svc.origin}/`, httpOnly: true, sameSite: 'Strict',
  });
  await page.goto(`${svc.origin}/`);
  const hover = async (id, at) => {
    await page.eval(`document.querySelector('.page-player') || document.querySelector('#grid .card[data-id="${id}"] .thumb').click()`);
    const r = await page.waitFor("(() => { const r = document.querySelector('.page-player-seek')?.getBoundingClientRect(); return r && { x: r.x, y: r.y, width: r.width, height: r.height }; })()");
    const duration = await page.eval("Number(document.querySelector('.page-player-seek').max)");
    await page.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: r.x + (r.width * at) / duration, y: r.y + r.height / 2 });
    return page.eval(`(() => {
      const tile = document.querySelector('.page-player-preview-tile');
      return { shown: !document.querySelector('.page-player-preview').hidden, tile: !tile.hidden,
        position: getComputedStyle(tile).backgroundPosition, size: [tile.offsetWidth, tile.offsetHeight],
        time: document.querySelector('.page-player-preview-time').textContent,
        chapter: document.querySelector('.page-player-preview-chapter').textContent };
    })()`);
  };
  await page.waitFor(`!!document.querySelector('#grid .card[data-id="${c.id}"]')`);
  await page.eval(`document.querySelector('#grid .card[data-id="${c.id}"] .thumb').click()`);
  assert.equal(await page.waitFor("document.querySelector('.page-player-seek')?.getAttribute('aria-label')"), 'Posición');
  // The strip loads in the background; till then, the words alone.
  await page.waitFor(`(async () => { const i = new Image(); i.src = ${JSON.stringify(c.previews.url)}; await i.decode(); return true; })()`);
  const { interval, columns, width, height, count } = c.previews;
  for (const [at, time, chapter] of [[4.6, '0:04', 'Intro'], [13.3, '0:13', ''], [23.2, '0:23', 'Final'], [29.9, '0:29', 'Final']]) {
    const seen = await until(async () => {
      const s = await hover(c.id, at);
      return s.tile && s;
    }, `the tile at ${at} s`);
    const i = Math.min(count - 1, Math.round(at / interval));
    assert.deepEqual(seen, {
      shown: true, tile: true, position: `${-(i % columns) * width}px ${-Math.floor(i / columns) * height}px`,
      size: [width, height], time, chapter,
    }, `at ${at} s`);
  }
  await page.eval("document.querySelector('.page-player button').click()");
  await page.waitFor("!document.querySelector('.page-player')");
  const words = await hover(lib.Sonido.id, 1.2);
  assert.deepEqual([words.shown, words.tile, words.time, words.chapter], [true, false, '0:01', '']);
  assert.deepEqual(page.errors, []);
});
