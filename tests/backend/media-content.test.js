'use strict';
// What /media serves as a video: files of the accepted containers, judged by ffprobe once
// it has read them and by their first bytes until then (or when ffprobe is missing).
// Playlists, scripts, pictures and text under a video's name are refused: the player
// would follow what they name, with the shell's cookie.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const { tempTree, startService, request, scanned } = require('./support/service');
const { FFMPEG, makeClip, wrappedTools, probed, byTitle } = require('./support/media');

const elsewhere = 'http://127.0.0.1:9';

// name, how to make it (a clip's extra ffmpeg arguments, or the file's content), and
// whether it is served before probing, once probed, and without ffprobe.
const SERVED = [true, true, true];
const REFUSED = [false, false, false];
const CASES = [
  ['mp4.mp4', { clip: [] }, SERVED],
  ['m4v.m4v', { clip: ['-f', 'mp4'] }, SERVED],
  ['mov.mov', { clip: [] }, SERVED],
  ['3gp.3gp', { clip: [] }, SERVED],
  ['mkv.mkv', { clip: [] }, SERVED],
  ['webm.webm', { clip: ['-c:v', 'libvpx'] }, SERVED],
  ['avi.avi', { clip: [] }, SERVED],
  ['ts.ts', { clip: [] }, SERVED],
  ['m2ts.m2ts', { clip: ['-mpegts_m2ts_mode', '1'] }, SERVED], // 192-byte packets
  ['mts.mts', { clip: [] }, SERVED],
  ['mpg.mpg', { clip: ['-c:v', 'mpeg2video'] }, SERVED], // a program stream
  ['elemental.mpeg', { clip: ['-c:v', 'mpeg2video', '-f', 'mpeg2video'] }, SERVED], // bare video
  ['wmv.wmv', { clip: ['-c:v', 'wmv2'] }, SERVED],
  ['flv.flv', { clip: [] }, SERVED],
  ['ogv.ogv', { clip: ['-c:v', 'libtheora'] }, SERVED],
  ['hls.mp4', { text: `#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXTINF:4.0,\n${elsewhere}/seg0.ts\n#EXT-X-ENDLIST\n` }, REFUSED],
  ['m3u.mkv', { text: `#EXTM3U\n#EXTINF:-1,Canal\n${elsewhere}/canal.mkv\n` }, REFUSED],
  ['urls.avi', { text: `${elsewhere}/a.avi\n${elsewhere}/b.avi\n` }, REFUSED],
  ['pls.flv', { text: `[playlist]\nFile1=${elsewhere}/a.flv\nNumberOfEntries=1\nVersion=2\n` }, REFUSED],
  ['ffconcat.webm', { text: `ffconcat version 1.0\nfile '${elsewhere}/a.webm'\n` }, REFUSED],
  ['mpd.mp4', { text: `<?xml version="1.0"?>\n<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static"><Period><AdaptationSet><Representation id="1" bandwidth="1"><BaseURL>${elsewhere}/v.mp4</BaseURL></Representation></AdaptationSet></Period></MPD>\n` }, REFUSED],
  ['sdp.wmv', { text: 'v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=video 9 RTP/AVP 96\n' }, REFUSED],
  ['texto.mpg', { text: 'Esto no es un vídeo.\n'.repeat(50) }, REFUSED],
  ['vacio.mov', { text: '' }, REFUSED],
  ['foto.mp4', { jpeg: true }, REFUSED],
  // Starts like an MP4 and is nothing more: its first bytes pass, ffprobe refuses it.
  ['cabecera.mp4', { bytes: Buffer.concat([Buffer.from('\0\0\0\x18ftypisom\0\0\x02\0isomiso2', 'latin1'), Buffer.alloc(4000, 0x55)]) }, [true, false, true]],
];

const REFUSAL = /no es un vídeo/;

