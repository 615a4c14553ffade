'use strict';
// Drum pad layouts and the Maschine kit reader. Kit files come from kit-files.js; compressed variants
// use Node's zlib.

const test = require('node:test');
const assert = require('node:assert/strict');
const zlib = require('node:zlib');
const D = require('../../web/drummap.js');
const F = require('./kit-files.js');

// ---------------------------------------------------------------------------------------------
// Kit files
// ---------------------------------------------------------------------------------------------

const { ascii, str, FILL, MARKER, kitBytes, KIT, extraSounds, wrap, wrapHidden, randomSource } = require('./kit-files.js');

const readKit = (bytes, name) => D.layoutFromFileAsync(bytes, name === undefined ? 'Kits/Test Kit.mxgrp' : name);

// ---------------------------------------------------------------------------------------------
// Reading kit files
// ---------------------------------------------------------------------------------------------

test('a plain group file is read: names, engines, samples and kinds of all sixteen pads', () => {
  const read = D.parseGroup(kitBytes(KIT));
  assert.equal(read.ok, true);
  assert.equal(read.groups, 1);
  assert.deepEqual(read.pads.map((p) => p.pad), Array.from({ length: 16 }, (_, i) => i + 1));
  assert.deepEqual(read.pads.map((p) => p.name), KIT.map((s) => s.name));
  assert.deepEqual(read.pads.map((p) => p.engine), ['Kick', 'Snare', 'Hihat', 'Hihat', 'Sampler', '', 'Cymbal', 'Cymbal',
    'Perc', 'Perc', 'Perc', 'Tom', 'AudioModule', 'BassSynth', 'Sampler', 'Sampler']);
  assert.equal(read.pads[4].sample, 'Drums/Clap/Clap 1.wav');
  assert.equal(read.pads[14].sample, 'Loops/thing.WAV');
  assert.equal(read.pads[15].sample, 'Library\\Cymbals\\Crash Reverse.aiff');
  assert.deepEqual(read.pads.map((p) => p.role), KIT.map((s) => s.role));
});

test('a kit file becomes a "maschine" layout with its pads and name', async () => {
  const layout = await readKit(kitBytes(KIT), 'Kits/Dusty Kit.MXGRP');
  assert.equal(layout.ok, true);
  assert.equal(layout.mode, 'maschine');
  assert.equal(layout.name, 'Dusty Kit');
  assert.deepEqual(layout.pads[3], { pad: 4, name: 'OpenHH', role: 'open' });
  assert.equal(layout.map[36], 36);
  assert.equal(layout.map[42], 38);
  assert.equal(layout.map[46], 39);
  assert.equal(layout.map[63], 44);
  assert.equal(layout.map[64], 45);
  assert.equal(layout.map[70], 46);
  assert.deepEqual(layout.missing, []);
  assert.equal(layout.text, 'Drums mapped to your Maschine kit "Dusty Kit": kick pad 1, snare pad 2, clap pad 5, rim pad 6, '
    + 'closed hat pad 3, open hat pad 4, crash pad 7, ride pad 8, perc pad 9, shaker pad 11, tom pad 12.');
});

test('kit names from file names, carried in refusals', async () => {
  const cases = [['Kits/Dusty Kit.MXGRP', 'Dusty Kit'], ['C:\\Kits\\Tape.vstpreset', 'Tape'], ['.mxgrp', 'your kit'],
    ['a/b/One.mxsnd', 'One'], [null, 'your kit'], ['Plain', 'Plain']];
  for (const [fileName, want] of cases) {
    assert.deepEqual(await readKit(new Uint8Array(10), fileName), { ok: false, error: D.NO_READ, name: want });
  }
});

test('group data inside streams: zlib at the first depth, zlib inside gzip at the second, deeper never', async () => {
  const kit = kitBytes(KIT);
  const inZlib = wrap(zlib.deflateSync(kit));
  assert.equal((await readKit(inZlib)).ok, true);
  // A stream of another kind before the group's stream costs an attempt but does not stop the search.
  const inGzipOfZlib = wrap(zlib.gzipSync(wrapHidden(zlib.deflateSync(kit))), []);
  assert.equal((await readKit(inGzipOfZlib)).ok, true);
  const threeDeep = wrap(zlib.deflateSync(wrapHidden(zlib.deflateSync(wrapHidden(zlib.deflateSync(kit))))));
  assert.deepEqual(await readKit(threeDeep, 'Deep.vstpreset'), { ok: false, error: D.NO_READ, name: 'Deep' });
  // Bytes after the end of a stream do not spoil its output.
  assert.equal((await readKit(wrap(zlib.deflateSync(kit), Array(5000).fill(0x77)))).ok, true);
});

test('the prefix in the plain bytes makes them the group data: their streams are never searched', async () => {
  const prefixOnly = Uint8Array.from([...ascii(D.ENGINE_PREFIX + 'Junk'), ...Array(80).fill(0x20)]);
  const file = Uint8Array.from([...prefixOnly, ...zlib.deflateSync(kitBytes(KIT))]);
  let calls = 0;
  const found = await D.findGroupBytesAsync(file, async () => { calls++; return new Uint8Array(1); },
    { bytes: D.INFLATE_BUDGET, attempts: 0 }, 0);
  assert.equal(found, file);
  assert.equal(calls, 0);
  assert.equal((await readKit(file)).ok, false);
});

