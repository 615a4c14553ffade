'use strict';
// Golden songs: every style x length x track set (several seeds each), every value a user can set,
// the windows of the style rules and what old projects hold must make, note for note, the songs in
// tests/golden/corpus.json, with the signature, chord text and read-me of tests/golden/texts.json, in
// Node and in JavaScriptCore (the engine of the plug-in's web view), since every saved project is
// rebuilt from its seeds. New cases get their fingerprints from tests/golden/regenerate, which never
// changes one already held unless told to for a deliberate change of the songs.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const Engine = require('../../web/engine.js');
const QMPlugin = require('../../web/plugin-core.js');
const Golden = require('../golden/songs.js');

const root = path.join(__dirname, '..', '..');
const corpusFile = path.join(root, 'tests', 'golden', 'corpus.json');
const textsFile = path.join(root, 'tests', 'golden', 'texts.json');
const corpus = JSON.parse(fs.readFileSync(corpusFile, 'utf8'));
const texts = JSON.parse(fs.readFileSync(textsFile, 'utf8'));
const REGENERATE = 'After a deliberate change of the songs, run tests/golden/regenerate --rewrite and note it.';

function findJsc() {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const file = path.join(dir || '.', 'jsc');
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return file;
    } catch (e) {
      // not in this folder
    }
  }
  return null;
}