function makeFiles(dir, clips) {
  fs.mkdirSync(dir, { recursive: true });
  for (const [name, how] of CASES) {
    const file = path.join(dir, name);
    if (how.clip) fs.copyFileSync(path.join(clips, name), file);
    else if (how.jpeg) execFileSync(FFMPEG, ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x90', '-frames:v', '1', '-f', 'image2', '-c:v', 'mjpeg', file]);
    else fs.writeFileSync(file, how.bytes || how.text);
  }
}

// Asks for every case by HEAD and GET (and one range), and compares with `phase` of the
// table (0: not probed yet, 1: probed, 2: no ffprobe).
async function checkAll(port, dir, lib, phase) {
  const items = byTitle(lib);
  for (const [name, , expected] of CASES) {
    const served = expected[phase];
    const item = items[path.basename(name, path.extname(name))];
    assert.ok(item, `${name} is listed`);
    const bytes = fs.readFileSync(path.join(dir, name));
    const answers = [];
    for (const [method, headers] of [['HEAD', {}], ['GET', {}], ['GET', { Range: 'bytes=5-' }]]) {
      const r = await request(port, { method, path: `/media/${item.id}`, headers });
      answers.push(r.status);
      const what = `${method} ${headers.Range || ''} ${name} (phase ${phase})`;
      if (served) {
        if (method === 'GET' && !headers.Range) assert.ok(r.body.equals(bytes), `${what}: the whole file`);
        if (headers.Range) assert.ok(r.body.equals(bytes.subarray(5)), `${what}: the range`);
      } else {
        assert.equal(r.headers['accept-ranges'], undefined, `${what} promises no bytes`);
        assert.equal(r.headers['cache-control'], 'no-store', what);
        if (method === 'GET') assert.match(r.body.toString(), REFUSAL, what);
      }
    }
    assert.deepEqual(answers, served ? [200, 200, 206] : [415, 415, 415], `${name} (phase ${phase})`);
  }
}

test('only files of the accepted containers are served as videos, before probing, once probed and without ffprobe', { timeout: 180000 }, async (t) => {
  const root = tempTree();
  const clips = path.join(root, 'clips');
  for (const [name, how] of CASES) {
    if (how.clip) makeClip(path.join(clips, name), { seconds: 1, extra: how.clip });
  }

  // Probing waits at a gate until the files have been asked for unprobed.
  const home = path.join(root, 'home');
  const videos = path.join(home, 'Videos');
  makeFiles(videos, clips);
  const gate = path.join(root, 'gate');
  const tools = wrappedTools(path.join(root, 'tools'), {
    ffprobe: `while [ ! -e "${gate}" ]; do sleep 0.05; done`,
  });
  const svc = await startService({ home, dataDir: path.join(root, 'data'), env: { PATH: `${tools}:/usr/bin:/bin` } });
  t.after(() => svc.stop());
  const before = await scanned(svc.port);
  assert.ok(before.probing.pending > 0, 'probing waits');
  assert.ok(before.items.every((i) => !i.probed));
  await checkAll(svc.port, videos, before, 0);

  fs.writeFileSync(gate, '');
  // What ffprobe made of them is all that counts here, not their strips of previews.
  const after = await probed(svc.port, 60000, { strips: false });
  const probedNow = byTitle(after);
  for (const [name, , expected] of CASES) {
    assert.equal(probedNow[path.basename(name, path.extname(name))].probed, expected[1], `${name} read by ffprobe`);
  }
  await checkAll(svc.port, videos, after, 1);

  // A probed video whose file is then replaced (another size, another time) is judged
  // by its bytes again.
  fs.writeFileSync(path.join(videos, 'mp4.mp4'), CASES.find(([n]) => n === 'hls.mp4')[1].text);
  const replaced = await request(svc.port, { path: `/media/${probedNow.mp4.id}` });
  assert.equal(replaced.status, 415);

  // Without ffprobe at all.
  const bare = path.join(root, 'bare');
  makeFiles(path.join(bare, 'Videos'), clips);
  fs.mkdirSync(path.join(root, 'empty'));
  const noTools = await startService({ home: bare, dataDir: path.join(root, 'data-bare'), env: { PATH: path.join(root, 'empty') } });
  t.after(() => noTools.stop());
  await checkAll(noTools.port, path.join(bare, 'Videos'), await probed(noTools.port), 2);
});