test('sound record counts: 16 or 17 read one group, 18 to 30 fail, 31 and more read the first of two', async () => {
  const cases = [[0, true, 1], [1, true, 1], [2, false], [14, false], [15, true, 2], [40, true, 2]];
  for (const [extra, ok, groups] of cases) {
    const bytes = kitBytes([...KIT, ...extraSounds(extra)]);
    const read = D.parseGroup(bytes);
    assert.equal(read.ok, ok, 'extra ' + extra);
    if (ok) assert.equal(read.groups, groups, 'extra ' + extra);
    const layout = await readKit(bytes);
    assert.equal(layout.ok, ok);
    if (ok) assert.equal(layout.text.endsWith(' This file has more than one group; Quillmere read the first one.'), groups === 2);
  }
  // Records before the pad-1 record are ignored; without a pad-1 record nothing is read.
  assert.equal(D.parseGroup(kitBytes(KIT, { before: 3 })).ok, true);
  assert.equal(D.parseGroup(kitBytes(KIT, { noPad1: true })).ok, false);
  assert.equal(D.parseGroup(kitBytes(KIT).subarray(0, 63)).ok, false);
});

test('thousands of sound records: the first group is read and the rest are never collected', () => {
  const bytes = kitBytes([...KIT, ...extraSounds(20000)]);
  const read = D.parseGroup(bytes);
  assert.equal(read.ok, true);
  assert.equal(read.groups, 2);
  assert.equal(read.pads[15].name, 'Swell');
});

test("a sound's module and sample are looked for no further than 64 KiB past its name", () => {
  // The last sound's window runs to the end of the data; a gap of zeros pushes its module slot and its
  // sample string to the window's edge or just past it.
  const WINDOW = 65536;
  const base = kitBytes(KIT.slice(0, 15).concat([{ name: 'Last' }]));
  const nameEnd = base.length - FILL.length; // the kit writes FILL after each sound
  const slot = [...MARKER, 0x00, 0x01, 11]; // Kick, by the number the kit named it with
  const sample = [0x01, 8, ...ascii('Kick.wav')];
  const padAfter = (gap, tail) => {
    const bytes = new Uint8Array(nameEnd + gap + tail.length + 4);
    bytes.set(base);
    bytes.set([...tail, ...FILL], nameEnd + gap);
    return D.parseGroup(bytes).pads[15];
  };
  // The marker itself must lie inside the window; the class number after it is read beyond.
  assert.equal(padAfter(WINDOW - MARKER.length, slot).engine, 'Kick');
  assert.equal(padAfter(WINDOW - MARKER.length + 1, slot).engine, '');
  // The sample's dot at four bytes before the window's end at the latest.
  const dotOffset = sample.length - 4;
  assert.equal(padAfter(WINDOW - 4 - dotOffset, sample).sample, 'Kick.wav');
  assert.equal(padAfter(WINDOW - 3 - dotOffset, sample).sample, '');
});

// A pad's sample as the reader's description gives it, step by step: every dot in the window up to four
// bytes before its end, each extension in order, then the look-back for the string's head.
function sampleByLookBack(data, from, to) {
  const extensions = ['wav', 'aif', 'aiff', 'flac', 'ogg', 'mp3'];
  const isAlnum = (b) => /[A-Za-z0-9]/.test(String.fromCharCode(b));
  for (let dot = from; dot <= to - 4; dot++) {
    if (data[dot] !== 0x2E) continue;
    for (const ext of extensions) {
      const end = dot + 1 + ext.length;
      if (end > data.length || String.fromCharCode(...data.subarray(dot + 1, end)).toLowerCase() !== ext) continue;
      if (end < data.length && isAlnum(data[end])) continue;
      for (let s = end - 1; s >= Math.max(from + 2, end - 255); s--) {
        if (data[s] < 0x20) break;
        if (data[s - 2] === 0x01 && data[s - 1] === end - s) return new TextDecoder().decode(data.subarray(s, end));
      }
    }
  }
  return '';
}

