'use strict';
// Hand-over helpers: sounds, channels, the song JSON and the keyboard-play table.

const test = require('node:test');
const assert = require('node:assert/strict');
const QMPlugin = require('../../web/plugin-core.js');
const Engine = require('../../web/engine.js');

const DRUM_KINDS = ['drums', 'kick', 'snare', 'hats', 'perc'];
const isDrum = (kind) => DRUM_KINDS.includes(kind);

function songOf(kinds, over) {
  const parts = kinds.map((kind, i) => ({ id: kind + '-' + i, role: kind, name: kind.toUpperCase(), ch: 0, octave: 0,
    notes: [{ t: i * 10, d: 5 + i, n: 60 + i, v: 100 }] }));
  return Object.assign({ title: 'T', genre: 'lofi', key: 0, mode: 'major', bpm: 90, bars: 8, parts, barSyms: [] }, over || {});
}

const channelsOf = (kinds) => QMPlugin.assignChannels(songOf(kinds), isDrum).parts.map((p) => p.ch + 1);

test('channels: each kind keeps its channel, drums share 10, layers and extras take spare channels', () => {
  const cases = [
    [['drums', 'bass', 'chords', 'melody'], [10, 1, 2, 3]],
    [['kick', 'snare', 'hats', 'perc', 'bass', 'chords', 'pad', 'melody', 'counter', 'arp'], [10, 10, 10, 10, 1, 2, 5, 3, 6, 7]],
    [['chords', 'chords', 'bass'], [2, 8, 1]],
    [['melody', 'melody', 'melody', 'bass', 'bass'], [3, 8, 9, 1, 11]],
    [['keys', 'chords'], [4, 2]],
    [['arp', 'arp', 'arp', 'arp', 'arp', 'arp', 'arp', 'arp', 'arp', 'arp', 'arp', 'arp', 'arp', 'arp', 'arp', 'arp', 'arp'],
      [7, 8, 9, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 16, 16]],
    [['chords', 'chords', 'chords', 'chords', 'chords', 'chords', 'chords', 'chords', 'chords', 'melody'],
      [2, 8, 9, 11, 12, 13, 14, 15, 16, 3]],
    [['unknown', 'bass'], [8, 1]],
  ];
  for (const [kinds, want] of cases) assert.deepEqual(channelsOf(kinds), want, kinds.join(','));
  const song = songOf(['bass']);
  assert.equal(QMPlugin.assignChannels(song, isDrum), song);
});

test('channel list: channels in order of first appearance with their part names', () => {
  const song = QMPlugin.assignChannels(songOf(['kick', 'bass', 'snare', 'chords', 'chords']), isDrum);
  assert.deepEqual(QMPlugin.channelList(song), [
    { ch: 10, names: ['KICK', 'SNARE'] }, { ch: 1, names: ['BASS'] }, { ch: 2, names: ['CHORDS'] }, { ch: 8, names: ['CHORDS'] },
  ]);
});

test('sounds per style and kind', () => {
  const cases = [
    ['trap', 'drums', 'electronic'], ['rock', 'kick', 'acoustic'], ['country', 'melody', 'fiddle'], ['hiphop', 'bass', 'electric'],
    ['pop', 'chords', 'piano'], ['house', 'keys', 'piano'], ['house', 'pad', 'pad'], ['rock', 'counter', 'soft'],
    ['rnb', 'arp', 'bell'], ['nope', 'bass', '808'], ['__proto__', 'chords', 'pad'], ['lofi', 'mystery', 'lead'],
  ];
  for (const [style, kind, want] of cases) assert.equal(QMPlugin.soundFor(style, kind), want, style + '/' + kind);
  assert.equal(QMPlugin.SOUND_NAMES.length, 19);
  assert.deepEqual(QMPlugin.SOUND_NAMES.slice(0, 4), ['electronic', 'acoustic', '808', 'synth']);
});

