'use strict';
// What the files themselves say: duration, picture size, audio and subtitle tracks
// with their languages, chapters (ffprobe), one poster frame per video (ffmpeg), and
// then, after every poster is made, a strip of seek-bar previews per video (see
// previews.js).
//
// Work runs after the scan, a few processes at a time at the lowest CPU priority, so
// the machine and the page stay responsive while a large library is read. Results are
// kept in the data directory under each video's identity (id, size, modification
// time): a restart probes only what changed. When the tools are missing the library
// works as before, without these facts, and says so once on its output.
//
// Only what the file itself says is kept: its facts, that it holds no audio or video,
// that its picture cannot be decoded. A failure of the machine instead (a tool killed
// or out of time under load, no descriptors or memory left, a data folder that takes no
// writes) leaves the video to be tried again later, less often each time it fails, and
// at the next scan or start; strips alike. A tool out of time on the same version of a file again and
// again is held up by the file, though (a huge stream it reads to no end): after
// TIMEOUTS_MAX time-outs, counted across starts, the file is kept as unreadable, or as
// having no poster, until its size or modification time changes.

const fs = require('node:fs');
const fsp = require('node:fs/promises');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { JsonStore } = require('./store');
const { MEDIA_ID } = require('./state');
const { trackLanguage } = require('./choice-rules');
const { openRegularFile } = require('./library-file');
const { VIDEO_CONTAINERS } = require('./scan');
const { KEYFRAMES_FILTER, SCALE_FILTER, BYTES_PER_PIXEL, TilePicker, composeGrid, normalizeLayout } = require('./previews');

const POSTER_WIDTH = 480; // a 240 px card at twice the pixel density
const PROBE_TIMEOUT_MS = 30000;
const POSTER_TIMEOUT_MS = 60000;
// A strip reads the whole file (its keyframes): a long film on a slow disk takes a while.
const STRIP_TIMEOUT_MS = 15 * 60 * 1000;
// Strips made at once: they wait for every probe and poster, and then take one process.
const STRIP_CONCURRENCY = 1;
// Keyframes ffmpeg has sent but not yet described (or the reverse) held at most.
const STRIP_PENDING_MAX = 64 * 1024 * 1024;
const MAX_OUTPUT = 4 * 1024 * 1024;
const MAX_CHAPTERS = 1000;
const MAX_SECONDS = 1e7;

// One process per core, at most four: they run at the lowest priority, so they take
// only the time nothing else wants.
function concurrencyDefault() {
  const n = typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length;
  return Math.max(1, Math.min(4, n));
}

const SAVE_DELAY_MS = 1000;

// Tries again after a passing failure: 2 s, then twice as long each time, up to 30 min.
const RETRY_FIRST_MS = 2000;
const RETRY_MAX_MS = 30 * 60 * 1000;

// Time-outs of a tool on one version of a file before it is given up on.
const TIMEOUTS_MAX = 3;

// How an attempt at a poster ended.
const MADE = 'made';
const NONE = 'none'; // the file has no frame that can be decoded
const LATER = 'later'; // a passing failure
const TIMED_OUT = 'timed out'; // ffmpeg ran out of time

// The absolute path of `name` on PATH, or null.
async function findTool(name, envPath = process.env.PATH || '') {
  for (const dir of envPath.split(path.delimiter)) {
    if (!dir) continue;
    const candidate = path.join(dir, name);
    try {
      await fsp.access(candidate, fs.constants.X_OK);
      const st = await fsp.stat(candidate);
      if (st.isFile()) return candidate;
    } catch {
      // not here
    }
  }
  return null;
}

const MAX_ERRORS = 64 * 1024;

