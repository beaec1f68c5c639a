'use strict';
// Requests at the limits: bodies too large, preference values too long, downloads that stall.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');
const { performance } = require('node:perf_hooks');

const { sendMedia } = require('../../resources/backend/lib/media');
const { tempTree, startService, postJson, getJson } = require('./support/service');

let svc;

test.before(async () => {
  const root = tempTree();
  svc = await startService({ home: path.join(root, 'home'), dataDir: path.join(root, 'data') });
});
test.after(() => svc && svc.stop());

// Posts `size` bytes of JSON, with a Content-Length or chunked, and reads the answer.
function postLarge(size, chunked) {
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: '127.0.0.1', port: svc.port, method: 'POST', path: '/api/prefs', agent: false,
      headers: {
        Host: `127.0.0.1:${svc.port}`, 'Content-Type': 'application/json',
        Cookie: `brindlemar_token=${svc.token}`,
        ...(chunked ? {} : { 'Content-Length': size }),
      },
    }, (res) => {
      let body = '';
      res.on('data', (c) => { body += c; });
      res.on('end', () => resolve({ status: res.statusCode, body }));
    });
    req.on('error', reject);
    const chunk = Buffer.alloc(16 * 1024, 0x20);
    let sent = 0;
    const more = () => {
      while (sent < size) {
        const n = Math.min(chunk.length, size - sent);
        sent += n;
        if (!req.write(chunk.subarray(0, n))) {
          req.once('drain', more);
          return;
        }
      }
      req.end();
    };
    more();
  });
}

test('a body over the limit gets its 413, whether its length is announced or not', async (t) => {
  for (const [name, size, chunked] of [['announced', 300 * 1024, false], ['chunked', 300 * 1024, true], ['announced, huge', 4 * 1024 * 1024, false]]) {
    await t.test(name, async () => {
      const r = await postLarge(size, chunked);
      assert.equal(r.status, 413);
      assert.match(JSON.parse(r.body).error, /demasiado grande/);
    });
  }
  // Just under the limit is read and judged on its content.
  assert.equal((await postLarge(60 * 1024, true)).status, 400);
  assert.equal((await postJson(svc.port, '/api/prefs', { audio: 'es' })).status, 200);
});

test('a language preference has a length limit', async () => {
  const cases = [
    ['pt-BR', 200],
    ['zh-Hant-TW', 200],
    [`es${'-abcdefgh'.repeat(3)}`, 200], // 29 characters
    [`es${'-abcdefgh'.repeat(4)}`, 400], // 38 characters
    [`es${'-abcdefgh'.repeat(6000)}`, 400], // the 54,002-character kind
  ];
  for (const [tag, status] of cases) {
    assert.equal((await postJson(svc.port, '/api/prefs', { subtitles: tag })).status, status, `${tag.length} characters`);
  }
  assert.equal((await getJson(svc.port, '/api/library')).prefs.subtitles, 'es-abcdefgh-abcdefgh-abcdefgh');
});

// Serves `file` with sendMedia and the given stall time; resolves to { port, closedAt }
// where closedAt resolves with the time the response closed.
async function stallServer(t, file, stallMs) {
  let closed;
  const closedAt = new Promise((resolve) => { closed = resolve; });
  const server = http.createServer((req, res) => {
    res.on('close', () => closed(performance.now()));
    sendMedia(req, res, { path: file, type: 'video/mp4' }, { stallMs });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => server.close());
  return { port: server.address().port, closedAt };
}

function ask(t, port) {
  const socket = net.connect(port, '127.0.0.1');
  socket.on('error', () => {});
  t.after(() => socket.destroy());
  socket.write('GET /x HTTP/1.1\r\nHost: x\r\n\r\n');
  return socket;
}

const within = (promise, ms, what) => Promise.race([promise,
  new Promise((_, reject) => setTimeout(() => reject(new Error(what)), ms).unref())]);

test('a download is cut off once nothing has gone out for the stall time, and not while the client reads', async (t) => {
  const file = path.join(tempTree(), 'grande.mp4');
  fs.writeFileSync(file, Buffer.alloc(32 * 1024 * 1024));

  await t.test('a client that reads nothing is cut off after the stall time, not twice that', async (t2) => {
    const stallMs = 2000;
    const { port, closedAt } = await stallServer(t2, file, stallMs);
    const started = performance.now();
    ask(t2, port).pause();
    const took = (await within(closedAt, 10 * stallMs, 'never cut off')) - started;
    assert.ok(took >= stallMs, `not before the client had stalled that long (${Math.round(took)} ms)`);
    // The stall is checked a few times within stallMs; the rest is room for a busy machine.
    assert.ok(took < 1.5 * stallMs, `cut off after ${Math.round(took)} ms`);
  });

  await t.test('a client that reads slowly but steadily is not cut off; once it stops, it is', async (t2) => {
    // The system's buffers take several megabytes before the service can write again,
    // so its progress comes in bursts a second or so apart at this pace.
    const stallMs = 3000;
    const { port, closedAt } = await stallServer(t2, file, stallMs);
    const socket = ask(t2, port);
    // A chunk every 50 ms, paused in between: far slower than the service sends.
    let received = 0;
    let reading = true;
    socket.on('data', (chunk) => {
      received += chunk.length;
      socket.pause();
      if (reading) setTimeout(() => socket.resume(), 50);
    });
    const cut = await within(closedAt.then(() => 'cut'), 2 * stallMs, 'still open').catch(() => 'still open');
    assert.equal(cut, 'still open');
    assert.ok(received > 0 && received < 32 * 1024 * 1024, `read ${received} bytes, slowly`);
    reading = false;
    await within(closedAt, 10 * stallMs, 'never cut off after the client stopped');
  });
});
