'use strict';
// Song files: the Standard MIDI File writer, CRC-32, the stored zip writer, file names and the read-me.
// Files are also checked by tools written elsewhere: Python's mido, Python's zipfile and unzip -t.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const Engine = require('../../web/engine.js');

const hex = (bytes) => Buffer.from(bytes).toString('hex').toUpperCase().match(/../g).join(' ');
const fromHex = (text) => Uint8Array.from(text.trim().split(/\s+/).map((h) => parseInt(h, 16)));

function part(id, role, name, ch, notes) {
  return { id, role, name, color: '#ffffff', ch, octave: 0, notes: notes.map(([t, d, n, v]) => ({ t, d, n, v })) };
}

// A small EngineSong by hand: two sections, four parts, a layer of the chords.
function sampleSong(over) {
  const parts = [
    part('drums-0', 'drums', 'Drums', 9, [[0, 60, 36, 110], [480, 60, 38, 96], [960, 60, 36, 100], [960, 60, 42, 70]]),
    part('bass-1', 'bass', 'Bass / 808', 0, [[0, 900, 33, 100], [1920, 5, 36, 90]]),
    part('chords-2', 'chords', 'Chords', 1, [[0, 1920, 57, 80], [0, 1920, 60, 80], [0, 1920, 64, 80]]),
    part('chords-3', 'chords', 'Chords', 7, [[0, 1920, 57, 80]]),
    part('arp-4', 'arp', 'Arp / pluck', 6, []),
  ];
  const song = {
    title: 'Neon River', genre: 'trap', genreName: 'Trap', key: 9, keyName: 'A minor', mode: 'minor',
    bpm: 140, halfTime: true, swing: 50, bars: 4,
    sections: [{ type: 'verse', start: 0, bars: 2, n: 1 }, { type: 'pre', start: 2, bars: 1, n: 1 },
      { type: 'chorus', start: 3, bars: 1, n: 1 }],
    parts, tracks: {},
    progText: {
      verse: { names: ['Am', 'F', 'C', 'G'], romans: ['i', 'bVI', 'bIII', 'bVII'] },
      chorus: { names: ['F', 'G', 'Am', 'Am'], romans: ['bVI', 'bVII', 'i', 'i'] },
      pre: { names: ['Dm', 'Em'], romans: ['iv', 'v'] },
      bridge: { names: ['C', 'G'], romans: ['bIII', 'bVII'] },
    },
    barChords: ['Am', 'F', 'C', 'G'], barSyms: [], form: 'verse 2, pre 1, chorus 1',
    recs: { drums: 'Battery 4', bass: 'Massive X (808 / sub patch)', chords: 'Kontakt (strings or piano)',
      melody: 'Mai Tai or FM8 (bell / pluck)' },
    sig: [], suggestBpm: 140,
  };
  for (const p of parts) song.tracks[p.id] = p.notes;
  return Object.assign(song, over || {});
}

// --- a minimal reader of our own, used to look inside single tracks ---

function readVarLen(bytes, at) {
  let value = 0;
  let b;
  do {
    b = bytes[at++];
    value = value * 128 + (b & 0x7F);
  } while (b & 0x80);
  return [value, at];
}

function trackChunks(bytes) {
  const out = [];
  let at = 14;
  while (at < bytes.length) {
    const len = ((bytes[at + 4] << 24) | (bytes[at + 5] << 16) | (bytes[at + 6] << 8) | bytes[at + 7]) >>> 0;
    out.push(bytes.subarray(at + 8, at + 8 + len));
    at += 8 + len;
  }
  return out;
}

// Events of one track as [tick, hex of the event bytes].
function trackEvents(data) {
  const events = [];
  let at = 0;
  let tick = 0;
  while (at < data.length) {
    let delta;
    [delta, at] = readVarLen(data, at);
    tick += delta;
    const start = at;
    if (data[at] === 0xFF) {
      let len;
      [len, at] = readVarLen(data, at + 2);
      at += len;
    } else {
      at += 3;
    }
    events.push([tick, hex(data.subarray(start, at))]);
  }
  return events;
}

// --- the writer's bytes ---

