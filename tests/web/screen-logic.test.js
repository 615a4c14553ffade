'use strict';
// Plain-data rules of the plug-in screen: times, names, recent songs, host names, base64 and the
// cleaning of a saved project's settings and notes.
const test = require('node:test');
const assert = require('node:assert/strict');
const L = require('../../web/screen-logic.js');
const Engine = require('../../web/engine.js');

test('fmt cuts seconds and pads them', () => {
  for (const [s, text] of [[7, '0:07'], [185, '3:05'], [59.9, '0:59'], [125, '2:05'], [0, '0:00']]) assert.equal(L.fmt(s), text);
});

test('shortName drops brackets and the second names of bass, pad and arp', () => {
  const cases = [['Bass / 808', 'bass'], ['Melody (hook)', 'melody'], ['Snare & clap', 'snare & clap'],
    ['Hats & cymbals', 'hats & cymbals'], ['Keys (comping)', 'keys'], ['Pad / strings', 'pad'], ['Arp / pluck', 'arp'],
    ['Counter-melody', 'counter-melody'], ['Percussion', 'percussion']];
  for (const [name, short] of cases) assert.equal(L.shortName(name), short);
});

test('the recent list keeps arrays of texts only, and their keys read back', () => {
  const text = JSON.stringify([['key:3', 'title:A'], 5, 'x', ['key:7']]);
  const recent = L.loadRecent(text);
  assert.deepEqual(recent, [['key:3', 'title:A'], ['key:7']]);
  assert.deepEqual(L.recentKeys(recent), [3, 7]);
  assert.deepEqual(L.recentKeys([['key:-1'], ['key:x'], ['title:none'], ['key:']]), []);
  for (const bad of ['{', '{"a":1}', null, '"text"']) assert.deepEqual(L.loadRecent(bad), []);
  assert.equal(L.loadRecent(JSON.stringify(Array.from({ length: 12 }, () => ['key:1']))).length, 8);
});

test('host names choose the hook-up key', () => {
  const cases = [['Studio One', 'studioone', 'Studio One'], ['Unknown', '', 'Unknown'], ['Steinberg Nuendo 5', 'cubase', 'Steinberg Nuendo 5'],
    ['Ableton Live 11', 'ableton', 'Ableton Live 11'], ['FruityLoops', 'fl', 'FruityLoops'], ['GarageBand', 'logic', 'GarageBand'], ['Bitwig', '', 'Bitwig']];
  for (const [desc, key, shown] of cases) {
    assert.equal(L.hostKeyOf(desc), key);
    assert.equal(L.hostNameOf(key, desc), shown);
    assert.equal(L.hostNameOf(key, desc, true), shown, 'a host keeps its own name at the start of a sentence');
  }
  assert.equal(L.hostNameOf('', 'energyXT', true), 'energyXT');
  assert.equal(L.hostNameOf('', ''), 'your music program');
  assert.equal(L.hostNameOf('', '', true), 'Your music program');
});

test('b64 of a file larger than one chunk equals a whole-file encoding', () => {
  const bytes = new Uint8Array(100000);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7919) & 255;
  const text = L.b64(bytes);
  assert.equal(text, Buffer.from(bytes).toString('base64'));
  assert.deepEqual(L.bytesFromB64(text), bytes);
  assert.equal(L.bytesFromB64('!!not base64').length, 0);
});

test('slider words', () => {
  assert.deepEqual([0, 0.5, 1, 1.5].map(L.humanWord), ['Tight', 'Tighter', 'Normal', 'Looser']);
  assert.deepEqual([49, 50, 75].map(L.swingWord), ['Style default', '50%', '75%']);
  assert.deepEqual([0, 35].map(L.strumWord), ['Off', '35 ms']);
  assert.deepEqual([20, 40, 60, 80, 100].map(L.advWord), ['Safe', 'Steady', 'Balanced', 'Bold', 'Wild']);
  assert.equal(L.octaveWords(-2), '2 octaves lower');
  assert.equal(L.octaveWords(1), '1 octave higher');
  assert.equal(L.posToMultiplier(L.multiplierToPos(4)), 4);
});

test('saved edit notes: checked entries only, clamped, at most 20,000', () => {
  assert.deepEqual(L.cleanEditNotes([['1', 480, 60, 100], [-5, 3, 130, 0], [0, 1e9, 60.4, 300], [1, 2, 3]]), [
    { t: 0, d: 10, n: 127, v: 1 }, { t: 0, d: 1966080, n: 60, v: 127 },
  ]);
  const many = Array.from({ length: 25000 }, (_, i) => [i, 120, 60, 90]);
  assert.equal(L.cleanEditNotes(many).length, 20000);
});

function restored(saved) {
  const fresh = { genre: 'trap', key: 9, keyAuto: true, mode: 'minor', vibe: 'dark', structure: 'short', adventure: 0.5,
    feel: 'human', seeds: { song: 1, chords: 2, drums: 3, bass: 4, melody: 5 } };
  return L.restoreSettings(JSON.parse(JSON.stringify(fresh)), saved, fresh);
}