// Runs a tool at the lowest priority. Resolves to { code, signal, stdout (a Buffer,
// capped), stderr (text, capped), failed, timedOut, tooLarge }: failed when the tool
// could not be started, timedOut when it was killed past its time, tooLarge when killed
// for writing too much. `input`, when given, is an open file the tool reads as INPUT_PATH.
// The tools speak English (LC_ALL=C), so their errors can be told apart (see passing()).
// opts: { stdin: a Buffer the tool reads on its standard input; onData(chunk): takes the
// output as it comes instead (stdout stays empty; returning false kills the tool as
// tooLarge); onLine(line): sees each line of the errors first, true when it took it
// (then it is not kept in stderr) }.
function run(tool, args, timeoutMs, input = null, { stdin = null, onData = null, onLine = null } = {}) {
  return new Promise((resolve) => {
    const result = { code: null, signal: null, stdout: Buffer.alloc(0), stderr: '', failed: false, timedOut: false, tooLarge: false };
    let child;
    try {
      const stdio = [stdin ? 'pipe' : 'ignore', 'pipe', 'pipe'];
      if (input) stdio.push(input.fd);
      child = spawn(tool, args, { stdio, env: { ...process.env, LC_ALL: 'C' } });
    } catch {
      resolve({ ...result, failed: true });
      return;
    }
    // Without a pid (the tool could not be started) setPriority would lower our own.
    if (child.pid) {
      try { os.setPriority(child.pid, 19); } catch { /* gone already, or not allowed */ }
    }
    if (stdin) {
      child.stdin.on('error', () => {}); // the tool ended before reading it all
      child.stdin.end(stdin);
    }
    const chunks = [];
    let size = 0;
    child.stdout.on('data', (c) => {
      if (onData) {
        if (!result.tooLarge && onData(c) === false) {
          result.tooLarge = true;
          child.kill('SIGKILL');
        }
        return;
      }
      size += c.length;
      if (size > MAX_OUTPUT) {
        result.tooLarge = true;
        child.kill('SIGKILL');
      } else {
        chunks.push(c);
      }
    });
    let errors = '';
    let partial = '';
    const keep = (text) => {
      if (errors.length < MAX_ERRORS) errors += text;
    };
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (c) => {
      if (!onLine) {
        keep(c);
        return;
      }
      const lines = (partial + c).split('\n');
      partial = lines.pop();
      if (partial.length > MAX_ERRORS) partial = partial.slice(0, MAX_ERRORS);
      for (const line of lines) if (!onLine(line)) keep(`${line}\n`);
    });
    const timer = setTimeout(() => {
      result.timedOut = true;
      child.kill('SIGKILL');
    }, timeoutMs);
    let settled = false;
    const done = (code, signal, failed = false) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      if (onLine && partial && !onLine(partial)) keep(partial);
      resolve({ ...result, code, signal, failed, stdout: Buffer.concat(chunks), stderr: errors });
    };
    child.on('error', () => done(null, null, true));
    child.on('close', (code, signal) => done(code, signal));
  });
}

// Errors of the machine rather than of the file, as the tools word them.
const MACHINE_TROUBLE = /Too many open files|No space left on device|Cannot allocate memory|Resource temporarily unavailable|Disk quota exceeded|Read-only file system|Input\/output error/;

// Whether a run's outcome says nothing about the file: the tool did not start, was
// killed (past its time, by the system, by anyone), ended in a way ffprobe and ffmpeg
// never end on their own (they exit 0 or 1; 255 after a signal, 126 and up from a
// failed exec), or reported a failure of the machine. A run killed for writing too
// much was stopped because of the file.
function passing(r) {
  if (r.tooLarge) return false;
  if (r.failed || r.timedOut || r.signal !== null || (r.code !== 0 && r.code !== 1)) return true;
  return r.code === 1 && MACHINE_TROUBLE.test(r.stderr);
}

// A file's name is bytes (maybe not UTF-8) while a tool's arguments are text: the tools
// are given the file already open, as descriptor 3, and open it again by this name.
const INPUT_PATH = '/dev/fd/3';

// What the tools may open to read a video: the file handed over and nothing it names.
// A text file can pass for any video (a playlist, a concat script, a picture named
// .mp4); read as what it really is, it would make them open other files, anywhere. So
// the input is read only as one of the containers the library accepts, none of which
// opens another file, and only through the file protocol, which is how ffmpeg reads
// /dev/fd/3 (no network, no data: or subfile: addresses).
const INPUT_LIMITS = [
  '-protocol_whitelist', 'file',
  '-format_whitelist', [...new Set(Object.values(VIDEO_CONTAINERS).flat())].join(','),
];

// Opens a library file for a tool, within `timeoutMs`: an open that never ends (a file
// on a hung mount) is given up, and the file is closed should it open later. Resolves to
// { fh } or { error }.
function openInput(file, timeoutMs) {
  return new Promise((resolve) => {
    let late = false;
    const timer = setTimeout(() => {
      late = true;
      resolve({ error: Object.assign(new Error('open timed out'), { code: 'ETIMEDOUT' }) });
    }, timeoutMs);
    openRegularFile(file).then(({ fh }) => {
      if (late) {
        fh.close().catch(() => {});
        return;
      }
      clearTimeout(timer);
      resolve({ fh });
    }, (error) => {
      clearTimeout(timer);
      if (!late) resolve({ error });
    });
  });
}