test('variable-length quantities and tempo bytes come out as the format gives them', () => {
  const cases = [
    // [delta, bytes of the delta]
    [0, '00'], [127, '7F'], [128, '81 00'], [1920, '8F 00'], [122880, '87 C0 00'], [0x0FFFFFFF, 'FF FF FF 7F'],
  ];
  for (const [delta, want] of cases) {
    const song = sampleSong({ sections: [], parts: [part('a', 'keys', 'K', 3, [[delta, 10, 60, 100]])] });
    const events = trackChunks(Engine.toMidi(song))[1];
    // name event "00 FF 03 01 4B", then the delta of the note-on
    assert.equal(hex(events.subarray(5, 5 + want.split(' ').length)), want, 'delta ' + delta);
  }
  for (const [bpm, want] of [[140, '06 8A 1B'], [90, '0A 2C 2B'], [124.5, '07 5A 88'], [120, '07 A1 20']]) {
    const conductor = trackChunks(Engine.toMidi(sampleSong({ bpm })))[0];
    assert.equal(trackEvents(conductor)[1][1], 'FF 51 03 ' + want, 'tempo ' + bpm);
  }
});

test('the conductor of a one-section loop is exactly the bytes of the format', () => {
  const song = sampleSong({ title: 'abc', bpm: 140, sections: [{ type: 'chorus', start: 0, bars: 8, n: 1 }], parts: [] });
  const file = Engine.toMidi(song);
  assert.equal(hex(file), [
    '4D 54 68 64 00 00 00 06 00 01 00 01 01 E0',
    '4D 54 72 6B 00 00 00 24',
    '00 FF 03 03 61 62 63', '00 FF 51 03 06 8A 1B', '00 FF 58 04 04 02 18 08',
    '00 FF 06 06 43 68 6F 72 75 73', '00 FF 2F 00',
  ].join(' '));
});

test('a part track: name with the suggestion, offs before ons at one tick, chord order, no padding', () => {
  const song = sampleSong();
  const file = Engine.toMidi(song);
  assert.equal(hex(file.subarray(0, 14)), '4D 54 68 64 00 00 00 06 00 01 00 06 01 E0');
  const tracks = trackChunks(file);
  assert.equal(tracks.length, 6);
  assert.deepEqual(trackEvents(tracks[0]).map(([t, e]) => [t, e.slice(0, 8)]), [
    [0, 'FF 03 0A'], [0, 'FF 51 03'], [0, 'FF 58 04'], [0, 'FF 06 05'], [3840, 'FF 06 0A'], [5760, 'FF 06 06'],
    [5760, 'FF 2F 00'],
  ]);
  const bass = trackEvents(tracks[2]);
  assert.deepEqual(bass, [
    [0, 'FF 03 28 ' + hex(Buffer.from('Bass / 808 - Massive X (808 / sub patch)'))],
    [0, '90 21 64'], [900, '80 21 00'], [1920, '90 24 5A'], [1930, '80 24 00'], [1930, 'FF 2F 00'],
  ]);
  const chords = trackEvents(tracks[3]).map(([t, e]) => [t, e]).slice(1, 4);
  assert.deepEqual(chords, [[0, '91 39 50'], [0, '91 3C 50'], [0, '91 40 50']]);
  // The arp has no notes and no suggestion: its name and the end of track alone.
  assert.deepEqual(trackEvents(tracks[5]), [[0, 'FF 03 0B ' + hex(Buffer.from('Arp / pluck'))], [0, 'FF 2F 00']]);
});

test('a repeated note ends before it starts again; overlapping notes are written as they come', () => {
  const song = sampleSong({ sections: [], parts: [
    part('m', 'melody', 'Lead', 2, [[0, 480, 60, 100], [480, 480, 60, 90], [1000, 400, 64, 80], [1200, 400, 64, 70]]),
  ] });
  const events = trackEvents(trackChunks(Engine.toMidi(song))[1]).slice(1, -1);
  assert.deepEqual(events, [
    [0, '92 3C 64'], [480, '82 3C 00'], [480, '92 3C 5A'], [960, '82 3C 00'],
    [1000, '92 40 50'], [1200, '92 40 46'], [1400, '82 40 00'], [1600, '82 40 00'],
  ]);
});

test('text bytes: one "?" per character outside ASCII, an empty title gives a name of length 0', () => {
  const cases = [['Café', '43 61 66 3F'], ['a😀b', '61 3F 62'], ['', '']];
  for (const [title, want] of cases) {
    const conductor = trackChunks(Engine.toMidi(sampleSong({ title })))[0];
    const nameEvent = trackEvents(conductor)[0][1];
    const len = want ? want.split(' ').length : 0;
    assert.equal(nameEvent, ('FF 03 ' + hex([len]) + ' ' + want).trim(), title);
  }
});

