'use strict';
// The audio and subtitles remembered per series (or per video outside one), and the
// hardware-decoding preference: what the service accepts, what it keeps across a
// restart, and how many choices it keeps.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { LibraryState, CHOICES_MAX } = require('../../resources/backend/lib/state');
const { isAudioChoice, isSubtitleChoice, isChoiceKey } = require('../../resources/backend/lib/choice-rules');
const { factsFromProbe } = require('../../resources/backend/lib/probe');
const { parseEpisode } = require('../../resources/backend/lib/series');
const { mediaId } = require('../../resources/backend/lib/library');
const { tempTree, startService, postJson, getJson, scanned } = require('./support/service');
const { FFMPEG, probed } = require('./support/media');
const { execFileSync } = require('node:child_process');

// Language tags of 35 characters (the longest a choice holds) and 36.
const TAG_35 = 'en-Latn-GB-x-abcdefgh-abcdefgh-abcd';
const TAG_36 = `${TAG_35}e`;

function libraryTree() {
  const root = tempTree();
  const home = path.join(root, 'home');
  fs.mkdirSync(path.join(home, 'Videos', 'Cosmos'), { recursive: true });
  for (const name of ['Cosmos/Cosmos S01E01.mkv', 'Cosmos/Cosmos S01E02.mkv', 'peli.mp4']) {
    fs.writeFileSync(path.join(home, 'Videos', name), 'x');
  }
  return { home, dataDir: path.join(root, 'data') };
}

test('choices are checked like the preferences, stored per series or video, and kept across a restart', async () => {
  const tree = libraryTree();
  let svc = await startService(tree);
  let peli;
  try {
    peli = (await scanned(svc.port)).items.find((i) => i.title === 'peli').id;
    const bad = [
      // [body, status]
      [{ audio: 'spa' }, 404],
      [{ key: 42, audio: 'spa' }, 404],
      [{ key: 'cosmos', audio: 'spa' }, 404],
      [{ key: 'series:otra', audio: 'spa' }, 404],
      [{ key: 'series:Cosmos', audio: 'spa' }, 404], // keys are folded, as the service gives them
      [{ key: 'video:nope', audio: 'spa' }, 404],
      [{ key: 'video:__proto__', audio: 'spa' }, 404],
      [{ key: `series:${'a'.repeat(300)}`, audio: 'spa' }, 404],
      [{ key: 'series:cosmos', audio: 'español' }, 400],
      [{ key: 'series:cosmos', subtitles: 'original' }, 400],
      [{ key: 'series:cosmos', subtitles: 7 }, 400],
      [{ key: 'series:cosmos', audio: 'spa', subtitles: null }, 400],
    ];
    for (const [body, status] of bad) {
      assert.equal((await postJson(svc.port, '/api/choices', body)).status, status, JSON.stringify(body));
    }
    assert.equal((await postJson(svc.port, '/api/prefs', { hwdec: 'yes' })).status, 400);
    let lib = await getJson(svc.port, '/api/library');
    assert.deepEqual([lib.choices, lib.prefs], [{}, { audio: 'original', subtitles: 'off' }], 'refused requests change nothing');

    const ok = await postJson(svc.port, '/api/choices', { key: 'series:cosmos', audio: 'spa', subtitles: 'eng' });
    assert.deepEqual([ok.status, ok.json], [200, { key: 'series:cosmos', audio: 'spa', subtitles: 'eng' }]);
    // A value left out keeps what was stored.
    const partial = await postJson(svc.port, '/api/choices', { key: 'series:cosmos', subtitles: 'off' });
    assert.deepEqual(partial.json, { key: 'series:cosmos', audio: 'spa', subtitles: 'off' });
    await postJson(svc.port, '/api/choices', { key: `video:${peli}`, subtitles: 'pt-BR' });
    assert.equal((await postJson(svc.port, '/api/prefs', { hwdec: false })).json.hwdec, false);
  } finally {
    await svc.stop();
  }

  svc = await startService(tree);
  try {
    const lib = await scanned(svc.port);
    assert.deepEqual(lib.choices, { 'series:cosmos': { audio: 'spa', subtitles: 'off' }, [`video:${peli}`]: { subtitles: 'pt-BR' } });
    assert.deepEqual(lib.prefs, { audio: 'original', subtitles: 'off', hwdec: false });
  } finally {
    await svc.stop();
  }
});