test('the sample found is the one the look-back from each dot finds, in windows full of dots and string heads', () => {
  const rand = randomSource(43);
  const pick = (list) => list[Math.floor(rand() * list.length)];
  // Pieces that make and break sample paths: string heads of every length, dots, extensions in both
  // cases, letters and digits after them, bytes below 0x20 (never 00, so no records or module slots).
  const pieces = [() => [0x01, Math.floor(rand() * 40)], () => [0x01, Math.floor(rand() * 256)], () => [0x01],
    () => ascii('.'), () => ascii('.wav'), () => ascii('.WAV'), () => ascii('.aif'), () => ascii('.aiff'),
    () => ascii('.flac'), () => ascii('.ogg'), () => ascii('.mp3'), () => ascii('Kick'), () => ascii('1'),
    () => ascii(' '), () => [0x1F], () => [0x05], () => [0x7F], () => [0xC3, 0xA9], () => [0x01, 0x2E],
    () => str(pick(paths)), () => { const t = ascii(pick(paths)); return [0x01, t.length + pick([-2, -1, 1, 2]), ...t]; }];
  const paths = ['a.wav', 'Kits/Snare.AIFF', 'x.flac', '.ogg', 'Loops/Beat.mp3.wav', 'Drums\\Hat.aif', 'Caf\u00e9.wav1'];
  let found = 0;
  for (let file = 0; file < 200; file++) {
    const parts = [...ascii('KITHEAD'), ...FILL, ...str(D.ENGINE_PREFIX + 'Group'), ...FILL];
    const windows = [];
    for (let i = 0; i < 16; i++) {
      const rec = [0, 0, 0, 0, 0, 0, ...(i === 0 ? [0x01, 0x01, 0x00, 0x01, 100 + 4 * i, 0x00, 0x00] : [0x01, 100 + 4 * i]),
        0x01, 101 + 4 * i, 0x00, ...str('Pad ' + i)];
      parts.push(...rec);
      const from = parts.length;
      const count = Math.floor(rand() * 60);
      for (let k = 0; k < count; k++) parts.push(...pick(pieces)());
      windows.push([from, parts.length]);
    }
    const data = Uint8Array.from(parts);
    const read = D.parseGroup(data);
    assert.equal(read.ok, true, 'file ' + file);
    windows.forEach(([from, to], i) => {
      const want = sampleByLookBack(data, from, i === 15 ? data.length : to);
      if (want) found++;
      assert.equal(read.pads[i].sample, want, 'file ' + file + ', pad ' + (i + 1));
    });
  }
  assert.ok(found > 1000, 'only ' + found + ' pads had a sample');
});

test('longer runs of zeros before the records, at every alignment, read as the six-byte ones', () => {
  const kit = kitBytes(KIT);
  const summary = (pads) => pads.map((p) => [p.name, p.engine, p.sample, p.role]);
  const expected = summary(D.parseGroup(kit).pads);
  const runStarts = [];
  for (let i = 0; i + 6 <= kit.length; i++) {
    if ((i === 0 || kit[i - 1] !== 0) && kit.subarray(i, i + 6).every((b) => b === 0)) runStarts.push(i);
  }
  assert.equal(runStarts.length, 16);
  for (const extra of [1, 3, 4, 5, 8, 13, 64, 1000]) {
    const longer = [];
    kit.forEach((b, i) => {
      if (runStarts.includes(i)) longer.push(...new Array(extra).fill(0));
      longer.push(b);
    });
    for (const offset of [0, 1, 2, 3]) {
      const buffer = new Uint8Array(longer.length + offset + 5);
      buffer.set(longer, offset);
      const read = D.parseGroup(buffer.subarray(offset, offset + longer.length));
      assert.deepEqual(summary(read.pads), expected, extra + ' more zeros at offset ' + offset);
    }
  }
});

test('sounds followed by many megabytes of zeros read as the sounds alone', async () => {
  const kit = kitBytes(KIT);
  const padded = new Uint8Array(16 << 20);
  padded.set(kit);
  assert.deepEqual(D.parseGroup(padded).pads, D.parseGroup(kit).pads);
  const preset = wrap(zlib.deflateSync(padded));
  assert.ok(preset.length < 40000);
  const layout = await readKit(preset, 'Zeros.vstpreset');
  assert.equal(layout.mode, 'maschine');
  assert.deepEqual(layout, await readKit(wrap(zlib.deflateSync(kit)), 'Zeros.vstpreset'));
});

test('kit and pad names are cut to 120 and 80 characters without splitting a character', () => {
  const pads = KIT.map((s, i) => ({ pad: i + 1, name: 'x'.repeat(79) + '🥁🥁', role: s.role }));
  const layout = D.fromPads('k'.repeat(119) + '🥁' + 'tail', pads);
  assert.equal(layout.name, 'k'.repeat(119));
  assert.equal(layout.pads[0].name, 'x'.repeat(79));
  assert.equal(D.fromPads('k'.repeat(118) + '🥁', pads).name, 'k'.repeat(118) + '🥁');
});

test('a kit without a kick, snare or clap, or hi-hat is refused with what it lacks', async () => {
  const noBasics = KIT.map((s) => (['kick', 'snare', 'clap', 'hat', 'open'].includes(s.role)
    ? { name: 'Pad ' + s.name.length, modules: ['BassSynth'] } : s));
  assert.deepEqual(await readKit(kitBytes(noBasics)), { ok: false,
    error: 'This kit has no kick pad, no snare or clap pad and no hi-hat pad. Use Learn my drum pads, or pick another kit.' });
});