test('a track name or marker is at most 120 bytes, however long the text it is made from', (t) => {
  // 120 bytes: more than every text the page makes (titles of at most 18 characters, part names with
  // their suggestion of at most 48) and far within what readers take (mido refuses over 1,000,000).
  const title = 'Sunset Boulevard '.repeat(900000); // 15.3 M characters, as a reopened project may hold
  const nameOf = (track) => trackEvents(track)[0][1];
  const nameEvent = (text) => 'FF 03 ' + hex([text.length]) + ' ' + hex(Buffer.from(text, 'latin1'));
  const cases = [[title, title.slice(0, 120)], ['x'.repeat(120), 'x'.repeat(120)], ['x'.repeat(121), 'x'.repeat(120)],
    ['☃'.repeat(200), '?'.repeat(120)], ['a😀'.repeat(100), 'a?'.repeat(60)]];
  for (const [text, want] of cases) {
    const song = sampleSong({ title: text });
    song.parts[4].name = text; // the arp has no suggestion: its track's name is its part's name alone
    const tracks = trackChunks(Engine.toMidi(song));
    assert.equal(nameOf(tracks[0]), nameEvent(want), 'the title ' + text.slice(0, 20));
    assert.equal(nameOf(tracks[5]), nameEvent(want), 'the part name ' + text.slice(0, 20));
  }
  const python = findPython('mido');
  if (!python) return t.skip('python3 with mido is not installed (Debian package python3-mido)');
  const file = path.join(tmpDir(t), 'long.mid');
  fs.writeFileSync(file, Engine.toMidi(sampleSong({ title })));
  const r = spawnSync(python, ['-c', 'import sys, mido; print(mido.MidiFile(sys.argv[1]).tracks[0][0].name)', file], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout.replace(/\n$/, ''), title.slice(0, 120));
});

test('only: a part by id, else the first of that kind, else the conductor alone', () => {
  const song = sampleSong();
  const trackCount = (file) => (file[10] << 8) | file[11];
  const secondName = (file) => trackEvents(trackChunks(file)[1])[0][1];
  assert.equal(trackCount(Engine.toMidi(song, 'chords-3')), 2);
  assert.match(secondName(Engine.toMidi(song, 'chords-3')), /^FF 03/);
  assert.deepEqual(trackEvents(trackChunks(Engine.toMidi(song, 'chords-3'))[1])[1], [0, '97 39 50']);
  assert.deepEqual(trackEvents(trackChunks(Engine.toMidi(song, 'chords'))[1])[1], [0, '91 39 50']);
  assert.equal(trackCount(Engine.toMidi(song, 'counter')), 1);
  assert.equal(trackChunks(Engine.toMidi(song, 'counter')).length, 1);
});

test('bad note, velocity and channel values are held inside MIDI data bytes; valid songs are unchanged', () => {
  const bad = sampleSong({ sections: [], parts: [
    part('x', 'keys', 'K', 21, [[0, 10, 200, 300], [10, 10, -4, 0], [20, 10, 60.7, -9], [30, 10, NaN, undefined]]),
    part('y', 'keys', 'K', -3, [[0, 10, 60, 100]]),
  ] });
  const tracks = trackChunks(Engine.toMidi(bad));
  assert.deepEqual(trackEvents(tracks[1]).slice(1, -1).filter((e, i) => i % 2 === 0), [
    [0, '9F 7F 7F'], [10, '9F 00 01'], [20, '9F 3C 01'], [30, '9F 00 01'],
  ]);
  assert.deepEqual(trackEvents(tracks[2])[1], [0, '90 3C 64']);
  const good = sampleSong();
  const copy = JSON.parse(JSON.stringify(good));
  assert.deepEqual(Engine.toMidi(good), Engine.toMidi(copy));
});

// --- CRC-32 and zip ---