// Runs work(fh, msLeft) with `file` open, all within `timeoutMs` counted from before
// the open; work(null) when it could not be opened in time, or is not a regular file.
async function withInput(file, timeoutMs, work) {
  const deadline = Date.now() + timeoutMs;
  const { fh } = await openInput(file, timeoutMs);
  if (!fh) return work(null, 0);
  try {
    return await work(fh, Math.max(1, deadline - Date.now()));
  } finally {
    await fh.close().catch(() => {});
  }
}

// A stream's language tag; one the library cannot offer as a choice is not known (null).
function language(tags) {
  return trackLanguage(tags && tags.language);
}

function text(v, max = 200) {
  return typeof v === 'string' && v ? v.slice(0, max) : null;
}

// A chapter's title from its tags ("title", in whatever case the container spells it).
function chapterTitle(tags) {
  if (!tags || typeof tags !== 'object') return '';
  const key = Object.keys(tags).find((k) => k.toLowerCase() === 'title');
  return key && typeof tags[key] === 'string' ? tags[key].slice(0, 200) : '';
}

// Chapters as we keep them, [{ start, end, title }] in seconds, in order of start; those
// whose times make no sense are left out. `pick(c)` reads one from its source form.
function chapterList(list, pick) {
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const c of list) {
    if (!c || typeof c !== 'object') continue;
    const { start, end, title } = pick(c);
    if (!Number.isFinite(start) || !Number.isFinite(end) || start < 0 || end < start || end >= MAX_SECONDS) continue;
    out.push({ start, end, title: typeof title === 'string' ? title.slice(0, 200) : '' });
    if (out.length === MAX_CHAPTERS) break;
  }
  return out.sort((a, b) => a.start - b.start);
}

// ffprobe's JSON (format, streams and chapters) -> the facts we keep, or null when it shows no
// audio or video at all (not a media file).
function factsFromProbe(json) {
  let data;
  try {
    data = JSON.parse(json);
  } catch {
    return null;
  }
  const streams = Array.isArray(data && data.streams) ? data.streams : [];
  const format = data && typeof data.format === 'object' && data.format ? data.format : {};
  const facts = { duration: null, width: null, height: null, videoCodec: null, audio: [], subtitles: [], chapters: [] };
  const duration = Number(format.duration);
  if (Number.isFinite(duration) && duration > 0 && duration < MAX_SECONDS) facts.duration = duration;
  let hasVideo = false;
  for (const s of streams) {
    if (!s || typeof s !== 'object') continue;
    const attached = s.disposition && s.disposition.attached_pic === 1;
    if (s.codec_type === 'video' && !attached) {
      hasVideo = true;
      if (facts.videoCodec === null) facts.videoCodec = text(s.codec_name, 32) || null;
      if (facts.width === null && Number.isInteger(s.width) && s.width > 0 && Number.isInteger(s.height) && s.height > 0) {
        facts.width = s.width;
        facts.height = s.height;
      }
    } else if (s.codec_type === 'audio') {
      facts.audio.push({ language: language(s.tags), codec: text(s.codec_name, 32), title: text(s.tags && s.tags.title) });
    } else if (s.codec_type === 'subtitle') {
      facts.subtitles.push({ language: language(s.tags), codec: text(s.codec_name, 32), title: text(s.tags && s.tags.title) });
    }
  }
  if (!hasVideo && facts.audio.length === 0) return null;
  facts.hasVideo = hasVideo;
  facts.chapters = chapterList(data.chapters, (c) => ({
    start: Number(c.start_time), end: Number(c.end_time), title: chapterTitle(c.tags),
  }));
  return facts;
}

// Version 1 kept any failure as the final answer: its entries without facts, and its
// posters that failed, are tried again. Versions before 3 did not read chapters or the
// video's codec: their facts are read again (recheck), and shown meanwhile; their
// posters are kept.
const CACHE_VERSION = 3;

// The time-outs met so far by the version of a file still being read:
// { id: { size, mtimeMs, count } }. At TIMEOUTS_MAX the file (that version) is given up on.
function normalizeTimeouts(src) {
  const out = {};
  if (!src || typeof src !== 'object') return out;
  for (const [id, t] of Object.entries(src)) {
    if (!MEDIA_ID.test(id) || !t || typeof t !== 'object') continue;
    if (!Number.isFinite(t.size) || !Number.isFinite(t.mtimeMs) || !Number.isInteger(t.count) || t.count < 1) continue;
    out[id] = { size: t.size, mtimeMs: t.mtimeMs, count: Math.min(t.count, TIMEOUTS_MAX) };
  }
  return out;
}