test('the inflate budget: a stream that would pass it ends the search, even before the group', async () => {
  const bomb = zlib.deflateSync(Buffer.alloc(40 << 20));
  const file = wrap([...bomb, ...FILL, ...zlib.deflateSync(kitBytes(KIT))]);
  assert.deepEqual(await readKit(file, 'Bomb.mxgrp'), { ok: false, error: D.NO_READ, name: 'Bomb' });
  // A gzip of a smaller bomb: the outer stream fits, the inner one takes the rest of the budget.
  const nested = wrap(zlib.gzipSync(wrap(zlib.deflateSync(Buffer.alloc(40 << 20)))), []);
  assert.equal((await readKit(nested)).ok, false);
  // Exactly maxOut bytes are allowed; one more is too big.
  const ten = zlib.deflateSync(Buffer.alloc(10, 1));
  assert.equal((await D.browserInflate(ten, 'zlib', 10)).length, 10);
  await assert.rejects(D.browserInflate(ten, 'zlib', 9), (e) => e.tooBig === true);
});

// Runs `read` with the engine's decompressor swapped for one that counts what goes in and comes out.
async function countingDecompression(read) {
  const Engine = globalThis.DecompressionStream;
  const seen = { streams: 0, writes: 0, largestWrite: 0, fed: 0, out: 0 };
  globalThis.DecompressionStream = class extends Engine {
    constructor(format) {
      super(format);
      seen.streams++;
      const inner = this.writable.getWriter();
      this.counted = {
        writable: new WritableStream({
          write(chunk) {
            seen.writes++;
            seen.largestWrite = Math.max(seen.largestWrite, chunk.length);
            seen.fed += chunk.length;
            return inner.write(chunk);
          },
          close: () => inner.close(),
          abort: (reason) => inner.abort(reason),
        }),
        readable: super.readable.pipeThrough(new TransformStream({
          transform(chunk, controller) {
            seen.out += chunk.length;
            controller.enqueue(chunk);
          },
        })),
      };
    }
    get writable() { return this.counted ? this.counted.writable : super.writable; }
    get readable() { return this.counted ? this.counted.readable : super.readable; }
  };
  try {
    return { answer: await read(), seen };
  } finally {
    globalThis.DecompressionStream = Engine;
  }
}

test('the work a file can cause is bounded: 4,096 pieces of at most 4 KiB fed, output within the budget', async () => {
  const MiB = 1 << 20;
  // The largest file the screen takes is 16 MiB; a file may feed its decompressors no more than that.
  const MOST_FED = 16 * MiB;
  // Deflate gives at most 1,032 bytes per byte taken in, so one piece of 4 KiB can pass the budget by
  // about 4 MiB before the reading stops.
  const MOST_OUT = D.INFLATE_BUDGET + 1032 * 4096;
  const files = [
    ['a 1 MiB chain of 64 nested gzip headers', F.headerChain(64, MiB)],
    ['a 16 MiB chain of 64 nested gzip headers', F.headerChain(64, 16 * MiB)],
    ['47 KB of zlib inflating to 63 nested gzip headers', wrap(zlib.deflateSync(F.headerChain(63, 31 * MiB)))],
    ['a 1 GiB bomb before the group', wrap([...F.zerosZlib(1 << 30), ...FILL, ...zlib.deflateSync(kitBytes(KIT))])],
  ];
  for (const [label, file] of files) {
    const { answer, seen } = await countingDecompression(() => readKit(file, 'Crafted.vstpreset'));
    assert.deepEqual(answer, { ok: false, error: D.NO_READ, name: 'Crafted' }, label);
    assert.ok(seen.writes <= 4096 && seen.largestWrite <= 4096 && seen.fed <= MOST_FED,
      label + ': ' + seen.writes + ' pieces, the largest ' + seen.largestWrite + ' bytes, ' + seen.fed + ' in all');
    assert.ok(seen.out <= MOST_OUT, label + ': ' + seen.out + ' bytes came out');
  }
  // A real kit's stream, followed by other bytes, still reads whole.
  const { answer, seen } = await countingDecompression(() => readKit(wrap(zlib.deflateSync(kitBytes(KIT)), F.presetTail())));
  assert.equal(answer.ok, true);
  assert.ok(seen.writes < 200, seen.writes + ' pieces');
});

test('at most 64 stream starts per buffer and 64 attempts per file', async () => {
  const header = [0x78, 0x9C];
  const manyStarts = Uint8Array.from(Array.from({ length: 100 }, () => [...header, 0x01]).flat());
  const tried = [];
  const failing = async (bytes) => {
    tried.push(bytes.length);
    throw new Error('damaged');
  };
  assert.equal(await D.findGroupBytesAsync(manyStarts, failing, { bytes: D.INFLATE_BUDGET, attempts: 0 }, 0), null);
  assert.equal(tried.length, 64);
  // Attempts count across depths: each output holds more starts, the 65th attempt never happens.
  let attempts = 0;
  const budget = { bytes: D.INFLATE_BUDGET, attempts: 0 };
  const nesting = async () => {
    attempts++;
    return Uint8Array.from(Array.from({ length: 10 }, () => [...header, 0x02]).flat());
  };
  assert.equal(await D.findGroupBytesAsync(manyStarts, nesting, budget, 0), null);
  assert.equal(attempts, 64);
  assert.equal(budget.attempts, 64);
});