test('at most CHOICES_MAX choices are kept, those changed last; a stored file is cleaned on load', async () => {
  const dir = tempTree();
  const state = new LibraryState(dir);
  for (let i = 0; i < CHOICES_MAX + 10; i += 1) state.setChoice(`series:show ${i}`, { audio: 'en' });
  // Changing an old one makes it recent again.
  state.setChoice('series:show 10', { subtitles: 'es' });
  state.setChoice('series:show new', { audio: 'fr' });
  const keys = Object.keys(state.choices());
  assert.equal(keys.length, CHOICES_MAX);
  for (const gone of ['series:show 0', 'series:show 9', 'series:show 11']) assert.ok(!keys.includes(gone), gone);
  for (const kept of ['series:show 10', 'series:show 12', 'series:show new']) assert.ok(keys.includes(kept), kept);
  await state.flush();
  assert.deepEqual(new LibraryState(dir).choices(), state.choices());

  // Written by hand or by another version: too many, bad keys and bad values.
  const file = path.join(dir, 'state.json');
  const choices = {};
  for (let i = 0; i < CHOICES_MAX + 50; i += 1) choices[`video:v${i}`] = { audio: 'en', updatedAt: 1000 + i };
  Object.assign(choices, {
    'series:bad': { audio: 'ninguno', subtitles: 'original', updatedAt: 99999 },
    'series:half': { audio: 'no válido', subtitles: 'off', updatedAt: 99999 },
    'Series:Upper': { audio: 'en', updatedAt: 99999 },
    'series:x': 'en',
  });
  fs.writeFileSync(file, JSON.stringify({ version: 1, prefs: { hwdec: 'sí' }, choices }));
  const loaded = new LibraryState(dir);
  const got = loaded.choices();
  assert.equal(Object.keys(got).length, CHOICES_MAX);
  assert.deepEqual(got['series:half'], { subtitles: 'off' });
  for (const gone of ['series:bad', 'Series:Upper', 'series:x', 'video:v0', 'video:v50']) assert.ok(!(gone in got), gone);
  assert.ok('video:v51' in got && `video:v${CHOICES_MAX + 49}` in got);
  assert.deepEqual(loaded.data.prefs, { audio: 'original', subtitles: 'off' });
});

test('a track\'s language is offered only when a choice can hold it; a series key always fits a choice\'s key', () => {
  const tags = [
    // [tag in the file, language the library offers]
    ['es', 'es'], ['spa', 'spa'], ['pt-BR', 'pt-BR'], ['zh_Hant_TW', 'zh_Hant_TW'], ['EN-us', 'EN-us'],
    [TAG_35.slice(0, 34), TAG_35.slice(0, 34)], [TAG_35, TAG_35], [TAG_36, null], [`en${'-abcdefgh'.repeat(40)}`, null],
    ['und', null], ['UND', null], ['off', null], ['Off', null], ['auto', null], ['original', null],
    ['e', null], ['español', null], ['en-', null], ['en--us', null], ['en us', null], ['en-US\n', null],
    ['en-abcdefghi', null], ['<b>en</b>', null], ['', null], [42, null], [null, null],
  ];
  for (const [tag, want] of tags) {
    const facts = factsFromProbe(JSON.stringify({ streams: [
      { codec_type: 'audio', codec_name: 'aac', tags: { language: tag } },
      { codec_type: 'subtitle', codec_name: 'srt', tags: { language: tag } },
    ] }));
    assert.deepEqual([facts.audio[0].language, facts.subtitles[0].language], [want, want], JSON.stringify(tag));
    if (want !== null) assert.ok(isAudioChoice(want) && isSubtitleChoice(want), `${tag} is refused as a choice`);
  }

  const CJK = '\u{20000}'; // a letter written as two UTF-16 units
  const names = [
    // [name of the series, its key when it fits unchanged, or null]
    ['a'.repeat(192), 'a'.repeat(192)],
    ['a'.repeat(193), 'a'.repeat(193)],
    ['a'.repeat(194), null],
    [`${'Largo '.repeat(50)}fin`, null],
    ['Ñandú '.repeat(40), null], // accents folded, words kept
    [`${'a'.repeat(179)}${CJK.repeat(10)}`, null], // the cut falls inside a two-unit letter
    ['İstanbul Günlüğü '.repeat(15), null],
    ['Cosmos', 'cosmos'],
  ];
  const keys = new Set();
  for (const [name, want] of names) {
    const { key } = parseEpisode(`/v/${name}/S01E01.mkv`);
    assert.ok(isChoiceKey(`series:${key}`), `refused: series:${key}`);
    if (want !== null) assert.equal(key, want);
    assert.equal(parseEpisode(`/v/${name}.S01E02.mkv`).key, key, 'every episode of a series shares its key');
    keys.add(key);
  }
  assert.equal(keys.size, names.length, 'different series keep different keys');
  // Long names that differ only past the cut stay apart.
  const long = (end) => parseEpisode(`/v/${'b'.repeat(250)}${end} S01E01.mkv`).key;
  assert.notEqual(long('x'), long('y'));
});