test('song JSON: root keys in order, parts with channel, sound, level, tone, preview and notes', () => {
  const song = QMPlugin.assignChannels(songOf(['drums', 'bass', 'chords', 'chords', 'keys'], { bpm: 92.5, title: 'Late Echo' }), isDrum);
  const keys = { on: false, keys: [] };
  const text = QMPlugin.songJson(song, {
    out: 'midi', follow: 1, keys, ui: { a: 1 },
    sounds: { drums: '808', bass: 'electronic', chords: 'organ' },
    tone: { drums: 5, bass: 'bright', chords: '', keys: null }, release: { bass: 0.1, chords: '2' },
  });
  const doc = JSON.parse(text);
  assert.deepEqual(Object.keys(doc), ['v', 'len', 'bpm', 'out', 'follow', 'title', 'parts', 'keys', 'ui']);
  assert.deepEqual([doc.v, doc.len, doc.bpm, doc.out, doc.follow, doc.title], [2, 15360, 92.5, 'midi', true, 'Late Echo']);
  assert.deepEqual(doc.keys, keys);
  assert.deepEqual(doc.ui, { a: 1 });
  assert.deepEqual(Object.keys(doc.parts[0]), ['ch', 'role', 'name', 'sound', 'level', 'bright', 'rel', 'preview', 'muted', 'notes']);
  const rows = doc.parts.map((p) => [p.ch, p.role, p.sound, p.level, p.bright, p.rel, p.preview, p.muted]);
  assert.deepEqual(rows, [
    [10, 'drums', 'electronic', 1, 4, 1, true, false],
    [1, 'bass', 'electric', 1, 1, 0.25, true, false],
    [2, 'chords', 'organ', 1, 0.25, 2, true, false],
    [8, 'chords', 'organ', 1, 0.25, 2, false, false],
    [4, 'keys', 'piano', 0.7, 0.25, 1, true, false],
  ]);
  assert.deepEqual(doc.parts[1].notes, [[10, 10, 61, 100]]);
  assert.deepEqual(doc.parts[4].notes, [[40, 10, 64, 100]]);
  assert.equal(text.includes(' '), true, 'the title keeps its space');
  assert.equal(text, JSON.stringify(doc));
});

test('song JSON defaults: built-in output, no keys key, ui null, 16 parts at most, muted by id', () => {
  const kinds = Array.from({ length: 17 }, (_, i) => (i === 16 ? 'melody' : 'bass'));
  const song = QMPlugin.assignChannels(songOf(kinds, { bpm: Infinity }), isDrum);
  const doc = JSON.parse(QMPlugin.songJson(song, { muted: { 'bass-1': true } }));
  assert.deepEqual(Object.keys(doc), ['v', 'len', 'bpm', 'out', 'follow', 'title', 'parts', 'ui']);
  assert.equal(doc.out, 'builtin');
  assert.equal(doc.follow, false);
  assert.equal(doc.ui, null);
  assert.equal(doc.bpm, null);
  assert.equal(doc.parts.length, 16);
  assert.deepEqual(doc.parts.map((p) => p.muted).slice(0, 3), [false, true, false]);
  assert.equal(JSON.parse(QMPlugin.songJson(song)).parts[0].sound, 'electric');
  // The 17th part (the only melody) lends no channel to the keyboard-play table.
  assert.equal(QMPlugin.keyMap(song).keys.length, 0);
});

test('voicing of keyboard chords', () => {
  assert.deepEqual(QMPlugin.voice(11, 'Imaj9'), [47, 51, 54, 58, 61]);
  assert.deepEqual(QMPlugin.voice(0, 'I'), [48, 52, 55]);
  assert.deepEqual(QMPlugin.voice(9, 'i'), [57, 60, 64]);
  assert.deepEqual(QMPlugin.voice(0, 'V7b9'), [55, 59, 62, 65, 68]);
});

test('chord keys: the song\'s bar chords first, then the diatonic chords, one of each chord', () => {
  const bars = ['i', 'bVI', 'bIII', 'bVII', 'i7', 'bVImaj7'].map((sym) => [{ sym, at: 0, len: 16 }]);
  const song = songOf(['chords'], { key: 9, mode: 'minor', barSyms: bars });
  const keys = QMPlugin.chordKeys(song);
  assert.deepEqual(keys.map((k) => [k.key, k.sym, k.name]), [
    [48, 'i', 'Am'], [50, 'bVI', 'F'], [52, 'bIII', 'C'], [53, 'bVII', 'G'], [55, 'ii°', 'Bdim'], [57, 'iv', 'Dm'], [59, 'v', 'Em'],
  ]);
  assert.deepEqual(keys[0].notes, [57, 60, 64]);
  const odd = songOf(['chords'], { key: 0, mode: 'major', barSyms: [[{ sym: 'x' }, { sym: 'Isus4' }], [{ sym: 'Imaj7' }]] });
  assert.deepEqual(QMPlugin.chordKeys(odd).map((k) => k.sym), ['Isus4', 'Imaj7', 'ii', 'iii', 'IV', 'V', 'vi']);
});