function normalizeCache(raw) {
  const entries = {};
  const src = raw && typeof raw === 'object' && raw.entries && typeof raw.entries === 'object' ? raw.entries : {};
  const version = raw && Number.isInteger(raw.version) ? raw.version : CACHE_VERSION;
  for (const [id, e] of Object.entries(src)) {
    if (!MEDIA_ID.test(id) || !e || typeof e !== 'object') continue;
    if (!Number.isFinite(e.size) || !Number.isFinite(e.mtimeMs)) continue;
    // poster: true (made), false (the file has no picture to take), null (not made yet).
    const poster = e.poster === true ? true : e.poster === false ? false : null;
    const entry = { size: e.size, mtimeMs: e.mtimeMs, facts: null, poster };
    if (e.facts && typeof e.facts === 'object') {
      const f = e.facts;
      entry.facts = {
        duration: Number.isFinite(f.duration) && f.duration > 0 ? f.duration : null,
        width: Number.isInteger(f.width) ? f.width : null,
        height: Number.isInteger(f.height) ? f.height : null,
        videoCodec: typeof f.videoCodec === 'string' && f.videoCodec ? f.videoCodec.slice(0, 32) : null,
        audio: Array.isArray(f.audio) ? f.audio.filter((t) => t && typeof t === 'object') : [],
        subtitles: Array.isArray(f.subtitles) ? f.subtitles.filter((t) => t && typeof t === 'object') : [],
        chapters: chapterList(f.chapters, (c) => c),
        hasVideo: f.hasVideo === true,
      };
      if (version < 3 || e.recheck === true) entry.recheck = true;
    } else if (version < 2) {
      continue;
    }
    if (version < 2 && entry.poster === false && entry.facts.hasVideo) entry.poster = null;
    if (!entry.facts || !entry.facts.hasVideo) entry.poster = false;
    // previews: the strip's layout (made), false (none: no picture, or none can be
    // decoded), null (not made yet). A strip comes after its poster.
    entry.previews = entry.poster === false ? false : e.previews === false ? false : normalizeLayout(e.previews);
    if (entry.poster !== true && entry.previews) entry.previews = null;
    entries[id] = entry;
  }
  return { version: CACHE_VERSION, entries, timeouts: normalizeTimeouts(raw && raw.timeouts) };
}

class MediaProbe {
  // dataDir: where the cache and posters live; log(text): one line on our output.
  // opts: { concurrency, envPath, probeTimeoutMs, posterTimeoutMs, stripTimeoutMs,
  // retryFirstMs } for tests.
  constructor(dataDir, log, opts = {}) {
    this.cache = new JsonStore(path.join(dataDir, 'media-cache.json'), normalizeCache);
    this.postersDir = path.join(dataDir, 'posters');
    this.previewsDir = path.join(dataDir, 'previews');
    this.log = log;
    this.concurrency = opts.concurrency || concurrencyDefault();
    this.envPath = opts.envPath;
    this.probeTimeoutMs = opts.probeTimeoutMs || PROBE_TIMEOUT_MS;
    this.posterTimeoutMs = opts.posterTimeoutMs || POSTER_TIMEOUT_MS;
    this.stripTimeoutMs = opts.stripTimeoutMs || STRIP_TIMEOUT_MS;
    this.retryFirstMs = opts.retryFirstMs || RETRY_FIRST_MS;
    this._tools = null; // a promise of { ffprobe, ffmpeg }
    this.queue = [];
    this.queued = new Set();
    this.active = 0;
    // Strips wait in a queue of their own, taken only when the first one is empty.
    this.stripQueue = [];
    this.stripQueued = new Set();
    this.stripActive = 0;
    this.done = 0;
    this.onChange = () => {};
    this._idle = [];
    this._saveTimer = null;
    this._items = new Map(); // id -> the latest item given to want()
    this._retries = new Map(); // id -> { count, timer }: passing failures in a row
    if (this.cache.note) log(this.cache.note);
  }

  // Looked up once, by the first job; the others wait for the same answer.
  _lookUpTools() {
    if (!this._tools) this._tools = this._findTools();
    return this._tools;
  }

  async _findTools() {
    const [ffprobe, ffmpeg] = await Promise.all([findTool('ffprobe', this.envPath), findTool('ffmpeg', this.envPath)]);
    const tools = { ffprobe, ffmpeg };
    if (!ffprobe) {
      this.log('ffprobe no está instalado (paquete ffmpeg): la biblioteca funciona sin leer la duración ni las pistas de los archivos, y sin carteles.');
    } else if (!ffmpeg) {
      this.log('ffmpeg no está instalado: la biblioteca funciona sin carteles.');
    }
    for (const [dir, what] of [[this.postersDir, 'carteles'], [this.previewsDir, 'vistas previas']]) {
      try {
        await fsp.mkdir(dir, { recursive: true, mode: 0o700 });
        // Pictures a killed run left half-written.
        for (const name of await fsp.readdir(dir)) {
          if (name.startsWith('.') && name.includes('.tmp-')) await fsp.unlink(path.join(dir, name)).catch(() => {});
        }
      } catch (err) {
        this.log(`no se pudo preparar la carpeta de ${what} (${err.code})`);
      }
    }
    return tools;
  }