// ---------------------------------------------------------------------------------------------
// Untrusted bytes: truncation, mutation and random bytes never throw and end in the refusal
// ---------------------------------------------------------------------------------------------

function assertLayoutOrRefusal(result, label) {
  assert.ok(result && typeof result === 'object', label);
  if (result.ok) assert.equal(result.mode, 'maschine', label);
  else assert.equal(typeof result.error, 'string', label);
}

test('truncation at every offset of a plain kit never throws', async () => {
  const bytes = kitBytes([...KIT, ...extraSounds(1)]);
  for (let cut = 0; cut <= bytes.length; cut++) {
    const part = bytes.subarray(0, cut);
    const read = D.parseGroup(part);
    assert.equal(typeof read.ok, 'boolean');
    assertLayoutOrRefusal(await readKit(part), 'cut ' + cut);
  }
});

test('truncated and damaged compressed kits end in a refusal or a layout, never a throw', async () => {
  const compressed = wrap(zlib.deflateSync(kitBytes(KIT)));
  const gz = wrap(zlib.gzipSync(wrap(zlib.deflateSync(kitBytes(KIT)))), []);
  for (const file of [compressed, gz]) {
    for (let cut = 0; cut <= file.length; cut += 7) assertLayoutOrRefusal(await readKit(file.subarray(0, cut)), 'cut ' + cut);
  }
  const rand = randomSource(7);
  for (let i = 0; i < 150; i++) {
    const damaged = Uint8Array.from(i % 2 ? compressed : gz);
    for (let k = 0; k < 1 + (i % 5); k++) damaged[Math.floor(rand() * damaged.length)] = Math.floor(rand() * 256);
    assertLayoutOrRefusal(await readKit(damaged), 'damaged ' + i);
  }
});

test('random bytes and mutated kits never throw', async () => {
  const rand = randomSource(1234);
  const plain = kitBytes(KIT);
  for (let i = 0; i < 300; i++) {
    let bytes;
    if (i % 3 === 0) {
      bytes = Uint8Array.from({ length: Math.floor(rand() * 2000) }, () => Math.floor(rand() * 256));
    } else if (i % 3 === 1) {
      // Random bytes rich in the reader's own structures.
      const pieces = [ascii(D.ENGINE_PREFIX + 'Sampler'), [0, 0, 0, 0, 0, 0], MARKER, [0x01, 0x01, 0x00], [0x78, 0x9C],
        [0x1F, 0x8B, 0x08], ascii('.wav'), [0x01, 0xFF], [0x04, 0xFF, 0xFF, 0xFF, 0xFF], [0x02, 0x01]];
      const out = [];
      while (out.length < 1500) {
        out.push(...(rand() < 0.5 ? pieces[Math.floor(rand() * pieces.length)] : [Math.floor(rand() * 256)]));
      }
      bytes = Uint8Array.from(out);
    } else {
      bytes = Uint8Array.from(plain);
      for (let k = 0; k < 1 + (i % 8); k++) bytes[Math.floor(rand() * bytes.length)] = Math.floor(rand() * 256);
    }
    assertLayoutOrRefusal(await readKit(bytes), 'case ' + i);
  }
});

test('inputs that are not byte arrays are refused, never thrown on', async () => {
  for (const input of [undefined, null, 'text', 42, {}, { length: 1e12 }, [1, 2, 3], new ArrayBuffer(8)]) {
    assert.deepEqual(await readKit(input, 'x'), { ok: false, error: D.NO_READ, name: 'x' });
  }
  assert.equal((await readKit([...kitBytes(KIT)])).ok, true);
  assert.equal((await readKit(kitBytes(KIT).buffer)).ok, true);
});

// ---------------------------------------------------------------------------------------------
// Classification
// ---------------------------------------------------------------------------------------------

test('classification of pads by engine, sample folders and name', () => {
  const cases = [
    // [name, engine, sample, kind]
    ['Big Clap', 'Snare', '', 'clap'],
    ['OpenHH', 'Hihat', '', 'open'],
    ['HH 1', 'Hihat', '', 'hat'],
    ['Ride Bell', 'Cymbal', '', 'ride'],
    ['Crash', 'Cymbal', '', 'crash'],
    ['Anything', 'AudioModule', '', 'loop'],
    ['Tamb', 'Perc', '', 'shaker'],
    ['Cowbell', 'Perc', '', 'perc'],
    ['Hit', 'Sampler', 'Drums/Kick/Hit.wav', 'kick'],
    ['Hit', 'Sampler', 'Drums/Loops/Hit.wav', 'loop'],
    ['Open 3', 'Sampler', 'Drums/Hihat/x.wav', 'open'],
    ['Closed 3', 'Sampler', 'Drums/Hihat/x.wav', 'hat'],
    ['Thing', 'Sampler', 'Drums/Hihat/Thing OH.wav', 'open'],
    ['Ride', '', 'Kit/Cymbals/a.wav', 'ride'],
    ['Maraca', '', 'Kit/Percussion/a.wav', 'shaker'],
    ['Thing', 'PluginHost', 'Kit/Odd Folder/a.wav', 'other'],
    ['808 Sub', '', '', 'other'],
    ['Perc Loop', '', '', 'loop'],
    ['Rim Shot', '', '', 'rim'],
    ['Crash', 'Cymbal', 'Cymbals/Crash Reverse.wav', 'other'],
    ['Reversed Ride', 'Cymbal', '', 'other'],
    ['Snare 90 BPM', '', '', 'loop'],
    ['SD Tight', '', '', 'snare'],
    ['Floor Tom', '', '', 'tom'],
    ['', '', '', 'other'],
  ];
  for (const [name, engine, sample, kind] of cases) {
    assert.equal(D.classify({ name, engine, sample }), kind, name + ' / ' + engine + ' / ' + sample);
  }
  assert.equal(D.classify(), 'other');
  assert.equal(D.classify(null), 'other');
});