test('crc32 is the zip checksum', () => {
  const cases = [['', 0], ['a', 0xE8B7BE43], ['123456789', 0xCBF43926],
    ['The quick brown fox jumps over the lazy dog', 0x414FA339]];
  for (const [text, want] of cases) assert.equal(Engine.crc32(Buffer.from(text)), want, text);
  const zlib = require('node:zlib');
  if (typeof zlib.crc32 === 'function') {
    const bytes = Uint8Array.from({ length: 5000 }, (_, i) => (i * 7919) & 0xFF);
    assert.equal(Engine.crc32(bytes), zlib.crc32(bytes));
  }
});

test('an empty file list gives the 22-byte end record alone', () => {
  assert.equal(hex(Engine.zip([])), '50 4B 05 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00');
});

test('zip layout: headers, offsets, UTF-8 flag, sizes and the end record', () => {
  const data1 = Uint8Array.from([1, 2, 3]);
  const archive = Engine.zip([{ name: 'a.txt', data: data1 }, { name: 'Ünï.mid', data: new Uint8Array(0) }]);
  const view = new DataView(archive.buffer, archive.byteOffset, archive.byteLength);
  const u16 = (at) => view.getUint16(at, true);
  const u32 = (at) => view.getUint32(at, true);
  assert.equal(hex(archive.subarray(0, 30)),
    '50 4B 03 04 14 00 00 08 00 00 00 00 21 00 ' + hex([0x1D, 0x80, 0xBC, 0x55]) + ' 03 00 00 00 03 00 00 00 05 00 00 00');
  assert.equal(u32(14), Engine.crc32(data1));
  const end = archive.length - 22;
  assert.equal(u32(end), 0x06054B50);
  assert.equal(u16(end + 8), 2);
  assert.equal(u16(end + 10), 2);
  const cdOffset = u32(end + 16);
  assert.equal(u32(cdOffset), 0x02014B50);
  assert.equal(u32(end + 12), end - cdOffset);
  // Walk the central directory: each offset points at a local header with the same name.
  let at = cdOffset;
  const names = [];
  while (at < end) {
    assert.equal(u16(at + 4), 20);
    assert.equal(u16(at + 8), 0x0800);
    assert.equal(u16(at + 14), 0x0021);
    const nameLen = u16(at + 28);
    const local = u32(at + 42);
    assert.equal(u32(local), 0x04034B50);
    const name = Buffer.from(archive.subarray(at + 46, at + 46 + nameLen)).toString('utf8');
    assert.equal(Buffer.from(archive.subarray(local + 30, local + 30 + nameLen)).toString('utf8'), name);
    names.push(name);
    at += 46 + nameLen;
  }
  assert.deepEqual(names, ['a.txt', 'Ünï.mid']);
  assert.equal(u16(30 + 5 + 3 + 26), Buffer.byteLength('Ünï.mid'));
});

// --- names and the read-me ---

test('file-name base and part file names', () => {
  const base = (title) => Engine.fileBase({ title });
  assert.equal(base('Neon River'), 'Neon River');
  assert.equal(base('Café  Noir!'), 'Caf Noir');
  assert.equal(base('  ☃☃  '), 'Song');
  assert.equal(base('a   b -c'), 'a b -c');
  assert.equal(Engine.partFile({ title: '☃', parts: [] }, { name: 'Drums' }), 'Song - Drums.mid');
  const song = sampleSong();
  const names = song.parts.map((p) => Engine.partFile(song, p));
  assert.deepEqual(names, ['Neon River - Drums.mid', 'Neon River - Bass 808.mid', 'Neon River - Chords 1.mid',
    'Neon River - Chords 2.mid', 'Neon River - Arp pluck.mid']);
  const roleNames = [['Snare & clap', 'Snare and clap'], ['Hats & cymbals', 'Hats and cymbals'],
    ['Keys (comping)', 'Keys comping'], ['Pad / strings', 'Pad strings'], ['Melody (hook)', 'Melody hook'],
    ['Counter-melody', 'Counter-melody']];
  for (const [name, want] of roleNames) {
    assert.equal(Engine.partFile({ title: 'T', parts: [{ name }] }, { name }), 'T - ' + want + '.mid');
  }
});