test("a saved title is held to the longest title the song engine makes", () => {
  // The title words (adjectives and nouns, twenty each): the longest adjectives, Midnight and Electric,
  // have 8 letters and the longest noun, Frequency, 9, so no made title is longer than 8 + 1 + 9.
  const LONGEST = 18;
  assert.equal(L.TITLE_CHARS, LONGEST);
  const huge = 'Sunset Boulevard '.repeat(900000); // 15.3 M characters, as a crafted project may hold
  const cases = [
    ['Neon River', 'Neon River'], ['Midnight Frequency', 'Midnight Frequency'], ['Electric Frequency!', 'Electric Frequency'],
    [huge, 'Sunset Boulevard S'], ['🥁'.repeat(30), '🥁'.repeat(LONGEST)], ['x'.repeat(17) + '🥁🥁', 'x'.repeat(17) + '🥁'],
    ['', null], [42, null], [null, null], [undefined, null], [['Neon River'], null], [{ title: 'x' }, null],
  ];
  for (const [saved, held] of cases) assert.equal(L.savedTitle(saved), held, String(saved).slice(0, 40));
  // Every title the engine can make comes back whole.
  for (const adjective of Engine.ADJ) {
    for (const noun of Engine.NOUN) assert.equal(L.savedTitle(adjective + ' ' + noun), adjective + ' ' + noun);
  }
});

test('restored settings are clamped as saved projects require', () => {
  const cases = [
    [{ key: 13 }, 'key', 11], [{ key: 'x' }, 'key', 0], [{ genre: 'constructor' }, 'genre', 'trap'],
    [{ swing: 90 }, 'swing', 75], [{ swing: null }, 'swing', null], [{ strum: 100.4 }, 'strum', 80], [{ gate: 3 }, 'gate', 2],
    [{ feel: 'tight' }, 'humanize', 0], [{ humanize: 'x' }, 'humanize', 1], [{ formBpm: '120' }, 'formBpm', null],
    [{ formBpm: 120 }, 'formBpm', 120], [{ mode: 'lydian' }, 'mode', 'minor'], [{ structure: 'epic' }, 'structure', 'short'],
    [{ keyAuto: 'yes' }, 'keyAuto', true], [{ keyAuto: false }, 'keyAuto', false],
  ];
  for (const [saved, field, want] of cases) assert.deepEqual(restored(saved)[field], want, JSON.stringify(saved));
  const overrides = restored({ chordOverrides: { '4.1': 'IV', '4.12': 'IV', x: 'IV', 3: 7, 2: 'Q' } }).chordOverrides;
  assert.deepEqual(overrides, { '4.1': 'IV' });
  const octave = restored({ octave: { melody: 5, constructor: 1, bass: 'x', chords: -1.4 } }).octave;
  assert.deepEqual(octave, { melody: 2, chords: -1 });
  assert.ok(!Object.prototype.hasOwnProperty.call(octave, 'constructor'));
  assert.equal(restored({ progVerse: ['i', 'zz'] }).progVerse, null);
  assert.deepEqual(restored({ progVerse: ['i', 'iv'] }).progVerse, ['i', 'iv']);
  assert.deepEqual(restored({ seeds: { song: 7, chords: 'x', __proto__: { drums: 1 } } }).seeds, { song: 7, chords: 2, drums: 3, bass: 4, melody: 5 });
  // Every unsigned 32-bit seed comes back as saved (a pinned derived seed may use the whole range).
  const wide = { song: 0, chords: 2147483647, drums: 2147483648, bass: 4294967295, melody: 5, title: 3000000000,
    arp: 4294967295, counter: 2147483648, perc: 4000000000 };
  assert.deepEqual(restored({ seeds: wide }).seeds, wide);
  assert.deepEqual(restored({ seeds: { song: 4294967296, chords: -1, drums: 1.5, arp: 4294967296, counter: -3 } }).seeds,
    { song: 1, chords: 2, drums: 3, bass: 4, melody: 5 });
});

test('the note editor opens on whole octaves around the notes', () => {
  const range = (ns) => { const r = L.rollRange(ns.map((n) => ({ n }))); return [r.lo, r.hi]; };
  assert.deepEqual(range([]), [48, 95]);
  assert.equal(L.rollRange([]).centre, 66);
  assert.deepEqual(range([60, 64]), [48, 83]);
  assert.deepEqual(range([0, 2]), [0, 35]);
  assert.deepEqual(range([125, 127]), [84, 127]);
  const big = Array.from({ length: 200000 }, (_, i) => ({ n: 30 + (i % 40) }));
  assert.deepEqual(range(big.map((x) => x.n)), [12, 83]);
});

test('note info and the e-mail rule', () => {
  assert.equal(L.noteInfo({ t: 470, d: 180, n: 60, v: 90 }), 'C4 · bar 1, beat 1.5 · 1.5 steps');
  assert.equal(L.noteInfo({ t: 1920 + 480, d: 240, n: 69, v: 90 }), 'A4 · bar 2, beat 2 · 2 steps');
  for (const [email, ok] of [['a@b.cd', true], ['a b@c.de', false], ['a@b@c.de', false], ['a@bcd', false], ['a@b.c', false], ['a@b.c.de', true]]) {
    assert.equal(L.emailOk(email), ok, email);
  }
});