test('word form, open test and kind from words', () => {
  assert.equal(D.words('OpenHH'), 'open hh');
  assert.equal(D.words('HHOpen'), 'hh open');
  assert.equal(D.words('BigKickDrum'), 'big kick drum');
  assert.equal(D.words(null), '');
  for (const open of ['OpenHH', 'OH 2', 'O.HH', 'Hat Open']) assert.equal(D.isOpen(open), true, open);
  for (const closed of ['HH', 'Hoh', 'Closed']) assert.equal(D.isOpen(closed), false, closed);
  const cases = [['  ', ''], ['Bass Drum', 'kick'], ['BD', 'kick'], ['Hi-Hat', 'hat'], ['OHH', 'open'],
    ['Snr', 'snare'], ['Clp', 'clap'], ['SideStick', 'rim'], ['China', 'crash'], ['Shk', 'shaker'], ['Guiro', 'perc'],
    ['Piano', 'other'], ['Loop [3]', 'loop'], ['Banana', '']];
  for (const [text, kind] of cases) assert.equal(D.fromWords(text), kind, text);
});

// ---------------------------------------------------------------------------------------------
// Layouts
// ---------------------------------------------------------------------------------------------

test('the standard layout: its map, what it misses and its text', () => {
  const s = D.standard();
  assert.equal(s.ok, true);
  assert.equal(s.mode, 'standard');
  assert.equal(s.name, 'Standard Maschine pads');
  assert.equal(s.text, 'Using the standard Maschine pad layout; Read my kit or Learn my pads if it sounds off. (kick pad 1, '
    + 'snare pad 2, clap pad 6, rim on the snare pad 2, closed hat pad 3, open hat pad 4, crash on the open hat pad 4, '
    + 'ride on the closed hat pad 3. Percussion is left out.)');
  const want = { 35: 36, 36: 36, 37: 37, 38: 37, 40: 37, 39: 41, 42: 38, 44: 38, 51: 38, 53: 38, 59: 38,
    46: 39, 49: 39, 52: 39, 55: 39, 57: 39 };
  for (const n of Object.keys(D.GM)) assert.equal(s.map[n], want[n] === undefined ? null : want[n], 'note ' + n);
  assert.equal(Object.keys(s.map).length, 35);
  assert.deepEqual(s.missing, ['perc', 'shaker']);
  assert.equal(D.effective({ mode: 'standard' }).text, s.text);
  assert.equal(D.effective(null), null);
});

function padsOf(roles) {
  return roles.map((role, i) => ({ pad: i + 1, name: role + ' ' + (i + 1), role }));
}

test('percussion goes to the first perc pad, the "second" notes to the second; shaker stands in', () => {
  const two = D.fromPads('K', padsOf(['kick', 'snare', 'hat', 'open', 'other', 'other', 'other', 'other', 'perc', 'perc']));
  for (const n of [56, 60, 62, 63, 75, 76]) assert.equal(two.map[n], 44, 'note ' + n);
  for (const n of [61, 64, 77]) assert.equal(two.map[n], 45, 'note ' + n);
  const one = D.fromPads('K', padsOf(['kick', 'snare', 'hat', 'perc']));
  for (const n of [56, 60, 61, 62, 63, 64, 75, 76, 77]) assert.equal(one.map[n], 39, 'note ' + n);
  const shakerOnly = D.fromPads('K', padsOf(['kick', 'snare', 'hat', 'shaker']));
  for (const n of [56, 60, 61, 62, 63, 64, 75, 76, 77, 54, 70, 82]) assert.equal(shakerOnly.map[n], 39, 'note ' + n);
});

test('a kit with only open hats plays closed hats on the first open hat pad', () => {
  const layout = D.fromPads('Opens', padsOf(['kick', 'snare', 'open', 'open']));
  assert.equal(layout.map[42], 38);
  assert.equal(layout.map[44], 38);
  assert.equal(layout.map[46], 38);
  assert.match(layout.text, /closed hat on the open hat pad 3/);
  assert.equal(layout.text, 'Drums mapped to your Maschine kit "Opens": kick pad 1, snare pad 2, clap on the snare pad 2, '
    + 'rim on the snare pad 2, closed hat on the open hat pad 3, open hat pad 3, crash on the open hat pad 3. '
    + 'No pad for ride, perc, shaker, so those hits are left out.');
});