  _valid(item) {
    const e = this.cache.data.entries[item.id];
    return e && e.size === item.size && e.mtimeMs === item.mtimeMs ? e : null;
  }

  // What is known of `item` now: { facts, poster, previews } (facts may be null;
  // previews: the strip's layout, or null).
  known(item) {
    const e = this._valid(item);
    return e
      ? { facts: e.facts, poster: e.poster === true, previews: e.previews || null }
      : { facts: null, poster: false, previews: null };
  }

  // The poster file of `item`, when one has been made for its current version.
  posterFile(item) {
    const e = this._valid(item);
    return e && e.poster === true ? path.join(this.postersDir, `${item.id}.jpg`) : null;
  }

  // The strip of previews of `item`, when one has been made for its current version.
  previewsFile(item) {
    const e = this._valid(item);
    return e && e.previews ? path.join(this.previewsDir, `${item.id}.jpg`) : null;
  }

  // What ffprobe made of one version of a video ({ id, size, mtimeMs }): true when it
  // read audio or video in one of the accepted containers, false when it did not, null
  // when that version has not been read (not yet, or there is no ffprobe).
  verdict(version) {
    const e = this._valid(version);
    return e ? e.facts !== null : null;
  }

  // Whether `item` has anything left to read: its facts, its poster, or its strip.
  _wanted(item) {
    const e = this._valid(item);
    if (!e) return this._timeouts(item) < TIMEOUTS_MAX;
    return e.recheck === true || e.poster === null || (e.poster === true && e.previews === null);
  }

  // The time-outs met so far by this version of `item`.
  _timeouts(item) {
    const t = this.cache.data.timeouts[item.id];
    return t && t.size === item.size && t.mtimeMs === item.mtimeMs ? t.count : 0;
  }

  // Counts a time-out of this version of `item`; true when it is the last one allowed.
  _timedOut(item) {
    const count = this._timeouts(item) + 1;
    this.cache.data.timeouts[item.id] = { size: item.size, mtimeMs: item.mtimeMs, count };
    this._saveSoon();
    return count >= TIMEOUTS_MAX;
  }

  // Queues every item whose version has not been read yet, whose poster is still to
  // make, or that failed for a passing reason (now, rather than at its next retry).
  want(items) {
    for (const item of items) {
      this._items.set(item.id, item);
      if (!this._wanted(item) || this.queued.has(item.id)) continue;
      const retry = this._retries.get(item.id);
      if (retry) clearTimeout(retry.timer);
      this._enqueue(item);
    }
    this._pump();
  }

  _enqueue(item) {
    this.queued.add(item.id);
    this.queue.push(item);
  }

  // A passing failure: `item` is tried again later, twice as late as the time before.
  _later(item) {
    const retry = this._retries.get(item.id) || { count: 0, timer: null };
    retry.count += 1;
    clearTimeout(retry.timer);
    const delay = Math.min(this.retryFirstMs * 2 ** (retry.count - 1), RETRY_MAX_MS);
    retry.timer = setTimeout(() => {
      const current = this._items.get(item.id);
      if (!current || this.queued.has(item.id) || !this._wanted(current)) return;
      this._enqueue(current);
      this._pump();
    }, delay);
    retry.timer.unref();
    this._retries.set(item.id, retry);
  }

  _settled(id) {
    const retry = this._retries.get(id);
    if (retry) clearTimeout(retry.timer);
    this._retries.delete(id);
  }

  // Forgets entries of videos no longer in the library (and their posters).
  prune(ids) {
    let changed = false;
    for (const id of [...this._items.keys()]) {
      if (ids.has(id)) continue;
      this._items.delete(id);
      this._settled(id);
    }
    for (const id of Object.keys(this.cache.data.entries)) {
      if (ids.has(id) || this.queued.has(id) || this.stripQueued.has(id)) continue;
      delete this.cache.data.entries[id];
      fsp.unlink(path.join(this.postersDir, `${id}.jpg`)).catch(() => {});
      fsp.unlink(path.join(this.previewsDir, `${id}.jpg`)).catch(() => {});
      changed = true;
    }
    for (const id of Object.keys(this.cache.data.timeouts)) {
      if (ids.has(id) || this.queued.has(id)) continue;
      delete this.cache.data.timeouts[id];
      changed = true;
    }
    if (changed) this.cache.changed();
  }