test('the choice the page makes from what the library offers is accepted and given back', async (t) => {
  const root = tempTree();
  const home = path.join(root, 'home');
  const videos = path.join(home, 'Videos');
  const dataDir = path.join(root, 'data');
  fs.mkdirSync(videos, { recursive: true });
  // An episode of a series whose name is longer than a choice's key allows, with audio
  // tagged at and above the longest tag, and a subtitle file beside it.
  const name = `${'Una serie de nombre muy largo '.repeat(7)}fin`;
  assert.ok(name.length > 194);
  const file = path.join(videos, `${name} S01E01.mkv`);
  execFileSync(FFMPEG, ['-v', 'error', '-y',
    '-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=10:duration=1',
    '-f', 'lavfi', '-i', 'sine=duration=1', '-f', 'lavfi', '-i', 'sine=duration=1',
    '-map', '0', '-map', '1', '-map', '2', '-c:v', 'libx264', '-preset', 'ultrafast', '-c:a', 'aac',
    '-metadata:s:a:0', `language=${TAG_36}`, '-metadata:s:a:1', `language=${TAG_35}`, file]);
  fs.writeFileSync(path.join(videos, `${name} S01E01.pt-BR.srt`), '1\n00:00:00,000 --> 00:00:01,000\nOlá\n');
  // A video read by an older version, which kept a tag no choice may hold.
  const old = path.join(videos, 'Viejo.mkv');
  fs.writeFileSync(old, 'x');
  const st = fs.statSync(old);
  fs.mkdirSync(dataDir);
  fs.writeFileSync(path.join(dataDir, 'media-cache.json'), JSON.stringify({ version: 3, entries: { [mediaId(old)]: {
    size: st.size, mtimeMs: st.mtimeMs, poster: false,
    facts: { duration: 1, audio: [{ language: TAG_36 }], subtitles: [{ language: 'off' }], chapters: [], hasVideo: false },
  } } }));

  const svc = await startService({ home, dataDir });
  t.after(() => svc.stop());
  const items = (await probed(svc.port)).items;
  const episode = items.find((i) => i.series);
  const viejo = items.find((i) => i.title === 'Viejo');
  // As the page does: the key of the series (or of the video), with each language offered.
  const keyOf = (item) => (item.series ? `series:${item.series.key}` : `video:${item.id}`);
  for (const item of [episode, viejo]) {
    const offered = [...item.audio.map((a) => ['audio', a.language]), ...item.subtitles.map((a) => ['subtitles', a.language])];
    for (const [kind, language] of offered.filter(([, l]) => l !== null)) {
      const r = await postJson(svc.port, '/api/choices', { key: keyOf(item), [kind]: language });
      assert.equal(r.status, 200, `${keyOf(item)} ${kind} ${language}: ${r.json && r.json.error}`);
    }
  }
  assert.deepEqual(episode.audio.map((a) => a.language), [null, TAG_35]);
  assert.deepEqual(episode.subtitles.map((a) => a.language), ['pt-BR']);
  assert.deepEqual([viejo.audio[0].language, viejo.subtitles[0].language], [null, null]);
  assert.deepEqual((await getJson(svc.port, '/api/library')).choices, {
    [keyOf(episode)]: { audio: TAG_35, subtitles: 'pt-BR' },
  });
});