test('lacking texts name one, two or three missing basics', () => {
  assert.equal(D.lacking({ kick: [36], clap: [37], open: [38] }), '');
  assert.equal(D.lacking({ snare: [37], hat: [38] }), 'This kit has no kick pad. Use Learn my drum pads, or pick another kit.');
  assert.equal(D.lacking({ hat: [38] }), 'This kit has no kick pad and no snare or clap pad. Use Learn my drum pads, or pick another kit.');
});

test('learned pads: the map, the summary and the missing kinds', () => {
  const layout = D.fromLearned('', { kick: 36, snare: 38, hat: 42, clap: null, open: 3.5, crash: 128 });
  assert.equal(layout.mode, 'learned');
  assert.equal(layout.name, 'my pads');
  assert.deepEqual(layout.learned, { kick: 36, snare: 38, hat: 42 });
  assert.equal(layout.map[39], 38);
  assert.equal(layout.map[37], 38);
  assert.equal(layout.map[46], 42);
  assert.equal(layout.map[51], 42);
  for (const n of [49, 54, 56, 63, 70, 82]) assert.equal(layout.map[n], null);
  assert.deepEqual(layout.missing, ['crash', 'perc', 'shaker']);
  assert.equal(layout.text, 'Drums mapped to the pads you hit (my pads): kick C1 (36), snare D1 (38), clap on the snare pad, '
    + 'rim on the snare pad, closed hat F#1 (42), open hat on the closed hat pad, ride on the closed hat pad. '
    + 'No pad for crash, perc, shaker, so those hits are left out.');
  assert.deepEqual(D.fromLearned('x', { kick: -1 }), { ok: false, error: 'No pads were learned. Hit a pad when Quillmere asks for it.' });
  assert.equal(D.fromLearned('x', null).ok, false);
  assert.equal(D.fromLearned('Only kick', { kick: 36 }).ok, true);
});

test('two or more kinds learned on one note are named', () => {
  const end = ". If that's not what you meant, Cancel and learn them again.";
  assert.equal(D.sharedNotes({ kick: 36, snare: 36 }), 'Kick and snare are both on C1 (36)' + end);
  assert.equal(D.sharedNotes({ kick: 40, snare: 36, hat: 40, crash: 40, clap: 36 }),
    'Snare and clap are both on C1 (36); kick, closed hat and crash are all on E1 (40)' + end);
  assert.equal(D.sharedNotes({ kick: 36, snare: 38 }), '');
  assert.equal(D.noteName(0), 'C-2');
  assert.equal(D.noteName(127), 'G8');
});

test('notes onto pads: unmapped hits dropped, hits on one pad at one tick merged', () => {
  const layout = { map: { 36: 36, 38: 37, 40: 37, 42: null } };
  const notes = [{ t: 0, d: 60, n: 38, v: 90 }, { t: 0, d: 120, n: 40, v: 110 }, { t: 0, d: 10, n: 42, v: 80 },
    { t: 480, d: 100, n: 38, v: 110 }, { t: 480, d: 300, n: 40, v: 90 }, { t: 960, d: 50, n: 58, v: 50 }];
  const before = JSON.stringify(notes);
  assert.deepEqual(D.mapNotes(notes, layout), [{ t: 0, d: 120, n: 37, v: 110 }, { t: 480, d: 100, n: 37, v: 110 }]);
  assert.equal(JSON.stringify(notes), before);
});

test('applying layouts to a song', () => {
  const drums = { id: 'drums-0', role: 'drums', name: 'Drums', ch: 9, notes: [{ t: 0, d: 60, n: 42, v: 90 }] };
  const bass = { id: 'bass-1', role: 'bass', name: 'Bass', ch: 0, notes: [{ t: 0, d: 60, n: 36, v: 90 }] };
  const song = { title: 'T', parts: [drums, bass], tracks: {} };
  assert.equal(D.applyToSong(song, () => null), song);
  assert.equal(D.applyToSong({ parts: [bass] }, () => D.standard()).parts[0], bass);
  assert.equal(D.applyToSong(null, () => D.standard()), null);
  const out = D.applyToSong(song, () => D.standard());
  assert.notEqual(out, song);
  assert.equal(out.parts[1], bass);
  assert.deepEqual(out.parts[0].notes, [{ t: 0, d: 60, n: 38, v: 90 }]);
  assert.equal(out.tracks['drums-0'], out.parts[0].notes);
  assert.equal(out.tracks['bass-1'], bass.notes);
  assert.deepEqual(out.drumLayouts, ['Drums: ' + D.standard().text]);
  assert.equal(song.parts[0].notes[0].n, 42);
});