  // pending: probes and posters to come; previews: strips to come.
  progress() {
    return { pending: this.queue.length + this.active, done: this.done, previews: this.stripQueue.length + this.stripActive };
  }

  _busy() {
    return this.queue.length + this.active + this.stripQueue.length + this.stripActive > 0;
  }

  // Resolves once nothing is queued or running.
  idle() {
    if (!this._busy()) return Promise.resolve();
    return new Promise((resolve) => this._idle.push(resolve));
  }

  // Results are written at most once a second while many files are probed.
  _saveSoon() {
    if (this._saveTimer) return;
    this._saveTimer = setTimeout(() => {
      this._saveTimer = null;
      this.cache.changed();
    }, SAVE_DELAY_MS);
  }

  flush() {
    if (this._saveTimer) {
      clearTimeout(this._saveTimer);
      this._saveTimer = null;
      this.cache.changed();
    }
    return this.cache.flush();
  }

  _pump() {
    while (this.active + this.stripActive < this.concurrency) {
      if (this.queue.length) {
        const item = this.queue.shift();
        this.active += 1;
        this._one(item).catch(() => {}).finally(() => {
          this.active -= 1;
          this.queued.delete(item.id);
          this.done += 1;
          this._pumped();
        });
      } else if (this.stripQueue.length && this.stripActive < STRIP_CONCURRENCY) {
        const item = this.stripQueue.shift();
        this.stripActive += 1;
        this._oneStrip(item).catch(() => {}).finally(() => {
          this.stripActive -= 1;
          this.stripQueued.delete(item.id);
          this._pumped();
        });
      } else {
        break;
      }
    }
  }

  _pumped() {
    this._pump();
    if (!this._busy()) {
      for (const resolve of this._idle.splice(0)) resolve();
    }
  }

  // Queues the strip of `item`, made once nothing else is left to read.
  _wantStrip(item) {
    if (this.stripQueued.has(item.id)) return;
    this.stripQueued.add(item.id);
    this.stripQueue.push(item);
  }

  async _one(item) {
    const { ffprobe, ffmpeg } = await this._lookUpTools();
    if (!ffprobe) return; // nothing is stored: a later run with the tool probes it
    const known = this._valid(item);
    let facts;
    let poster;
    if (known && !known.recheck) {
      ({ facts, poster } = known);
      if (!ffmpeg) return;
      if (poster !== null) {
        if (poster === true && known.previews === null) this._wantStrip(item);
        return;
      }
    } else {
      const probe = await this._probe(ffprobe, item);
      const givenUp = probe.later && probe.timedOut && this._timedOut(item);
      if (probe.later && !givenUp) {
        this._later(item);
        return;
      }
      if (givenUp && !known) {
        // Unreadable until it changes: its time-outs say so (see _wanted).
        this._settled(item.id);
        return;
      }
      // Given up on reading it again, the facts read before stand.
      facts = givenUp ? known.facts : probe.facts;
      delete this.cache.data.timeouts[item.id];
      // The same version of the file, read again: its poster, or that it has none, holds.
      poster = !facts || !facts.hasVideo ? false : known ? known.poster : null;
    }
    let later = false;
    if (poster === null && ffmpeg) {
      const made = await this._makePoster(ffmpeg, item, facts.duration);
      if (made === TIMED_OUT && this._timedOut(item)) poster = false; // given up: no poster for this version
      else if (made === LATER || made === TIMED_OUT) later = true;
      else poster = made === MADE;
    }
    if (known && known.poster === true && poster !== true) {
      await fsp.unlink(path.join(this.postersDir, `${item.id}.jpg`)).catch(() => {});
    }
    // The strip of the same version of the file, read again with its poster, holds.
    const previews = poster === false ? false : poster === true && known && known.poster === true ? known.previews : null;
    if (known && known.previews && !previews) {
      await fsp.unlink(path.join(this.previewsDir, `${item.id}.jpg`)).catch(() => {});
    }
    this.cache.data.entries[item.id] = { size: item.size, mtimeMs: item.mtimeMs, facts, poster, previews };
    if (later) {
      this._later(item);
    } else {
      delete this.cache.data.timeouts[item.id];
      this._settled(item.id);
      if (poster === true && previews === null) this._wantStrip(item);
    }
    this._saveSoon();
    this.onChange(item.id);
  }