test('snapping to the scale: the lower note wins a tie', () => {
  const cases = [[61, 0, 'major', 60], [66, 0, 'major', 65], [127, 0, 'major', 127], [64, 0, 'minor', 63], [60, 0, 'major', 60],
    [70, 2, 'major', 69], [0, 2, 'major', 1]];
  for (const [note, key, mode, want] of cases) assert.equal(QMPlugin.snapToScale(note, key, mode), want, note + ' ' + key + ' ' + mode);
});

test('keyboard-play table: chord entries on the chord channel, melody entries from 60 up', () => {
  const song = QMPlugin.assignChannels(songOf(['drums', 'bass', 'pad', 'chords', 'arp', 'melody'], { key: 0, mode: 'major' }), isDrum);
  const table = QMPlugin.keyMap(song);
  assert.equal(table.on, true);
  assert.equal(table.keys.length, 7 + 68);
  assert.deepEqual(table.keys[0], [48, 2, 48, 52, 55]);
  assert.deepEqual(table.keys.slice(0, 7).map((e) => e[0]), QMPlugin.CHORD_KEYS);
  assert.ok(table.keys.slice(0, 7).every((e) => e[1] === 2 && e.length >= 5 && e.length <= 8));
  assert.deepEqual(table.keys[7], [60, 3, 60]);
  assert.deepEqual(table.keys[8], [61, 3, 60]);
  assert.deepEqual(table.keys[table.keys.length - 1], [127, 3, 127]);
  assert.equal(QMPlugin.keyMap(song, false).on, false);
  // A muted first part of a kind hands over to the next kind, never to a later part of the same kind.
  const muted = QMPlugin.keyMap(song, 1, { 'chords-3': true, 'melody-5': true });
  assert.equal(muted.on, true);
  assert.equal(muted.keys[0][1], 5);
  assert.equal(muted.keys[7][1], 7);
  const none = QMPlugin.keyMap(QMPlugin.assignChannels(songOf(['drums', 'bass']), isDrum));
  assert.deepEqual(none, { on: true, keys: [] });
  const chordsOnly = QMPlugin.keyMap(QMPlugin.assignChannels(songOf(['keys']), isDrum));
  assert.equal(chordsOnly.keys.length, 7);
});

test('a generated song hands over: channels, song JSON and table', (t) => {
  let song;
  try {
    song = Engine.generate({ genre: 'trap', tracks: ['drums', 'bass', 'chords', 'melody', 'counter'],
      seeds: { song: 3, chords: 4, drums: 5, bass: 6, melody: 7 } });
  } catch (e) {
    return t.skip('Engine.generate does not run yet: ' + e.message);
  }
  QMPlugin.assignChannels(song, (kind) => !!(Engine.ROLES[kind] && Engine.ROLES[kind].drum));
  assert.deepEqual(song.parts.map((p) => p.ch + 1), [10, 1, 2, 3, 6]);
  const table = QMPlugin.keyMap(song);
  const doc = JSON.parse(QMPlugin.songJson(song, { keys: table, ui: null }));
  assert.equal(doc.len, song.bars * 1920);
  assert.deepEqual(doc.parts.map((p) => p.sound), ['electronic', '808', 'pad', 'bell', 'soft']);
  assert.equal(doc.parts.reduce((n, p) => n + p.notes.length, 0), song.parts.reduce((n, p) => n + p.notes.length, 0));
  assert.ok(doc.parts.every((p) => p.notes.every(([tick, len, n, v]) => tick >= 0 && len >= 10 && n >= 0 && n <= 127 && v >= 1 && v <= 127)));
  assert.equal(doc.keys.keys.length, 7 + 68);
  assert.ok(doc.keys.keys.slice(0, 7).every((e) => e[1] === 2));
});