test('stored layouts are cleaned', () => {
  assert.equal(D.clean({ mode: 'standard' }), null);
  assert.equal(D.clean(null), null);
  assert.equal(D.clean('maschine'), null);
  for (const bad of [128, -1, 3.5, '36']) assert.equal(D.clean({ mode: 'learned', map: { 36: bad } }), null, String(bad));
  const stored = {
    mode: 'maschine', name: 'x'.repeat(200), map: { 36: 36, 38: 37, 99: 50, 42: 'a' }, missing: ['tom', 'crash', 'bogus'],
    pads: [{ pad: 40, name: 'p'.repeat(90), role: 'bass' }, 'junk', { pad: 'x', role: 'kick' }, { pad: 3.9, name: 5, role: 'hat' }],
    used: { kick: { note: 36, as: 'kick' }, snare: { note: 37, as: 'toString' }, hat: { note: 200, as: 'hat' } },
    ok: true, extra: 1,
  };
  const c = D.clean(stored);
  assert.equal(c.name.length, 120);
  assert.equal(Object.keys(c.map).length, 35);
  assert.equal(c.map[36], 36);
  assert.equal(c.map[42], null);
  assert.equal(c.map[99], undefined);
  assert.deepEqual(c.missing, ['crash']);
  assert.deepEqual(c.pads, [{ pad: 16, name: 'p'.repeat(80), role: 'other' }, { pad: 1, name: '', role: 'other' },
    { pad: 1, name: '', role: 'kick' }, { pad: 3, name: '5', role: 'hat' }]);
  assert.deepEqual(c.used, { kick: { note: 36, as: 'kick' } });
  assert.equal('ok' in c, false);
  assert.equal('extra' in c, false);
  assert.equal(c.text, 'Drums mapped to your Maschine kit "' + 'x'.repeat(120) + '": kick pad 1. No pad for crash, so those hits are left out.');
  // Without `used`, the summary is rebuilt from the map: a kind on a fallback pad reads as its own.
  const learned = D.fromLearned('mine', { kick: 36, snare: 38 });
  const rebuilt = D.clean({ mode: 'learned', name: 'mine', map: learned.map, learned: { kick: 36, snare: 38, hat: 'x' } });
  assert.deepEqual(rebuilt.learned, { kick: 36, snare: 38 });
  assert.match(rebuilt.text, /clap D1 \(38\)/);
  assert.equal(D.effective(stored).text, c.text);
});

// Each note the generator writes, with the pad kind it must land on when the kit has every kind.
const GENERATED_DRUMS = { 36: 'kick', 37: 'rim', 38: 'snare', 39: 'clap', 42: 'hat', 46: 'open', 49: 'crash', 51: 'ride',
  54: 'shaker', 63: 'perc', 70: 'shaker', 82: 'shaker' };

test('read and learned layouts map every generated drum note as the table says', async () => {
  const read = await readKit(kitBytes(KIT));
  const padOf = (kind) => 35 + KIT.findIndex((s) => s.role === kind) + 1;
  for (const [n, kind] of Object.entries(GENERATED_DRUMS)) assert.equal(read.map[n], padOf(kind), 'read note ' + n);
  const learned = D.fromLearned('', { kick: 48, snare: 49, clap: 50, hat: 51, open: 52, crash: 53, perc: 54 });
  const want = { kick: 48, rim: 49, snare: 49, clap: 50, hat: 51, open: 52, crash: 53, ride: 51, shaker: 54, perc: 54 };
  for (const [n, kind] of Object.entries(GENERATED_DRUMS)) assert.equal(learned.map[n], want[kind], 'learned note ' + n);
});

test('generated songs: every drum note lands on its pad or is left out as the layout says', (t) => {
  let Engine;
  try {
    Engine = require('../../web/engine.js');
    if (typeof Engine.generate !== 'function') return t.skip('Engine.generate is not written yet');
  } catch (e) {
    return t.skip('engine.js does not load yet: ' + e.message);
  }
  let song;
  try {
    song = Engine.generate({ genre: 'hiphop', structure: 'full', tracks: ['drums', 'kick', 'snare', 'hats', 'perc', 'bass'],
      seeds: { song: 5, chords: 6, drums: 7, bass: 8, melody: 9 } });
  } catch (e) {
    return t.skip('Engine.generate does not run yet: ' + e.message);
  }
  const layouts = [D.standard(), D.fromLearned('', { kick: 60, snare: 61, hat: 62 })];
  for (const layout of layouts) {
    const drumParts = song.parts.map((p) => Object.assign({}, p, { ch: p.role === 'bass' ? 0 : 9 }));
    const out = D.applyToSong(Object.assign({}, song, { parts: drumParts }), () => layout);
    out.parts.forEach((p, i) => {
      if (drumParts[i].ch !== 9) return assert.equal(p, drumParts[i]);
      const wantNotes = new Set(drumParts[i].notes.filter((n) => layout.map[n.n] != null).map((n) => n.t + '|' + layout.map[n.n]));
      assert.deepEqual(new Set(p.notes.map((n) => n.t + '|' + n.n)), wantNotes);
      for (const n of drumParts[i].notes) assert.ok(Object.prototype.hasOwnProperty.call(layout.map, n.n), 'note ' + n.n + ' in the table');
    });
  }
});