  // Makes the strip of `item`, whose poster is made. A passing failure tries it again
  // later, as for posters; ffmpeg out of time on it TIMEOUTS_MAX times gives it up.
  async _oneStrip(item) {
    const { ffmpeg } = await this._lookUpTools();
    const e = this._valid(item);
    // Gone from the library while it waited: nothing to make.
    if (!ffmpeg || !e || e.poster !== true || e.previews !== null || !this._items.has(item.id)) return;
    const made = await this._makeStrip(ffmpeg, item, e.facts && e.facts.duration);
    // The file changed, or left the library, meanwhile: this strip is no one's.
    if (this.cache.data.entries[item.id] !== e) return;
    if (made === TIMED_OUT && this._timedOut(item)) {
      e.previews = false;
    } else if (made === LATER || made === TIMED_OUT) {
      this._later(item);
      return;
    } else {
      e.previews = made === NONE ? false : made;
    }
    delete this.cache.data.timeouts[item.id];
    this._settled(item.id);
    this._saveSoon();
    this.onChange(item.id);
  }

  // ffprobe's reading of `item`: { facts } (null: no audio or video in it, or it could
  // not be read as a video), or { later: true, timedOut } after a passing failure
  // (timedOut: ffprobe ran out of time). A file that cannot be opened is tried again
  // too: it may have been moved back, or its permissions fixed, without its modification
  // time changing.
  async _probe(ffprobe, item) {
    if (item.size === 0) return { facts: null };
    const args = ['-v', 'error', ...INPUT_LIMITS, '-print_format', 'json', '-show_format', '-show_streams', '-show_chapters',
      '--', INPUT_PATH];
    const r = await withInput(item.path, this.probeTimeoutMs, (input, msLeft) => (input ? run(ffprobe, args, msLeft, input) : null));
    if (!r || passing(r)) return { later: true, timedOut: r !== null && r.timedOut };
    return { facts: r.code === 0 ? factsFromProbe(r.stdout.toString('utf8')) : null };
  }

  // A frame from about a tenth of the way in (the first second is often black), written
  // beside its final name and renamed, so a poster is whole or absent. Resolves to MADE,
  // NONE (no frame can be decoded), TIMED_OUT (ffmpeg ran out of time) or LATER (another
  // passing failure, writing it included).
  async _makePoster(ffmpeg, item, duration) {
    const at = duration ? Math.min(duration * 0.1, 600) : 0;
    const final = path.join(this.postersDir, `${item.id}.jpg`);
    const tmp = path.join(this.postersDir, `.${item.id}.tmp-${process.pid}.jpg`);
    const args = (seek) => ['-nostdin', '-v', 'error', ...INPUT_LIMITS, '-ss', seek.toFixed(3), '-i', INPUT_PATH,
      '-frames:v', '1', '-an', '-sn', '-vf', `scale=${POSTER_WIDTH}:-2`, '-q:v', '5', '-c:v', 'mjpeg', '-f', 'image2pipe', 'pipe:1'];
    const deadline = Date.now() + this.posterTimeoutMs;
    const frame = await withInput(item.path, this.posterTimeoutMs, async (input, msLeft) => {
      if (!input) return LATER;
      let r = await run(ffmpeg, args(at), msLeft, input);
      if (passing(r)) return r.timedOut ? TIMED_OUT : LATER;
      if (r.code === 0 && r.stdout.length > 0) return r.stdout;
      if (at === 0) return NONE;
      // A seek past what the file really holds (a truncated file): take the start.
      if (Date.now() >= deadline) return TIMED_OUT;
      r = await run(ffmpeg, args(0), deadline - Date.now(), input);
      if (passing(r)) return r.timedOut ? TIMED_OUT : LATER;
      return r.code === 0 && r.stdout.length > 0 ? r.stdout : NONE;
    });
    if (!Buffer.isBuffer(frame)) return frame;
    try {
      await fsp.writeFile(tmp, frame, { mode: 0o600 });
      await fsp.rename(tmp, final);
      return MADE;
    } catch {
      await fsp.unlink(tmp).catch(() => {});
      return LATER;
    }
  }

