'use strict';
// Connections that never show the shell's cookie: however many, the shell's own requests
// are served, and none of them is held for long.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const { capFor } = require('../../resources/backend/lib/connection-guard');
const { tempTree, startService, request, scanned } = require('./support/service');
const { makeClip } = require('./support/media');

// The service's descriptor limit, lowered below the size of the flood.
const LIMIT = 200;
const FLOOD = 800;

function openLimit(pid) {
  return Number(/^Max open files\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/limits`, 'utf8'))[1]);
}

test('a flood of connections without the cookie neither starves the page nor stays connected', { timeout: 120000 }, async (t) => {
  const root = tempTree();
  const home = path.join(root, 'home');
  fs.mkdirSync(path.join(home, 'Videos'), { recursive: true });
  makeClip(path.join(home, 'Videos', 'clip.mp4'), { seconds: 1 });
  const svc = await startService({ home, dataDir: path.join(root, 'data') });
  t.after(() => svc.stop());
  const clip = (await scanned(svc.port)).items.find((i) => i.title === 'clip');
  execFileSync('prlimit', ['--pid', String(svc.proc.pid), `--nofile=${LIMIT}:${LIMIT}`]);
  assert.equal(openLimit(svc.proc.pid), LIMIT);

  // Idle connections, and connections stuck in the middle of their headers.
  const flood = [];
  const kinds = ['', `GET / HTTP/1.1\r\nHost: 127.0.0.1:${svc.port}\r\n`];
  await Promise.all(Array.from({ length: FLOOD }, (_, i) => new Promise((resolve) => {
    const socket = net.connect(svc.port, '127.0.0.1');
    const entry = { socket, closed: new Promise((r) => socket.on('close', r)) };
    flood.push(entry);
    socket.on('error', () => {});
    socket.on('data', () => {});
    socket.once('connect', () => {
      const text = kinds[i % kinds.length];
      if (text) socket.write(text);
      resolve();
    });
    socket.once('close', resolve);
  })));
  t.after(() => flood.forEach((f) => f.socket.destroy()));

  // The page, its style and script, the library and a video: each asked once, each served.
  for (const p of ['/', '/app.css', '/js/app.js', '/api/library', `/media/${clip.id}`]) {
    const r = await request(svc.port, { path: p });
    assert.equal(r.status, 200, p);
  }

  // A request without the cookie is refused, and its connection closed.
  const refused = await new Promise((resolve, reject) => {
    const socket = net.connect(svc.port, '127.0.0.1');
    let text = '';
    socket.on('data', (d) => { text += d; });
    socket.on('error', reject);
    socket.on('close', () => resolve(text));
    socket.write(`GET /api/library HTTP/1.1\r\nHost: 127.0.0.1:${svc.port}\r\n\r\n`);
  });
  assert.match(refused, /^HTTP\/1\.1 403 /);

  // Every flood connection is closed by the service, long before the old minute and a half.
  const end = Date.now() + 30000;
  for (const f of flood) {
    const left = end - Date.now();
    let timer;
    const outcome = await Promise.race([f.closed.then(() => 'closed'),
      new Promise((r) => { timer = setTimeout(() => r('open'), Math.max(0, left)); })]);
    clearTimeout(timer);
    assert.equal(outcome, 'closed', 'a connection without the cookie is still open after 30 s');
  }
});

test('a burst of the shell\'s own connections is served whole, however many arrive at once', async (t) => {
  const root = tempTree();
  const svc = await startService({ home: path.join(root, 'home'), dataDir: path.join(root, 'data') });
  t.after(() => svc.stop());
  // 100 connections, all open before any of them sends its request (with the cookie),
  // so that each is still unproven when the last one comes, as when the shell opens
  // several at once.
  const conns = await Promise.all(Array.from({ length: 100 }, () => new Promise((resolve, reject) => {
    const socket = net.connect(svc.port, '127.0.0.1', () => resolve({ socket, answer }));
    let text = '';
    socket.on('data', (d) => { text += d; });
    const answer = new Promise((done) => {
      socket.on('error', (err) => done(err.code));
      socket.on('close', () => done(text.split('\r\n')[0] || 'closed without an answer'));
    });
    socket.once('error', reject);
  })));
  t.after(() => conns.forEach(({ socket }) => socket.destroy()));
  // A request on one more connection is answered once the service has taken all of them.
  assert.equal((await request(svc.port, { path: '/api/status' })).status, 200);
  for (const { socket } of conns) {
    socket.write(`GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:${svc.port}\r\n`
      + `Cookie: brindlemar_token=${svc.token}\r\nConnection: close\r\n\r\n`);
  }
  const answers = await Promise.all(conns.map(({ answer }) => answer));
  const failed = answers.filter((a) => !/^HTTP\/1\.1 200 /.test(a));
  assert.deepEqual(failed, [], `${failed.length} of 100 requests failed`);

  // As many that never show the cookie: past their first moments, those over the cap
  // are closed, well before the header time-out (10 s) would close them all.
  const cap = capFor(openLimit(svc.proc.pid));
  const idle = await Promise.all(Array.from({ length: 100 }, () => new Promise((resolve) => {
    const socket = net.connect(svc.port, '127.0.0.1');
    const closed = new Promise((r) => socket.on('close', r));
    socket.on('error', () => {});
    socket.once('connect', () => resolve({ socket, closed }));
  })));
  t.after(() => idle.forEach(({ socket }) => socket.destroy()));
  let count = 0;
  idle.forEach(({ closed }) => closed.then(() => { count += 1; }));
  const end = Date.now() + 5000;
  while (count < 100 - cap && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
  assert.equal(count, 100 - cap, `closed ${count} of 100 idle connections within 5 s (cap ${cap})`);
});
