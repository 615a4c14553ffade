// Maschine kit files for the kit reader's tests, built from the few byte structures the reader matches,
// and compressed streams to hide them in. Loads in Node (require) and as a page script (global
// `QMKitFiles`), so the same files are read in Node and in WebKitGTK.
(function (root, factory) {
  const api = factory();
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.QMKitFiles = api;
})(typeof globalThis !== 'undefined' ? globalThis : this, function () {
  'use strict';

  const ENGINE_PREFIX = 'NI::MASCHINE::DATA::';
  const ascii = (text) => [...new TextEncoder().encode(text)];
  const str = (text) => [0x01, ascii(text).length, ...ascii(text)];
  const objNum = (v) => (v < 256 ? [0x01, v] : [0x02, v & 0xFF, v >> 8]);
  const FILL = [0x11, 0x22, 0x33, 0x44];
  const MARKER = [0x00, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00];
  const CLASS_NUMBERS = { Group: 5, EQ: 6, Sampler: 10, Kick: 11, Snare: 12, Hihat: 13, Tom: 14, Perc: 15,
    Cymbal: 300, AudioModule: 17, BassSynth: 18, Compressor: 19 };

  // A module slot: the class named in full where it first occurs, by number after that.
  function moduleSlot(cls, seen) {
    const num = CLASS_NUMBERS[cls];
    const naming = seen.has(cls) ? [] : str(ENGINE_PREFIX + cls);
    seen.add(cls);
    return [...MARKER, 0x00, ...objNum(num), ...naming];
  }

  function record(n, name, pad1) {
    const numbers = pad1 ? [0x01, 0x01, 0x00, ...objNum(n), 0x00, 0x00, ...objNum(n + 1)] : [...objNum(n), ...objNum(n + 1)];
    return [0, 0, 0, 0, 0, 0, ...numbers, 0x00, ...str(name)];
  }

  // sound: {name, modules: [class...], sample}
  function soundBytes(sound, index, seen, pad1) {
    const out = [...record(100 + index * 4, sound.name, pad1), ...FILL];
    for (const cls of sound.modules || []) out.push(...moduleSlot(cls, seen), ...FILL);
    if (sound.sample) out.push(...str(sound.sample), ...FILL);
    return out;
  }

  // What a group file holds before its sounds: a head and the group's class named in full.
  const groupHead = () => [...ascii('KITHEAD'), ...FILL, ...objNum(CLASS_NUMBERS.Group), ...str(ENGINE_PREFIX + 'Group'), ...FILL];

  function kitBytes(sounds, opts) {
    const o = opts || {};
    const seen = new Set();
    const out = groupHead();
    if (o.before) for (let i = 0; i < o.before; i++) out.push(...record(10 + i * 2, 'Stray ' + i, false), ...FILL);
    sounds.forEach((s, i) => out.push(...soundBytes(s, i, seen, i === 0 && !o.noPad1)));
    while (out.length < 64) out.push(0x55);
    return Uint8Array.from(out);
  }

  const KIT = [
    { name: 'Kick Deep', modules: ['Kick'], role: 'kick' },
    { name: 'Snare Tight', modules: ['EQ', 'Snare'], role: 'snare' },
    { name: 'Closed HH', modules: ['Hihat'], role: 'hat' },
    { name: 'OpenHH', modules: ['Hihat'], role: 'open' },
    { name: 'Clap 1', modules: ['Sampler'], sample: 'Drums/Clap/Clap 1.wav', role: 'clap' },
    { name: 'Rim Shot', role: 'rim' },
    { name: 'Crash A', modules: ['Cymbal'], role: 'crash' },
    { name: 'Big Ride', modules: ['Cymbal'], role: 'ride' },
    { name: 'Conga Hi', modules: ['Perc'], role: 'perc' },
    { name: 'Bongo', modules: ['Perc'], role: 'perc' },
    { name: 'Shaker 2', modules: ['Compressor', 'Perc'], role: 'shaker' },
    { name: 'Tom Lo', modules: ['Tom'], role: 'tom' },
    { name: 'Groove', modules: ['AudioModule'], role: 'loop' },
    { name: '808 Sub', modules: ['BassSynth'], role: 'other' },
    { name: 'Thing', modules: ['Sampler'], sample: 'Loops/thing.WAV', role: 'loop' },
    { name: 'Swell', modules: ['Sampler'], sample: 'Library\\Cymbals\\Crash Reverse.aiff', role: 'other' },
  ];

  const extraSounds = (count) => Array.from({ length: count }, (_, i) => ({ name: 'More ' + i, modules: ['Kick'] }));

  function concat(...parts) {
    const arrays = parts.map((p) => (p instanceof Uint8Array ? p : Uint8Array.from(p)));
    const out = new Uint8Array(arrays.reduce((n, a) => n + a.length, 0));
    let at = 0;
    for (const a of arrays) {
      out.set(a, at);
      at += a.length;
    }
    return out;
  }

  // A preset: some chunk bytes, the compressed group, then bytes after the stream.
  function wrap(inner, tail) {
    return concat(ascii('VST3 preset chunk'), FILL, inner, tail || ascii('Info trailer'));
  }

  // Like wrap, with compressible text around the stream, so that compressing it again hides the stream's bytes
  // (a stored block would leave them in plain sight).
  function wrapHidden(inner) {
    return concat(ascii('chunk '.repeat(2000)), inner, ascii(' end'.repeat(500)));
  }

  // What a ".vstpreset" keeps after the component state that holds the group: the controller state
  // and the chunk list that ends the file.
  function presetTail() {
    const list = concat(ascii('List'), [3, 0, 0, 0], ascii('Comp'), new Uint8Array(16), ascii('Cont'), new Uint8Array(16),
      ascii('Info'), new Uint8Array(16));
    return concat(ascii('controller state '.repeat(40)), [0, 1, 2, 3, 0x78, 0x9C, 0x1F, 0x8B], list);
  }

  // A preset file holding the group data in a stream, as the plug-in saves its state.
  function presetFile(stream) {
    return concat(ascii('VST3'), [1, 0, 0, 0], ascii('0123456789ABCDEF0123456789ABCDEF'), new Uint8Array(8), stream, presetTail());
  }

  // Deterministic pseudo-random bytes for fuzzing.
  function randomSource(seed) {
    let s = seed >>> 0;
    return () => {
      s = (s + 0x6D2B79F5) >>> 0;
      let t = Math.imul(s ^ (s >>> 15), s | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  // Bytes no compressor shrinks much, for streams whose output must stay large.
  function noise(length, seed) {
    const rand = randomSource(seed);
    const out = new Uint8Array(length);
    for (let i = 0; i < length; i++) out[i] = (rand() * 256) | 0;
    return out;
  }

  // A zlib or gzip stream made by the engine itself.
  async function compress(bytes, kind) {
    const stream = new CompressionStream(kind === 'gzip' ? 'gzip' : 'deflate');
    const writer = stream.writable.getWriter();
    writer.write(concat(bytes));
    writer.close();
    const pieces = [];
    const reader = stream.readable.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return concat(...pieces);
      pieces.push(value);
    }
  }

  // A zlib stream of `length` zero bytes at deflate's highest ratio, built bit by bit in a few
  // milliseconds: one block whose own codes give a match of 258 bytes at distance 1 two bits in all, so
  // 1 GiB of zeros takes about 1 MB.
  function zerosZlib(length) {
    const matches = Math.floor((length - 1) / 258);
    const literals = length - 1 - matches * 258;
    const out = new Uint8Array(Math.ceil((200 + 2 * matches + 2 * literals) / 8) + 8);
    let byte = 0;
    let bit = 0;
    let at = 0;
    const put = (value, count) => { // extra bits and header fields: least significant bit first
      for (let i = 0; i < count; i++) {
        byte |= ((value >> i) & 1) << bit;
        if (++bit === 8) { out[at++] = byte; byte = 0; bit = 0; }
      }
    };
    const code = (value, count) => { // Huffman codes: most significant bit first
      for (let i = count - 1; i >= 0; i--) put((value >> i) & 1, 1);
    };
    out[at++] = 0x78;
    out[at++] = 0x9C;
    put(1, 1); // the last block
    put(2, 2); // with its own codes
    put(29, 5); // 286 literal/length codes
    put(0, 5); // one distance code
    put(14, 4); // 18 code length codes, in deflate's order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
    [0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2].forEach((len) => put(len, 3));
    // Code lengths by the code above (18: 0, 1: 10, 2: 11): literal 0 has 2, literals 1..255 none,
    // end of block 2, lengths 257..284 none, length 258 (285) 1; distance 1 has 1.
    code(3, 2);
    code(0, 1); put(138 - 11, 7);
    code(0, 1); put(117 - 11, 7);
    code(3, 2);
    code(0, 1); put(28 - 11, 7);
    code(2, 2);
    code(2, 2);
    // Codes now: length 258 is 0, literal 0 is 10, end of block 11; distance 1 is 0.
    code(2, 2);
    let zeroBits = 2 * matches;
    while (zeroBits > 0 && bit !== 0) { put(0, 1); zeroBits--; }
    at += Math.floor(zeroBits / 8); // the array is zero already
    put(0, zeroBits % 8);
    for (let i = 0; i < literals; i++) code(2, 2);
    code(3, 2);
    if (bit) put(0, 8 - bit);
    const adler = ((length % 65521) * 65536 + 1) >>> 0;
    [24, 16, 8, 0].forEach((shift) => { out[at++] = (adler >>> shift) & 0xFF; });
    return out.subarray(0, at);
  }

  // `count` gzip headers, each but the last holding the rest in its extra field, so that every one of
  // them is a stream start whose deflate data begins after the last.
  function nestedGzipHeaders(count) {
    let inner = [];
    for (let i = 0; i < count; i++) {
      const extra = i === 0 ? [] : [0x04, inner.length & 0xFF, inner.length >> 8, ...inner]; // FEXTRA, XLEN
      inner = [0x1F, 0x8B, 0x08, extra.length ? extra[0] : 0x00, 0, 0, 0, 0, 0, 0xFF, ...extra.slice(1)];
    }
    return Uint8Array.from(inner);
  }

  // Deflate data that never ends and never gives a byte: empty stored blocks, none of them the last.
  function emptyStoredBlocks(length) {
    const out = new Uint8Array(length);
    for (let at = 0; at + 5 <= length; at += 5) out.set([0x00, 0x00, 0x00, 0xFF, 0xFF], at);
    return out;
  }

  // `length` bytes: `count` nested gzip headers, then empty stored blocks to the end. Every header is
  // a stream that takes in all the rest of the bytes and fails only at their end.
  function headerChain(count, length) {
    const headers = nestedGzipHeaders(count);
    return concat(headers, emptyStoredBlocks(length - headers.length));
  }

  // A 1 MiB group file whose sixteen sounds are each followed by 64 KiB of ".wav": a sample extension
  // at every fourth byte, none of them the end of a path.
  function wavWindowsKit() {
    const dots = new Uint8Array(65536).fill(0x2E);
    const wav = ascii('wav');
    for (let at = 0; at + 4 <= dots.length; at += 4) dots.set(wav, at + 1);
    const seen = new Set();
    const pieces = [Uint8Array.from(groupHead())];
    KIT.forEach((s, i) => pieces.push(Uint8Array.from(soundBytes({ name: s.name, modules: s.modules }, i, seen, i === 0)), dots));
    return concat(...pieces);
  }

  // A sound record that fails both shapes only at their last tests: the second object number is one too
  // many, and the name's length runs into the next record's zeros.
  const NEAR_MISS_RECORD = [0, 0, 0, 0, 0, 0, 0x01, 0x01, 0x00, 0x01, 0xC8, 0x00, 0x00, 0x01, 0xCA, 0x00, 0x01, 0x05, ...ascii('.wav')];
  // A string head whose text is a sample extension and nothing else.
  const WAV_HEAD = [0x01, 0x04, ...ascii('.wav')];

  // `length` bytes of group data without a sound: the group head, then `unit` over and over.
  function headThenRepeated(unit, length) {
    const out = new Uint8Array(length);
    const head = groupHead();
    out.set(head);
    const piece = Uint8Array.from(unit);
    for (let at = head.length; at < length; at += piece.length) out.set(piece.subarray(0, Math.min(piece.length, length - at)), at);
    return out;
  }

  return {
    ENGINE_PREFIX, ascii, str, objNum, FILL, MARKER, CLASS_NUMBERS, record, kitBytes, KIT, extraSounds,
    concat, wrap, wrapHidden, presetTail, presetFile, randomSource, noise, compress, zerosZlib,
    nestedGzipHeaders, emptyStoredBlocks, headerChain, wavWindowsKit, NEAR_MISS_RECORD, WAV_HEAD, headThenRepeated,
  };
});