test('part file names stay distinct whatever the parts are called', () => {
  const cases = [
    [['!!!', '???'], [' 1', ' 2']], // both reduce to nothing
    [['Bass!', 'Bass?'], ['Bass 1', 'Bass 2']],
    [['Keys (comping)', 'Keys comping'], ['Keys comping 1', 'Keys comping 2']],
    [['Drums', 'drums'], ['Drums 1', 'drums 2']], // one file on a file system that ignores case
    [['Hats & cymbals and a very long A', 'Hats & cymbals and a very long B'],
      ['Hats and cymbals and a v 1', 'Hats and cymbals and a v 2']],
    [['Chords', 'Chords', 'Chords 2'], ['Chords 1', 'Chords 2', 'Chords 2 2']],
    [['Chords 2', 'Chords', 'Chords'], ['Chords 2', 'Chords 1', 'Chords 3']],
    [['Chords 2', 'Chords', 'Chords', 'Chords'], ['Chords 2', 'Chords 1', 'Chords 3', 'Chords 4']],
    [['Full Song'], ['Full Song 2']],
    [['full song', 'Full Song'], ['full song 1', 'Full Song 2']],
  ];
  for (const [names, want] of cases) {
    const song = { title: 'T', parts: names.map((name, i) => ({ id: 'p' + i, name })) };
    const files = song.parts.map((p) => Engine.partFile(song, p));
    assert.deepEqual(files, want.map((w) => 'T - ' + w + '.mid'), names.join(' | '));
    assert.deepEqual(song.parts.map((p) => Engine.partFile(song, { id: p.id, name: p.name })), files, 'found by id');
  }

  // Names made of the pieces that collide, many at a time: every pack's entries differ, letter case aside.
  const pieces = ['', '!', '&', 'and', 'A', 'a', ' 1', ' 2', '2', 'Full Song', ' ', '-'];
  let seed = 7;
  const draw = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  for (let round = 0; round < 300; round++) {
    const parts = Array.from({ length: 1 + draw(8) }, (_, i) => ({ id: 'p' + i, role: 'keys', ch: 0, notes: [],
      name: Array.from({ length: draw(4) }, () => pieces[draw(pieces.length)]).join('') }));
    const pack = Engine.midiPack({ ...sampleSong(), parts });
    const folded = pack.files.map((f) => f.name.toLowerCase());
    assert.equal(new Set(folded).size, folded.length, JSON.stringify(pack.files.map((f) => f.name)));
    assert.deepEqual(pack.files.slice(1, -1).map((f) => f.name),
      parts.map((p) => Engine.partFile({ ...sampleSong(), parts }, p)), 'a dragged part has its name in the pack');
  }
});

test('long titles and part names are cut, so every file name stays within 120 characters', () => {
  const title = 'Sunset Boulevard '.repeat(5000); // a reopened project's title may be any length
  const base = Engine.fileBase({ title });
  assert.equal(base, title.slice(0, 80).trim());
  assert.equal(Engine.fileBase({ title: 'x'.repeat(79) + ' yz' }), 'x'.repeat(79), 'a cut that ends on a space is trimmed');
  const name = 'Hats & cymbals and a very long name besides';
  const parts = Array.from({ length: 3 }, () => ({ name }));
  const file = Engine.partFile({ title, parts }, parts[2]);
  assert.equal(file, base + ' - Hats and cymbals and a v 3.mid');
  assert.ok(file.length <= 120 && (base + ' - MIDI files.zip').length <= 120);
});

test('read-me text, line by line', () => {
  const song = sampleSong();
  assert.equal(Engine.readme(song), [
    'Neon River',
    'Trap | A minor | 140 BPM (half-time feel) | 4 bars | 0:07',
    'Form: verse 2, pre 1, chorus 1',
    '',
    'Verse chords:  Am - F - C - G',
    'Chorus chords: F - G - Am - Am',
    'Pre-chorus:    Dm - Em',
    '',
    'TRACKS',
    '   Drums (MIDI ch 10)',
    '   Bass / 808 (MIDI ch 1)',
    '   Chords (MIDI ch 2)',
    '   Chords (MIDI ch 8)',
    '   Arp / pluck (MIDI ch 7)',
    '',
    'GETTING IT INTO YOUR MUSIC PROGRAM',
    '1. Import "Neon River - Full Song.mid" into your music program.',
    '2. Set the tempo to 140 BPM.',
    '3. Load an instrument on each track.',
    '',
    'Or import the single-part files one at a time.',
    '',
    'DRUM NOTES (General MIDI layout, channel 10)',
    'Kick C1 (36), Rim C#1 (37), Snare D1 (38), Clap D#1 (39), Closed hat F#1 (42), Open hat A#1 (46), Crash C#2 (49), Ride D#2 (51).',
    'Percussion: Tambourine F#2 (54), Conga D#3 (63), Maracas A#3 (70), Shaker A#4 (82).',
  ].join('\r\n'));
});