  // The strip: ffmpeg decodes the keyframes alone and hands each over turned upright and
  // scaled, with its time; the picker keeps the nearest to each point; ffmpeg encodes the
  // grid. Written beside its final name and renamed, like a poster. Resolves to the
  // layout (made), NONE (no keyframe could be decoded), TIMED_OUT or LATER. A damaged
  // file gives the strip of the keyframes decoded before the damage, if any.
  async _makeStrip(ffmpeg, item, duration) {
    const deadline = Date.now() + this.stripTimeoutMs;
    let picker;
    // What makes it cheap: the demuxer leaves the other pictures unread where it can
    // (-discard nokey: MP4 and MOV), the decoder skips them (-skip_frame nokey) and does
    // not smooth the block edges of the keyframes it decodes, which no one could see at
    // this size (-skip_loop_filter all); one thread, as the work waits for idle time
    // anyway. A file whose demuxer marks no picture as key would give nothing read that
    // way: it is read again with the decoder alone choosing.
    const decode = (discard) => ['-nostdin', '-hide_banner', '-nostats', '-v', 'info', ...INPUT_LIMITS,
      ...(discard ? ['-discard', 'nokey'] : []), '-skip_frame', 'nokey', '-skip_loop_filter', 'all', '-threads', '1',
      '-i', INPUT_PATH, '-map', '0:V:0', '-an', '-sn', '-dn',
      '-vf', `${KEYFRAMES_FILTER},${SCALE_FILTER},format=rgb24,showinfo`, '-fps_mode', 'passthrough', '-f', 'rawvideo', 'pipe:1'];
    const failed = await withInput(item.path, this.stripTimeoutMs, async (input) => {
      if (!input) return LATER;
      for (const discard of [true, false]) {
        picker = new TilePicker(duration);
        const r = await run(ffmpeg, decode(discard), Math.max(1, deadline - Date.now()), input, keyframeReader(picker));
        if (passing(r)) return r.timedOut ? TIMED_OUT : LATER;
        if (picker.last) break;
      }
      return null;
    });
    if (failed) return failed;
    const strip = picker.finish();
    if (!strip) return NONE;
    const grid = composeGrid(strip);
    if (Date.now() >= deadline) return TIMED_OUT;
    const encode = ['-nostdin', '-v', 'error', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-s', `${grid.width}x${grid.height}`,
      '-i', 'pipe:0', '-frames:v', '1', '-pix_fmt', 'yuvj420p', '-q:v', '5', '-c:v', 'mjpeg', '-f', 'image2pipe', 'pipe:1'];
    const r = await run(ffmpeg, encode, deadline - Date.now(), null, { stdin: grid.pixels });
    if (r.timedOut) return TIMED_OUT;
    // Too large a picture (very tall tiles, much grain): none, rather than the same again.
    if (r.tooLarge) return NONE;
    // Our own picture that could not be encoded otherwise says nothing about the file.
    if (r.code !== 0 || r.stdout.length === 0) return LATER;
    const final = path.join(this.previewsDir, `${item.id}.jpg`);
    const tmp = path.join(this.previewsDir, `.${item.id}.tmp-${process.pid}.jpg`);
    try {
      await fsp.writeFile(tmp, r.stdout, { mode: 0o600 });
      await fsp.rename(tmp, final);
    } catch {
      await fsp.unlink(tmp).catch(() => {});
      return LATER;
    }
    return normalizeLayout(strip) || NONE;
  }
}

// Reads ffmpeg's keyframes for a TilePicker: the pixels come on its output, their time
// and size on its errors (the showinfo filter's line for each frame, numbered from 0),
// each in order; a frame is taken once both have come.
function keyframeReader(picker) {
  const SHOWINFO = /^\[Parsed_showinfo_\d+ @ [^\]]*\] ?(.*)$/;
  const FRAME = /^n:\s*(\d+)\s+pts:\s*\S+\s+pts_time:(\S+)\s.*?\bs:(\d+)x(\d+)\s/;
  const heads = [];
  let next = 0;
  let chunks = [];
  let size = 0;
  const drain = () => {
    while (heads.length) {
      const { t, width, height } = heads[0];
      const need = width * height * BYTES_PER_PIXEL;
      if (size < need) break;
      const all = chunks.length === 1 ? chunks[0] : Buffer.concat(chunks, size);
      const pixels = Buffer.from(all.subarray(0, need));
      const rest = all.subarray(need);
      chunks = rest.length ? [rest] : [];
      size = rest.length;
      heads.shift();
      picker.add(t, pixels, width, height);
    }
    return size <= STRIP_PENDING_MAX && heads.length < 1000;
  };
  return {
    onLine(line) {
      const m = SHOWINFO.exec(line);
      if (!m) return false;
      const f = FRAME.exec(m[1]);
      if (f && Number(f[1]) === next) {
        next += 1;
        heads.push({ t: Number(f[2]), width: Number(f[3]), height: Number(f[4]) });
        drain();
      }
      return true;
    },
    onData(chunk) {
      chunks.push(chunk);
      size += chunk.length;
      return drain();
    },
  };
}

module.exports = { MediaProbe, factsFromProbe, findTool, POSTER_WIDTH };