// Started before the Node check so that both engines work at once; the corpus is shared between
// JSC_PARTS shells, which run side by side.
const JSC_PARTS = 2;
function runJsc(jsc, part) {
  const files = ['web/values.js', 'web/engine.js', 'web/plugin-core.js', 'tests/golden/songs.js', 'tests/golden/jsc-check.js'];
  const args = [...files.map((f) => path.join(root, f)), '--', corpusFile, textsFile, String(part), String(JSC_PARTS)];
  return new Promise((resolve, reject) => {
    const child = spawn(jsc, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    child.on('error', reject);
    child.on('close', (code) => resolve({ code, out, err }));
  });
}

const jsc = findJsc();
const jscRun = jsc ? Promise.all(Array.from({ length: JSC_PARTS }, (_, part) => runJsc(jsc, part))) : null;

// Every case made once, for the fingerprints and for what the songs reach.
const made = Golden.cases(Engine).map((c) => ({ c, song: Golden.makeSong(Engine, QMPlugin, c) }));
const now = { songs: {}, texts: {} };
for (const { c, song } of made) {
  now.songs[c.name] = Golden.songPrint(Engine, QMPlugin, song);
  now.texts[c.name] = Golden.textPrint(Engine, song);
}

test('the corpus covers every style, length and track set with several seeds', () => {
  const names = Object.keys(corpus);
  for (const genre of Object.keys(Engine.GENRES)) {
    for (const structure of ['loop', 'short', 'full']) {
      for (const set of Object.keys(Golden.TRACK_SETS)) {
        assert.ok(names.filter((n) => n.startsWith([genre, structure, set].join('/') + '/')).length >= 3, genre + ' ' + structure + ' ' + set);
      }
    }
  }
  assert.ok(names.filter((n) => n.startsWith('set/')).length >= 10);
});

test('every golden song comes out the same in Node', () => {
  const diffs = Golden.differences(corpus, now.songs);
  assert.deepEqual(diffs, [], diffs.length + ' songs changed. ' + REGENERATE);
});

test('every golden song keeps its signature, chord text and read-me in Node', () => {
  const diffs = Golden.differences(texts, now.texts);
  assert.deepEqual(diffs, [], diffs.length + ' songs changed. ' + REGENERATE);
});

test('the recent-songs comparison gives every case its score and keeps the right candidate in Node', () => {
  assert.deepEqual(Golden.recentDifferences(Engine), []);
});

test('a single changed note, tempo or section changes the fingerprint', () => {
  const c = Golden.cases(Engine).find((x) => x.name === 'pop/full/producer/0');
  const want = Golden.fingerprint(Engine, QMPlugin, c);
  assert.equal(want, corpus[c.name]);
  const changed = [
    (s) => { s.parts[7].notes[5].v += 1; },
    (s) => { s.parts[4].notes.at(-1).t += 1; },
    (s) => { s.bpm += 0.01; },
    (s) => { s.sections[2].type = 'verse'; },
  ];
  const print = (song) => [Golden.hashText(QMPlugin.songJson(song, { keys: QMPlugin.keyMap(song, true), ui: null })), Golden.hashBytes(Engine.toMidi(song))];
  const base = print(Golden.makeSong(Engine, QMPlugin, c));
  for (const change of changed) {
    const song = Golden.makeSong(Engine, QMPlugin, c);
    change(song);
    const now = print(song);
    assert.ok(now[0] !== base[0] || now[1] !== base[1], String(change));
  }
});

test('every golden song comes out the same in JavaScriptCore (jsc)', async (t) => {
  if (!jscRun) {
    t.skip('jsc is not installed (Debian package libjavascriptcoregtk-4.0-bin; scripts/setup installs it)');
    return;
  }
  const runs = await jscRun;
  const totals = { 'golden songs': [0, 0], 'golden texts': [0, 0], 'recent songs': [0, 0] };
  let why = '';
  for (const { code, out, err } of runs) {
    assert.equal(code, 0, err);
    const lines = out.trim().split('\n');
    why += lines.slice(0, 20).join('\n') + '\n' + err;
    for (const line of lines.slice(0, 3)) {
      const m = /^(golden songs|golden texts|recent songs): (\d+) checked, (\d+) differ$/.exec(line);
      assert.ok(m, line);
      totals[m[1]][0] += Number(m[2]);
      totals[m[1]][1] += Number(m[3]);
    }
  }
  why += REGENERATE;
  assert.deepEqual(totals['golden songs'], [Object.keys(corpus).length, 0], why);
  assert.deepEqual(totals['golden texts'], [Object.keys(texts).length, 0], why);
  assert.deepEqual(totals['recent songs'], [Golden.recentCount(), 0], why);
});

// ----- what the corpus reaches -----

const opts = made.map(({ c }) => c.opts);
const STYLES = Object.keys(Engine.GENRES);
const steps = (from, to, by) => Array.from({ length: Math.round((to - from) / by) + 1 }, (_, i) => from + i * by);
const missing = (wanted, have) => wanted.filter((w) => !have.some((h) => Object.is(h, w)));

test('the corpus holds every value of every slider, key, vibe, mode and named progression', () => {
  const values = (field) => opts.map((o) => o[field]);
  // The screen's sliders give these exact numbers: value / 100, rounded to one or two decimals.
  assert.deepEqual(missing(steps(0, 100, 5).map((v) => v / 100), values('adventure')), [], 'Adventurous, 0 to 100 by 5');
  assert.deepEqual(missing(steps(25, 200, 5).map((v) => v / 100), values('gate')), [], 'Note length, 0.25 to 2 by 0.05');
  assert.deepEqual(missing(steps(0, 20, 1).map((v) => v / 10), values('humanize')), [], 'Humanize, 0 to 2 by 0.1');
  assert.deepEqual(missing([null, ...steps(50, 75, 1)], values('swing')), [], 'Swing: the style\'s own, 50 to 75');
  assert.deepEqual(missing(steps(0, 80, 5), values('strum')), [], 'Strum, 0 to 80 ms by 5');
  assert.deepEqual(missing(steps(0, 11, 1), values('key')), [], 'every key');
  assert.deepEqual(missing(['chill', 'dark', 'hype'], values('vibe')), [], 'every vibe');
  for (const genre of STYLES) {
    for (const mode of ['major', 'minor']) {
      for (const structure of ['short', 'full']) {
        assert.ok(opts.some((o) => o.genre === genre && o.mode === mode && o.structure === structure), genre + ' ' + mode + ' ' + structure);
      }
    }
  }
  for (const mode of ['major', 'minor']) {
    for (const choice of Engine.PROG_CHOICES[mode]) {
      const text = choice.r.join(',');
      for (const field of ['progVerse', 'progChorus']) {
        assert.ok(opts.some((o) => o.mode === mode && Array.isArray(o[field]) && o[field].join(',') === text), mode + ' ' + choice.id + ' ' + field);
      }
    }
    assert.ok(opts.some((o) => o.mode === mode && o.structure === 'loop' && o.progVerse), mode + ' loop chords by hand');
  }
  for (const shift of [-2, -1, 0, 1, 2]) {
    for (const kind of ['bass', 'chords', 'keys', 'pad', 'melody', 'counter', 'arp']) {
      assert.ok(opts.some((o) => o.octave && o.octave[kind] === shift), kind + ' octave ' + shift);
    }
  }
});

test('the corpus holds every tempo class the engine tells apart', () => {
  const has = (what, pass) => assert.ok(opts.some(pass), what);
  const arps = (o) => !o.trackSet || ['beat', 'producer'].includes(o.trackSet);
  has('R&B just below its half-time tempo', (o) => o.genre === 'rnb' && o.bpm < 95 && o.bpm > 94);
  has('R&B at its half-time tempo', (o) => o.genre === 'rnb' && o.bpm === 95);
  has('arpeggio at 100 BPM, not half time', (o) => arps(o) && o.genre === 'pop' && o.bpm === 100);
  has('arpeggio just below 100 BPM', (o) => arps(o) && o.genre === 'pop' && o.bpm > 99 && o.bpm < 100);
  has('half-time arpeggio at 135 BPM', (o) => arps(o) && o.genre === 'trap' && o.bpm === 135);
  has('half-time arpeggio just above 135 BPM', (o) => arps(o) && o.genre === 'trap' && o.bpm > 135 && o.bpm < 136);
  has('a full song at the slowest host tempo', (o) => o.structure === 'full' && o.bpm === 20);
  has('a full song at the fastest host tempo', (o) => o.structure === 'full' && o.bpm === 400);
  has('a fractional host tempo with strum', (o) => o.bpm % 1 !== 0 && o.strum > 0);
  has('a form laid out at another tempo', (o) => o.formBpm && o.formBpm !== o.bpm);
});

test('the corpus holds what old projects and stored songs hold', () => {
  const has = (what, pass) => assert.ok(opts.some(pass), what);
  const degrees = (o, field, mode, first) => o.mode === mode && Array.isArray(o[field]) && o[field][0] === first;
  has('a verse saved as scale degrees', (o) => Array.isArray(o.progVerse) && typeof o.progVerse[0] === 'number');
  has('a chorus saved as degrees starting on V in major', (o) => degrees(o, 'progChorus', 'major', 4));
  has('a chorus saved as degrees starting on bVII in minor', (o) => degrees(o, 'progChorus', 'minor', 6));
  has('a chorus saved as degrees starting on bIII in minor', (o) => degrees(o, 'progChorus', 'minor', 2));
  has('degrees outside 0..6', (o) => Array.isArray(o.progVerse) && o.progVerse.some((d) => typeof d === 'number' && (d < 0 || d > 6)));
  has('the tight feel of version 0.1', (o) => o.feel === 'tight' && o.humanize === 0 && o.swing === null);
  has('no title seed', (o) => o.seeds && o.seeds.title === undefined);
  has('chords picked by hand, usable and not', (o) => o.chordOverrides && Object.keys(o.chordOverrides).length > 5);
  const kindsOf = (o) => (o.trackSet ? Golden.TRACK_SETS[o.trackSet] : (o.tracks || Engine.DEFAULT_TRACKS).map((t) => t.role || t));
  has('keys without a bass part', (o) => kindsOf(o).includes('keys') && !kindsOf(o).includes('bass'));
  has('tonal parts without drums', (o) => !kindsOf(o).some((k) => Engine.ROLES[k].drum));
  has('drums beside a split drum part', (o) => kindsOf(o).includes('drums') && kindsOf(o).includes('kick'));
  has('drums beside percussion', (o) => kindsOf(o).includes('drums') && kindsOf(o).includes('perc'));
  has('two parts of one kind', (o) => new Set(kindsOf(o)).size < kindsOf(o).length);
  has('no track list', (o) => !o.trackSet && !o.tracks);
  has('more parts than MIDI channels', (o) => kindsOf(o).length > 16);
});

// Counts from the style rules: drum grids per kit and chord loops per palette.
const KICK_GRIDS = { trap: 8, boombap: 6, rnb: 5, pop: 6, house: 1, lofi: 5, rock: 6, country: 4, reggaeton: 1, afrobeats: 4 };
const HAT_GRIDS = { trap: 4, boombap: 3, rnb: 3, pop: 3, house: 3, lofi: 3, rock: 2, country: 2, reggaeton: 3, afrobeats: 3 };
const OWN_PALETTES = {
  'trap minor': 7, 'hiphop minor': 5, 'rnb major': 5, 'rnb minor': 5, 'rock major': 6, 'country major': 6, 'house minor': 6,
  'lofi major': 5, 'lofi minor': 4, 'reggaeton minor': 4, 'afrobeats major': 5, 'afrobeats minor': 4,
};
const GENERAL_PALETTE = 7;
const PUSH_TARGETS = { major: [0, 9, 5, 7, 2], minor: [0, 8, 5, 10, 3] };

test('the corpus reaches every window of every style rule', () => {
  const seen = new Map();
  const mark = (what, value) => { if (!seen.has(what)) seen.set(what, new Set()); seen.get(what).add(value); };
  const H = Engine._testHooks;
  for (const { c, song } of made) {
    const o = c.opts;
    const style = Engine.GENRES[o.genre];
    const token = (prefix) => song.sig.find((t) => t.startsWith(prefix + ':')).slice(prefix.length + 1);
    mark(o.genre + ' bass shape', token('bass'));
    mark(o.genre + ' chord rhythm', token('comp'));
    mark(o.genre + ' verse kick', token('kickV'));
    mark(o.genre + ' chorus kick', token('kickC'));
    mark(o.genre + ' verse hats', token('hat'));
    if (!o.progVerse) mark(o.genre + ' ' + song.mode + ' loops', token('loopV'));
    if (!o.progChorus && o.structure !== 'loop') mark(o.genre + ' ' + song.mode + ' loops', token('loopC'));
    if (o.structure !== 'loop') {
      const types = song.sections.map((s) => s.type);
      if (style.form === 'hiphop') {
        // The hook-first draw; trap's bias moves its window from below 0.3 to below 0.4.
        const u = H.rng(H.mulAdd32(o.seeds.song, 7, 1))();
        mark(o.genre + ' hook-first window', u < 0.3 ? 'below 0.3' : u < 0.4 ? '0.3 to 0.4' : 'from 0.4');
      }
      if (style.form === 'pop') {
        mark(o.genre + ' pop form', types[0] === 'chorus' ? 'first' : types.includes('post') ? 'post' : types.includes('pre') ? 'vpc' : 'vc');
      }
    }
    if (!o.chordOverrides) {
      song.barSyms.forEach((bar, i) => {
        if (bar.length === 2 && song.barSyms[i + 1]) mark(song.mode + ' push into', Engine.parseRoman(song.barSyms[i + 1][0].sym).root);
      });
    }
  }
  const expect = (what, count) => assert.ok((seen.get(what) || new Set()).size >= count, what + ': ' + [...(seen.get(what) || [])].join(' '));
  for (const genre of STYLES) {
    const style = Engine.GENRES[genre];
    expect(genre + ' bass shape', Engine.BASS_VARS[style.bass].length);
    expect(genre + ' chord rhythm', Engine.COMPS[style.comp].length);
    expect(genre + ' verse kick', KICK_GRIDS[style.drums]);
    expect(genre + ' chorus kick', KICK_GRIDS[style.drums]);
    expect(genre + ' verse hats', HAT_GRIDS[style.drums]);
    for (const mode of ['major', 'minor']) expect(genre + ' ' + mode + ' loops', OWN_PALETTES[genre + ' ' + mode] || GENERAL_PALETTE);
    if (style.form === 'hiphop') expect(genre + ' hook-first window', genre === 'trap' ? 3 : 2);
    if (style.form === 'pop') expect(genre + ' pop form', 4);
  }
  for (const mode of ['major', 'minor']) {
    assert.deepEqual(missing(PUSH_TARGETS[mode], [...(seen.get(mode + ' push into') || [])]), [], mode + ' pushes');
  }
});