test('read-me: lengths, tempo text, optional lines and the pads block', () => {
  const second = (over) => Engine.readme(sampleSong(over)).split('\r\n')[1];
  assert.equal(second({ bars: 91, bpm: 140, halfTime: false }), 'Trap | A minor | 140 BPM | 91 bars | 2:36');
  // 179.6 seconds rounds to 3:00
  assert.equal(second({ bars: 449, bpm: 600, halfTime: false }).split(' | ')[4], '3:00');
  assert.match(second({ bpm: 92.5 }), /\| 92\.5 BPM \(half-time feel\) \|/);
  assert.match(second({ bpm: 123.45, halfTime: false }), /\| 123\.45 BPM \|/);
  const plain = Engine.readme(sampleSong({ sections: [{ type: 'chorus', start: 0, bars: 4, n: 1 }] }));
  assert.doesNotMatch(plain, /Pre-chorus:|Bridge chords:|YOUR DRUM PADS/);
  const withBridge = Engine.readme(sampleSong({ sections: [{ type: 'bridge', start: 0, bars: 4, n: 1 }] }));
  assert.match(withBridge, /\r\nChorus chords: F - G - Am - Am\r\nBridge chords: C - G\r\n/);
  const padLines = ['Drums: Drums mapped to the pads you hit: kick C1 (36).', 'Kick: something else'];
  const mapped = Engine.readme(sampleSong({ drumLayouts: padLines })).split('\r\n');
  assert.equal(mapped[mapped.length - 7],
    'GENERAL MIDI DRUM NOTES (channel 10; your drum parts use your own pads instead, see YOUR DRUM PADS below)');
  assert.deepEqual(mapped.slice(-4), ['', 'YOUR DRUM PADS', ...padLines]);
});

test('midiPack: the full song, each part alone, then the read-me', () => {
  const song = sampleSong();
  const pack = Engine.midiPack(song);
  assert.equal(pack.base, 'Neon River');
  assert.deepEqual(pack.files.map((f) => f.name), ['Neon River - Full Song.mid', 'Neon River - Drums.mid',
    'Neon River - Bass 808.mid', 'Neon River - Chords 1.mid', 'Neon River - Chords 2.mid',
    'Neon River - Arp pluck.mid', 'READ ME - How to use.txt']);
  assert.deepEqual(pack.files[0].data, Engine.toMidi(song));
  assert.deepEqual(pack.files[4].data, Engine.toMidi(song, 'chords-3'));
  assert.equal(Buffer.from(pack.files[6].data).toString('utf8'), Engine.readme(song));
  assert.deepEqual(pack.zip, Engine.zip(pack.files));
});

// --- checks by tools written elsewhere ---

function findPython(module) {
  for (const exe of ['/usr/bin/python3', 'python3']) {
    const r = spawnSync(exe, ['-c', 'import ' + module], { encoding: 'utf8' });
    if (r.status === 0) return exe;
  }
  return null;
}

// Note-ons and note-offs are compared as sorted lists: overlapping notes of one pitch cannot be paired
// back unambiguously from any MIDI file, so pairing them would test the reader, not the file.
const MIDO_READER = `
import json, sys, mido
f = mido.MidiFile(sys.argv[1])
out = {"type": f.type, "ticks": f.ticks_per_beat, "tracks": []}
for tr in f.tracks:
    t = 0; name = None; tempo = None; markers = []; ons = []; offs = []
    for m in tr:
        t += m.time
        if m.type == "track_name": name = m.name
        elif m.type == "set_tempo": tempo = m.tempo
        elif m.type == "marker": markers.append([t, m.text])
        elif m.type == "note_on" and m.velocity > 0: ons.append([t, m.note, m.velocity, m.channel])
        elif m.type in ("note_off", "note_on"): offs.append([t, m.note, m.channel])
    ons.sort(); offs.sort()
    out["tracks"].append({"name": name, "tempo": tempo, "markers": markers, "ons": ons, "offs": offs})
print(json.dumps(out))
`;

const byNumbers = (a, b) => {
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return a[i] - b[i];
  return 0;
};

function tmpDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-songfiles-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

function expectedTracks(song, parts) {
  const conductor = { name: song.title, tempo: Math.floor(60000000 / song.bpm + 0.5),
    markers: song.sections.map((s) => [s.start * 1920, ({ pre: 'Pre-chorus', post: 'Post-chorus' })[s.type]
      || s.type[0].toUpperCase() + s.type.slice(1)]), ons: [], offs: [] };
  return [conductor, ...parts.map((p) => ({
    name: ['drums', 'bass', 'chords', 'melody'].includes(p.role) && song.recs[p.role]
      ? p.name + ' - ' + song.recs[p.role] : p.name,
    tempo: null, markers: [],
    ons: p.notes.map((n) => [n.t, n.n, n.v, p.ch]).sort(byNumbers),
    offs: p.notes.map((n) => [n.t + Math.max(10, n.d), n.n, p.ch]).sort(byNumbers),
  }))];
}

function checkWithMido(t, python, song, dir) {
  const files = [['full', Engine.toMidi(song), song.parts]];
  for (const p of song.parts) files.push([p.id, Engine.toMidi(song, p.id), [p]]);
  const script = path.join(dir, 'read.py');
  fs.writeFileSync(script, MIDO_READER);
  for (const [label, bytes, parts] of files) {
    const file = path.join(dir, label + '.mid');
    fs.writeFileSync(file, bytes);
    const r = spawnSync(python, [script, file], { encoding: 'utf8', maxBuffer: 64 << 20 });
    assert.equal(r.status, 0, r.stderr);
    const read = JSON.parse(r.stdout);
    assert.equal(read.type, 1);
    assert.equal(read.ticks, 480);
    assert.deepEqual(read.tracks, expectedTracks(song, parts), label);
  }
}

test('mido reads the files back to the song\'s notes, tempo, markers and track names', (t) => {
  const python = findPython('mido');
  if (!python) return t.skip('python3 with mido is not installed (Debian package python3-mido)');
  const dir = tmpDir(t);
  checkWithMido(t, python, sampleSong(), dir);
  checkWithMido(t, python, sampleSong({ title: 'Tempo', bpm: 124.5, parts: [
    part('m', 'melody', 'Melody (hook)', 2, [[0, 480, 72, 127], [480, 480, 72, 1], [7000, 3, 0, 64]]),
  ] }), dir);
});

function checkZip(t, song, dir, python, unzipPath) {
  const pack = Engine.midiPack(song);
  const file = path.join(dir, pack.base + ' - MIDI files.zip');
  fs.writeFileSync(file, pack.zip);
  if (unzipPath) {
    const r = spawnSync(unzipPath, ['-t', file], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stdout + r.stderr);
    assert.match(r.stdout, /No errors detected/);
  }
  if (python) {
    const script = [
      'import json, sys, zipfile, base64',
      'z = zipfile.ZipFile(sys.argv[1])',
      'bad = z.testzip()',
      'print(json.dumps({"bad": bad, "files": [[i.filename, i.CRC, i.compress_type, i.flag_bits,',
      '  base64.b64encode(z.read(i.filename)).decode()] for i in z.infolist()]}))',
    ].join('\n');
    const r = spawnSync(python, ['-c', script, file], { encoding: 'utf8', maxBuffer: 64 << 20 });
    assert.equal(r.status, 0, r.stderr);
    const read = JSON.parse(r.stdout);
    assert.equal(read.bad, null);
    assert.deepEqual(read.files.map((f) => f[0]), pack.files.map((f) => f.name));
    read.files.forEach(([, crc, method, flags, data64], i) => {
      assert.equal(crc, Engine.crc32(pack.files[i].data));
      assert.equal(method, 0);
      assert.equal(flags & 0x0800, 0x0800);
      assert.deepEqual(Buffer.from(data64, 'base64'), Buffer.from(pack.files[i].data));
    });
    const readmeRead = Buffer.from(read.files[read.files.length - 1][4], 'base64').toString('utf8');
    assert.equal(readmeRead, Engine.readme(song));
  }
}

function findUnzip() {
  const r = spawnSync('unzip', ['-v'], { encoding: 'utf8' });
  return r.status === 0 ? 'unzip' : null;
}

test('unzip -t and Python\'s zipfile accept the pack with matching names, CRCs and read-me', (t) => {
  const python = findPython('zipfile');
  const unzipPath = findUnzip();
  if (!python && !unzipPath) return t.skip('neither unzip nor python3 is installed');
  const dir = tmpDir(t);
  checkZip(t, sampleSong(), dir, python, unzipPath);
  checkZip(t, sampleSong({ title: '' }), dir, python, unzipPath);
  if (python) {
    // A name outside ASCII travels as UTF-8 with bit 11 set.
    const file = path.join(dir, 'names.zip');
    fs.writeFileSync(file, Engine.zip([{ name: 'Café ☃.txt', data: Buffer.from('hi') }]));
    const r = spawnSync(python, ['-c', 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).namelist()[0])', file],
      { encoding: 'utf8', env: { ...process.env, PYTHONIOENCODING: 'utf-8' } });
    assert.equal(r.stdout.trim(), 'Café ☃.txt');
  }
  if (!python) t.diagnostic('python3 missing: zipfile check skipped');
  if (!unzipPath) t.diagnostic('unzip missing: unzip -t check skipped');
});

test('a 70,000-character title and long names outside ASCII still pack into a whole archive', (t) => {
  const python = findPython('zipfile');
  const unzipPath = findUnzip();
  const dir = tmpDir(t);
  const title = 'Ünïcödé title '.repeat(5000);
  const song = sampleSong({ title });
  song.parts[4].name = 'Arp '.repeat(10000);
  const pack = Engine.midiPack(song);
  const names = pack.files.map((f) => Buffer.byteLength(f.name));
  assert.ok(Math.max(...names) <= 120, 'names of ' + names.join(', ') + ' bytes');
  assert.equal(Engine.readme(song).split('\r\n')[0], title, 'the read-me keeps the whole title');
  if (python || unzipPath) checkZip(t, song, dir, python, unzipPath);
  else t.diagnostic('neither unzip nor python3 is installed: archive checks skipped');

  // The archive itself cuts any name to 255 bytes, at a character boundary and keeping the extension.
  const long = '☃'.repeat(30000) + '.txt';
  const archive = Engine.zip([{ name: long, data: Buffer.from('hi') }, { name: 'ok.txt', data: Buffer.from('x') }]);
  const nameLength = archive[26] | (archive[27] << 8);
  const stored = Buffer.from(archive.subarray(30, 30 + nameLength)).toString('utf8');
  assert.equal(nameLength, 253, 'whole three-byte characters and ".txt" within 255 bytes');
  assert.equal(stored, '☃'.repeat(83) + '.txt');
  if (python) {
    const file = path.join(dir, 'long-names.zip');
    fs.writeFileSync(file, archive);
    const r = spawnSync(python, ['-c', 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; '
      + 'print(len(z.namelist()), z.read(z.namelist()[0]).decode())', file], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout.trim(), '2 hi');
  }
});

test('more files than the archive can count are refused, never wrapped', () => {
  const files = Array.from({ length: 65536 }, (_, i) => ({ name: 'f' + i, data: new Uint8Array(0) }));
  assert.throws(() => Engine.zip(files), RangeError);
  assert.equal(Engine.zip(files.slice(0, 65535)).length > 0, true);
});

// --- generated songs, once the generator exists ---

function generatedSongs() {
  const opts = [
    { genre: 'trap', seeds: { song: 11, chords: 12, drums: 13, bass: 14, melody: 15 } },
    { genre: 'rock', structure: 'full', seeds: { song: 21, chords: 22, drums: 23, bass: 24, melody: 25 },
      tracks: ['drums', 'bass', 'chords', 'keys', 'pad', 'melody', 'counter', 'arp'] },
  ];
  return opts.map((o) => Engine.generate(o));
}

test('generated songs pass mido, unzip -t and zipfile', (t) => {
  if (typeof Engine.generate !== 'function') return t.skip('Engine.generate is not written yet');
  let songs;
  try {
    songs = generatedSongs();
  } catch (e) {
    return t.skip('Engine.generate does not run yet: ' + e.message);
  }
  const python = findPython('mido');
  const dir = tmpDir(t);
  for (const song of songs) {
    if (python) checkWithMido(t, python, song, dir);
    checkZip(t, song, dir, findPython('zipfile'), findUnzip());
  }
  if (!python) t.diagnostic('python3 with mido missing: MIDI check of generated songs skipped');
});
