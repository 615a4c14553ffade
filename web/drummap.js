// Quillmere drum pad layouts: General MIDI drum notes moved onto the pads of a Maschine kit (read from
// its file), of the standard Maschine pad order, or of pads the user hit one by one.
// Loads unchanged as a browser script (global `QMDrumMap`, after `QMValues`) and as a Node module.
(function (root, factory) {
  const values = root.QMValues || (typeof require === 'function' ? require('./values.js') : undefined);
  const api = factory(values);
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.QMDrumMap = api;
})(typeof globalThis !== 'undefined' ? globalThis : this, function (Values) {
  'use strict';

  // ---------------------------------------------------------------------------------------------
  // Pad kinds, the General MIDI table and the fallbacks
  // ---------------------------------------------------------------------------------------------

  const ROLES = ['kick', 'snare', 'clap', 'rim', 'hat', 'open', 'crash', 'ride', 'tom', 'shaker', 'perc', 'loop', 'other'];
  const DRUM_ROLES = ROLES.slice(0, 11);

  const LABEL = {
    kick: 'kick', snare: 'snare', clap: 'clap', rim: 'rim', hat: 'closed hat', open: 'open hat', crash: 'crash',
    ride: 'ride', tom: 'tom', shaker: 'shaker', perc: 'perc', loop: 'loop', other: 'other',
  };

  const PAD1 = 36;
  const MAX_PADS = 16;

  // General MIDI note -> the kind of pad it asks for; `second` asks for the kind's second pad.
  const GM = {};
  [
    [[35, 36], 'kick'], [[37], 'rim'], [[38, 40], 'snare'], [[39], 'clap'], [[41, 43, 45, 47, 48, 50], 'tom'],
    [[42, 44], 'hat'], [[46], 'open'], [[49, 52, 55, 57], 'crash'], [[51, 53, 59], 'ride'],
    [[54, 69, 70, 82], 'shaker'], [[56, 60, 62, 63, 75, 76], 'perc'],
  ].forEach(([notes, kind]) => notes.forEach((n) => { GM[n] = { kind, second: false }; }));
  [61, 64, 77].forEach((n) => { GM[n] = { kind: 'perc', second: true }; });
  const GM_NOTES = Object.keys(GM).map(Number).sort((a, b) => a - b);

  const FALLBACK = {
    kick: ['kick'], snare: ['snare', 'clap'], clap: ['clap', 'snare'], rim: ['rim', 'snare', 'clap'],
    hat: ['hat', 'open'], open: ['open', 'hat'], crash: ['crash', 'open', 'ride'], ride: ['ride', 'hat'],
    tom: ['tom', 'perc'], perc: ['perc', 'shaker'], shaker: ['shaker', 'perc'],
  };

  const SUMMARY_ROLES = ['kick', 'snare', 'clap', 'rim', 'hat', 'open', 'crash', 'ride', 'perc', 'shaker', 'tom'];
  const USED_ROLES = SUMMARY_ROLES.filter((k) => k !== 'tom');

  const LEARN_STEPS = [
    { kind: 'kick', prompt: 'Hit your kick pad' },
    { kind: 'snare', prompt: 'Hit your snare pad' },
    { kind: 'clap', prompt: 'Hit your clap pad' },
    { kind: 'hat', prompt: 'Hit your closed hat pad' },
    { kind: 'open', prompt: 'Hit your open hat pad' },
    { kind: 'crash', prompt: 'Hit your crash pad' },
    { kind: 'perc', prompt: 'Hit a percussion pad (shaker, conga or any perc)' },
  ];

  const HINT = "Maschine kits put sounds on their own pads. Pick Read my Maschine kit or Learn my drum pads so hats don't play as snares.";
  const STANDARD_WARN = 'Using the standard Maschine pad layout; Read my kit or Learn my pads if it sounds off.';
  const NO_READ = "Couldn't read the pads in this kit. Use Learn my drum pads instead.";
  const NO_LEARNED = 'No pads were learned. Hit a pad when Quillmere asks for it.';
  const MORE_GROUPS = ' This file has more than one group; Quillmere read the first one.';

  const SHARP_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

  const { own, isObject } = Values;
  const isMidiNote = (v) => Number.isInteger(v) && v >= 0 && v <= 127;
  const asText = (v) => (v === undefined || v === null ? '' : String(v));
  // The first `count` UTF-16 units of a text, one fewer when the cut would split a surrogate pair, so a
  // cut name never ends in half a character.
  function cutText(text, count) {
    const code = text.charCodeAt(count - 1);
    return text.slice(0, code >= 0xD800 && code <= 0xDBFF ? count - 1 : count);
  }

  function noteName(note) {
    return SHARP_NAMES[((note % 12) + 12) % 12] + (Math.floor(note / 12) - 2);
  }

  function padNote(pad) {
    return 35 + pad;
  }

  // ---------------------------------------------------------------------------------------------
  // Maps, summaries and layouts
  // ---------------------------------------------------------------------------------------------

  function findPad(padLists, gm) {
    for (const kind of FALLBACK[gm.kind]) {
      const list = padLists[kind];
      if (!Array.isArray(list) || list.length === 0) continue;
      const note = gm.second && kind === gm.kind && list.length > 1 ? list[1] : list[0];
      return { note, as: kind };
    }
    return null;
  }

  // Pad lists (kind -> pad notes in pad order) to {map, used, missing}.
  function build(padLists) {
    const lists = padLists || {};
    const map = {};
    const used = {};
    for (const n of GM_NOTES) {
      const found = findPad(lists, GM[n]);
      map[n] = found ? found.note : null;
      if (!GM[n].second && !own(used, GM[n].kind)) used[GM[n].kind] = found;
    }
    const missing = USED_ROLES.filter((k) => !used[k]);
    return { map, used, missing };
  }

  function lacking(padLists) {
    const filled = (k) => Array.isArray(padLists[k]) && padLists[k].length > 0;
    const absent = [];
    if (!filled('kick')) absent.push('kick pad');
    if (!filled('snare') && !filled('clap')) absent.push('snare or clap pad');
    if (!filled('hat') && !filled('open')) absent.push('hi-hat pad');
    if (absent.length === 0) return '';
    const list = absent.length === 1 ? absent[0]
      : absent.slice(0, -1).join(', no ') + ' and no ' + absent[absent.length - 1];
    return 'This kit has no ' + list + '. Use Learn my drum pads, or pick another kit.';
  }

  function rolesFromMap(map) {
    const lists = {};
    for (const n of GM_NOTES) {
      const gm = GM[n];
      const target = map ? map[n] : undefined;
      if (gm.second || own(lists, gm.kind) || !Number.isInteger(target)) continue;
      lists[gm.kind] = [target];
    }
    return build(lists).used;
  }

  function describe(layout, used) {
    const lay = layout || {};
    const uses = used || lay.used || rolesFromMap(lay.map);
    const learned = lay.mode === 'learned';
    const position = (note) => (learned ? noteName(note) + ' (' + note + ')' : 'pad ' + (note - 35));
    const pieces = [];
    for (const kind of SUMMARY_ROLES) {
      const use = uses[kind];
      if (!use) continue;
      if (use.as === kind) pieces.push(LABEL[kind] + ' ' + position(use.note));
      else if (kind !== 'tom') pieces.push(LABEL[kind] + ' on the ' + LABEL[use.as] + ' ' + (learned ? 'pad' : position(use.note)));
    }
    if (lay.mode === 'standard') return STANDARD_WARN + ' (' + pieces.join(', ') + '. Percussion is left out.)';
    const name = asText(lay.name);
    const head = lay.mode === 'maschine'
      ? 'Drums mapped to your Maschine kit "' + name + '"'
      : 'Drums mapped to the pads you hit' + (name ? ' (' + name + ')' : '');
    let text = head + ': ' + pieces.join(', ') + '.';
    const missing = (Array.isArray(lay.missing) ? lay.missing : []).filter((k) => k !== 'tom' && own(LABEL, k));
    if (missing.length) text += ' No pad for ' + missing.map((k) => LABEL[k]).join(', ') + ', so those hits are left out.';
    return text;
  }

  function fromPads(name, pads) {
    const given = (Array.isArray(pads) ? pads : []).filter(isObject);
    const lists = {};
    const inPadOrder = given.filter((p) => Number.isInteger(p.pad) && p.pad >= 1 && p.pad <= MAX_PADS)
      .slice().sort((a, b) => a.pad - b.pad);
    for (const p of inPadOrder) {
      if (!DRUM_ROLES.includes(p.role)) continue;
      (lists[p.role] = lists[p.role] || []).push(padNote(p.pad));
    }
    const refusal = lacking(lists);
    if (refusal) return { ok: false, error: refusal };
    const built = build(lists);
    const layout = {
      ok: true, mode: 'maschine', name: cutText(asText(name) || 'your kit', 120),
      map: built.map, missing: built.missing, used: built.used,
      pads: given.map((p) => ({ pad: p.pad, name: cutText(asText(p.name), 80), role: p.role })),
      text: '',
    };
    layout.text = describe(layout);
    return layout;
  }

  function fromLearned(name, learned) {
    const lists = {};
    const kept = {};
    for (const step of LEARN_STEPS) {
      const note = own(learned, step.kind) ? learned[step.kind] : undefined;
      if (!isMidiNote(note)) continue;
      lists[step.kind] = [note];
      kept[step.kind] = note;
    }
    if (Object.keys(kept).length === 0) return { ok: false, error: NO_LEARNED };
    const built = build(lists);
    const layout = {
      ok: true, mode: 'learned', name: cutText(asText(name) || 'my pads', 120),
      map: built.map, missing: built.missing, used: built.used, learned: kept, text: '',
    };
    layout.text = describe(layout);
    return layout;
  }

  function sharedNotes(learned) {
    const byNote = new Map();
    for (const step of LEARN_STEPS) {
      const note = own(learned, step.kind) ? learned[step.kind] : undefined;
      if (!Number.isInteger(note)) continue;
      if (!byNote.has(note)) byNote.set(note, []);
      byNote.get(note).push(step.kind);
    }
    const pieces = [...byNote.keys()].sort((a, b) => a - b).filter((n) => byNote.get(n).length > 1).map((n) => {
      const labels = byNote.get(n).map((k) => LABEL[k]);
      const list = labels.slice(0, -1).join(', ') + ' and ' + labels[labels.length - 1];
      return list + ' are ' + (labels.length === 2 ? 'both' : 'all') + ' on ' + noteName(n) + ' (' + n + ')';
    });
    if (pieces.length === 0) return '';
    const text = pieces.join('; ');
    return text.charAt(0).toUpperCase() + text.slice(1) + ". If that's not what you meant, Cancel and learn them again.";
  }

  // Pad 1 kick, 2 snare, 3 closed hat, 4 open hat, 6 second snare or clap; pads 7 to 16 vary by kit.
  function standard() {
    const built = build({ kick: [36], snare: [37], hat: [38], open: [39], clap: [41] });
    const layout = {
      ok: true, mode: 'standard', name: 'Standard Maschine pads',
      map: built.map, missing: built.missing, used: built.used, text: '',
    };
    layout.text = describe(layout);
    return layout;
  }

  function cleanPad(p) {
    if (!isObject(p)) return { pad: 1, name: '', role: 'other' };
    const n = typeof p.pad === 'number' && Number.isFinite(p.pad) ? Math.trunc(p.pad) : 0;
    return {
      pad: Math.max(1, Math.min(MAX_PADS, n)),
      name: cutText(asText(p.name), 80),
      role: ROLES.includes(p.role) ? p.role : 'other',
    };
  }

  // A stored layout is data, not trusted: keep only what a layout should hold, or null.
  function clean(stored) {
    if (!isObject(stored) || (stored.mode !== 'maschine' && stored.mode !== 'learned')) return null;
    const map = {};
    let any = false;
    for (const n of GM_NOTES) {
      const v = own(stored.map, String(n)) ? stored.map[n] : null;
      map[n] = isMidiNote(v) ? v : null;
      if (map[n] !== null) any = true;
    }
    if (!any) return null;
    const copy = {
      mode: stored.mode,
      name: cutText(asText(stored.name), 120),
      map,
      missing: Array.isArray(stored.missing) ? stored.missing.filter((k) => USED_ROLES.includes(k)) : [],
    };
    if (isObject(stored.used)) {
      copy.used = {};
      for (const kind of DRUM_ROLES) {
        const u = own(stored.used, kind) ? stored.used[kind] : null;
        if (isObject(u) && isMidiNote(u.note) && own(FALLBACK, u.as)) copy.used[kind] = { note: u.note, as: u.as };
      }
    }
    if (stored.mode === 'maschine' && Array.isArray(stored.pads)) copy.pads = stored.pads.slice(0, MAX_PADS).map(cleanPad);
    if (stored.mode === 'learned' && isObject(stored.learned)) {
      copy.learned = {};
      for (const step of LEARN_STEPS) {
        const v = own(stored.learned, step.kind) ? stored.learned[step.kind] : null;
        if (isMidiNote(v)) copy.learned[step.kind] = v;
      }
    }
    copy.text = describe(copy);
    return copy;
  }

  function effective(choice) {
    if (!choice) return null;
    if (choice.mode === 'standard') return standard();
    return clean(choice);
  }

  // Notes moved onto the layout's pads; hits without a pad are dropped, two hits on one pad at one tick merge.
  function mapNotes(notes, layout) {
    const map = (layout && layout.map) || {};
    const out = [];
    const kept = new Map();
    for (const note of Array.isArray(notes) ? notes : []) {
      if (!note) continue;
      const target = own(map, String(note.n)) ? map[note.n] : null;
      if (!Number.isInteger(target)) continue;
      const key = note.t + '|' + target;
      const earlier = kept.get(key);
      if (earlier) {
        if (note.v > earlier.v) {
          earlier.v = note.v;
          earlier.d = Math.max(earlier.d, note.d);
        }
        continue;
      }
      const copy = Object.assign({}, note, { n: target });
      kept.set(key, copy);
      out.push(copy);
    }
    return out;
  }

  function applyToSong(song, layoutFor) {
    if (!song || !Array.isArray(song.parts)) return song;
    const lines = [];
    let mapped = false;
    const parts = song.parts.map((part) => {
      if (!part || part.ch !== 9 || typeof layoutFor !== 'function') return part;
      const layout = layoutFor(part);
      if (!layout || !layout.map) return part;
      mapped = true;
      const line = part.name + ': ' + (layout.text || describe(layout));
      if (!lines.includes(line)) lines.push(line);
      return Object.assign({}, part, { notes: mapNotes(part.notes, layout) });
    });
    if (!mapped) return song;
    const tracks = {};
    for (const part of parts) if (part) tracks[part.id] = part.notes;
    return Object.assign({}, song, { parts, tracks, drumLayouts: lines });
  }

  // ---------------------------------------------------------------------------------------------
  // Maschine kit reader: find the group data (plain, or inside zlib/gzip streams), read its sixteen
  // sounds, classify each pad. Pure logic on bytes; every failure ends as NO_READ.
  // ---------------------------------------------------------------------------------------------

  const ENGINE_PREFIX = 'NI::MASCHINE::DATA::';
  const PREFIX_BYTES = Uint8Array.from(ENGINE_PREFIX, (c) => c.charCodeAt(0));
  const ENGINES = ['Sampler', 'AudioModule', 'Kick', 'Snare', 'Hihat', 'Tom', 'Perc', 'Cymbal', 'BassSynth', 'PluginHost'];
  const INFLATE_BUDGET = 33554432;
  const MAX_STREAMS = 64;
  const SOUND_WINDOW = 65536;
  const MIN_GROUP_BYTES = 64;
  const NAME_LIMIT = 128;
  const CLASS_STRING_LIMIT = 80;
  const PATH_LIMIT = 255;
  // Records counted from pad 1: 16 pads plus 15 more already prove a second group.
  const MAX_RECORDS = 2 * MAX_PADS - 1;
  const MODULE_MARKER = Uint8Array.of(0x00, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00);
  const ZERO_BYTE = Uint8Array.of(0x00);
  const SAMPLE_EXTENSIONS = ['wav', 'aif', 'aiff', 'flac', 'ogg', 'mp3'];
  const isZlibSecondByte = (b) => b === 0x01 || b === 0x5E || b === 0x9C || b === 0xDA;
  const TOO_BIG = 'inflated stream too big';

  function toBytes(input) {
    if (input instanceof Uint8Array) return input;
    if (input instanceof ArrayBuffer) return new Uint8Array(input);
    if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
    if (Array.isArray(input)) return Uint8Array.from(input);
    return new Uint8Array(0);
  }

  // Giving way to the page. A file of 16 MiB, or a stream's 32 MiB of output, takes a while to look
  // through, and the page's timers and input must not wait for it: the reader's long loops go a slice of
  // SLICE bytes at a time (a few milliseconds at most), each written as a generator that yields between
  // its slices. parseGroup runs such a generator to its end at once; a file read lets the page run
  // between slices whenever it has held the thread for BREATH_MS.
  const SLICE = 65536;
  const BREATH_MS = 16;

  let lastBreath = 0;
  const clock = () => (typeof performance === 'object' && performance ? performance.now() : Date.now());

  // Lets the page's timers and input run when this task has held the thread for a while.
  async function breathe() {
    if (clock() - lastBreath < BREATH_MS) return;
    await new Promise((resolve) => setTimeout(resolve, 0));
    lastBreath = clock();
  }

  function finishAtOnce(steps) {
    for (;;) {
      const step = steps.next();
      if (step.done) return step.value;
    }
  }

  async function finishGivingWay(steps) {
    for (;;) {
      const step = steps.next();
      if (step.done) return step.value;
      await breathe();
    }
  }

  // The first position from `from` to `last` that `search(from, last)` finds, looked for a slice at a
  // time; -1 when there is none.
  function* firstInSlices(from, last, search) {
    for (let at = from; at <= last; at += SLICE) {
      const found = search(at, Math.min(last, at + SLICE - 1));
      if (found !== -1) return found;
      yield;
    }
    return -1;
  }

  // Bytes walked one by one before each jump to the next first byte: a jump is a call into the engine,
  // dearer than a compare, so data dense with the first byte costs one jump per run of it rather than
  // one per byte, and sparse data a jump per NEAR_RUN bytes at most.
  const NEAR_RUN = 64;

  // The data before `end`, for a search that must stop there: the engine's own search has no end of
  // its own. A view costs an object, so a search makes one per slice or window, not per step.
  const upTo = (data, end) => data.subarray(0, Math.max(0, end));

  // The first position from `from` to `last` that holds the byte `first` and passes `matchesAt`, or -1.
  function scanFor(data, first, from, last, matchesAt) {
    const view = upTo(data, last + 1);
    for (let i = from; i !== -1 && i <= last; i = view.indexOf(first, i)) {
      for (const near = Math.min(last, i + NEAR_RUN); i <= near; i++) {
        if (data[i] === first && matchesAt(data, i)) return i;
      }
    }
    return -1;
  }

  // Straight scan for a byte pattern, first byte first (then its last byte, then the rest): the first
  // match in `data` that starts at `from` or later. A search inside a window is given the data up to
  // the window's end (`upTo`), so it never looks past it. The walk is written out here, as scanFor's
  // is, because a call per byte tried would cost more than the compares.
  function indexOfBytes(data, pattern, from) {
    const last = data.length - pattern.length;
    const first = pattern[0];
    const span = pattern.length - 1;
    const final = pattern[span];
    for (let i = from; i !== -1 && i <= last; i = data.indexOf(first, i)) {
      for (const near = Math.min(last, i + NEAR_RUN); i <= near; i++) {
        if (data[i] !== first || data[i + span] !== final) continue;
        let k = 1;
        while (k < span && data[i + k] === pattern[k]) k++;
        if (k >= span) return i;
      }
    }
    return -1;
  }

  // The first match of a byte pattern from `from` on, looked for a slice at a time.
  const findBytes = (data, pattern, from) =>
    firstInSlices(from, data.length - pattern.length, (at, last) => indexOfBytes(upTo(data, last + pattern.length), pattern, at));

  const isWordByte = (b) => (b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x5A) || (b >= 0x61 && b <= 0x7A) || b === 0x5F;
  const isAlnumByte = (b) => isWordByte(b) && b !== 0x5F;
  const lowerByte = (b) => (b >= 0x41 && b <= 0x5A ? b + 32 : b);

  const utf8 = new TextDecoder('utf-8', { fatal: false });
  const decodeText = (data, from, to) => utf8.decode(data.slice(from, to)); // a copy: see joinPieces

  // Integer: a count byte 0..4, then that many bytes, least significant first.
  function readInt(data, at) {
    if (at >= data.length) return null;
    const count = data[at];
    if (count > 4 || at + 1 + count > data.length) return null;
    let value = 0;
    for (let k = count; k >= 1; k--) value = value * 256 + data[at + k];
    return { value, count, next: at + 1 + count };
  }

  // String: 01 L, then L text bytes (1..limit, none below 0x20, none 0x7F).
  function readString(data, at, limit) {
    if (at + 2 > data.length || data[at] !== 0x01) return null;
    const len = data[at + 1];
    const end = at + 2 + len;
    if (len < 1 || len > limit || end > data.length) return null;
    for (let i = at + 2; i < end; i++) if (data[i] < 0x20 || data[i] === 0x7F) return null;
    return { text: decodeText(data, at + 2, end), next: end };
  }

  function readObjectNumber(data, at) {
    if (!(data[at] >= 1 && data[at] <= 4)) return null; // a count of 1 to 4, told before anything is made
    const n = readInt(data, at);
    return n && n.count >= 1 ? n : null;
  }

  // Pad-1 shape after the six zeros: 01 01 00, n, 00 00, n + 1, 00, name.
  function pad1Record(data, at) {
    if (data[at] !== 0x01 || data[at + 1] !== 0x01 || data[at + 2] !== 0x00) return null;
    const a = readObjectNumber(data, at + 3);
    if (!a || data[a.next] !== 0x00 || data[a.next + 1] !== 0x00) return null;
    const b = readObjectNumber(data, a.next + 2);
    if (!b || b.value !== a.value + 1 || data[b.next] !== 0x00) return null;
    return readString(data, b.next + 1, NAME_LIMIT);
  }

  // Ordinary shape after the six zeros: n, n + 1, 00, name.
  function ordinaryRecord(data, at) {
    const a = readObjectNumber(data, at);
    if (!a) return null;
    const b = readObjectNumber(data, a.next);
    if (!b || b.value !== a.value + 1 || data[b.next] !== 0x00) return null;
    return readString(data, b.next + 1, NAME_LIMIT);
  }

  // The data's whole aligned four-byte words, to pass over long runs of zeros a word at a time:
  // {words, first} where words[k] holds the bytes from data index first + 4k.
  function wordsOf(data) {
    const start = (data.byteOffset + 3) & ~3;
    const count = Math.max(0, (data.byteOffset + data.length - start) >> 2);
    return { words: new Uint32Array(data.buffer, start, count), first: start - data.byteOffset };
  }

  // Sound records from the first pad-1-shaped one on, at most MAX_RECORDS of them, looked for a slice
  // at a time.
  function* soundRecords(data) {
    const search = Object.assign({ at: 0, zeros: 0, records: [] }, wordsOf(data));
    while (recordsInSlice(data, search)) yield;
    return search.records;
  }

  // Goes on with the search for sound records from `search.at`, `search.zeros` zero bytes standing just
  // before it, up to the end of a slice; answers whether there is more to look at.
  function recordsInSlice(data, search) {
    const { records, words, first } = search;
    const to = search.at + SLICE;
    const end = Math.min(to, data.length);
    const slice = upTo(data, end);
    const wordsEnd = Math.min(words.length, (to - first + 3) >> 2); // the words that begin before `to`
    let zeros = search.zeros;
    let i = search.at;
    for (; i < to && records.length < MAX_RECORDS; i++) {
      if (i < data.length && data[i] === 0) {
        zeros++;
        const next = i + 1 - first;
        if (zeros >= 6 && next >= 0 && (next & 3) === 0) { // inside a run: skip its whole zero words
          let k = next >> 2;
          while (k < wordsEnd && words[k] === 0) k++;
          const skipped = 4 * k - next;
          i += skipped;
          zeros += skipped;
        }
        continue;
      }
      const hadRun = zeros >= 6;
      zeros = 0;
      if (hadRun) {
        const pad1 = pad1Record(data, i);
        const found = pad1 || (records.length > 0 ? ordinaryRecord(data, i) : null);
        if (found && (records.length > 0 || pad1)) records.push({ pos: i - 6, nameEnd: found.next, name: found.text, pad1: !!pad1 });
      }
      if (i === data.length) {
        i++; // the end of the data, looked at last
        break;
      }
      const zero = indexOfBytes(slice, ZERO_BYTE, i + 1); // the bytes up to the next zero end no run
      i = (zero === -1 ? end : zero) - 1;
    }
    search.at = i;
    search.zeros = zeros;
    return i <= data.length && records.length < MAX_RECORDS;
  }

  // Class number -> the class's own name, from every full naming in the data. A file can name classes
  // hundreds of thousands of times, so a naming is kept as the place of its name (start * 256 + length)
  // and only a name asked for is decoded, once.
  function* classTable(data) {
    const places = new Map();
    const names = new Map();
    for (let at = 0; at < data.length; at += SLICE) {
      namingsInSlice(data, at, places);
      yield;
    }
    return (number) => {
      const place = places.get(number);
      if (place === undefined) return undefined;
      if (!names.has(number)) names.set(number, decodeText(data, Math.floor(place / 256), Math.floor(place / 256) + (place % 256)));
      return names.get(number);
    };
  }

  // Keeps in `places` the full class namings whose prefix begins in the slice from `at`: the place of
  // each name, start * 256 + length, by class number.
  function namingsInSlice(data, at, places) {
    const maxRun = 255 - PREFIX_BYTES.length;
    const slice = upTo(data, at + SLICE - 1 + PREFIX_BYTES.length);
    for (let i = indexOfBytes(slice, PREFIX_BYTES, at); i !== -1; i = indexOfBytes(slice, PREFIX_BYTES, i + 1)) {
      let end = i + PREFIX_BYTES.length;
      while (end < data.length && end - i - PREFIX_BYTES.length <= maxRun && isWordByte(data[end])) end++;
      const fullLength = end - i;
      if (i < 4 || data[i - 2] !== 0x01 || data[i - 1] !== fullLength) continue;
      let number = -1;
      if (data[i - 4] === 0x01) number = data[i - 3];
      else if (i >= 5 && data[i - 5] === 0x02) number = data[i - 4] + 256 * data[i - 3];
      if (number < 0) continue;
      places.set(number, (i + PREFIX_BYTES.length) * 256 + (end - i - PREFIX_BYTES.length));
    }
  }

  // The pad's sound source: the first module slot in its window that names one.
  function padEngine(data, className, from, to) {
    const windowData = upTo(data, to);
    for (let m = indexOfBytes(windowData, MODULE_MARKER, from); m !== -1; m = indexOfBytes(windowData, MODULE_MARKER, m + 1)) {
      let at = m + MODULE_MARKER.length;
      for (let k = 0; k < 6; k++) {
        const n = readInt(data, at);
        if (!n) break;
        at = n.next;
        if (n.count === 0) continue;
        const named = readString(data, n.next, CLASS_STRING_LIMIT);
        const cls = named && named.text.startsWith(ENGINE_PREFIX) ? named.text.slice(ENGINE_PREFIX.length) : className(n.value);
        if (cls === undefined) continue;
        if (ENGINES.includes(cls)) return cls;
        break;
      }
    }
    return '';
  }

  function extensionEnd(data, dot, ext) {
    const end = dot + 1 + ext.length;
    if (end > data.length) return -1;
    for (let k = 0; k < ext.length; k++) if (lowerByte(data[dot + 1 + k]) !== ext.charCodeAt(k)) return -1;
    if (end < data.length && isAlnumByte(data[end])) return -1;
    return end;
  }

  // The dot of the sample extension that ends the text from `s` to `end`, or -1.
  function extensionDot(data, s, end) {
    for (const ext of SAMPLE_EXTENSIONS) {
      const dot = end - 1 - ext.length;
      if (dot >= s && data[dot] === 0x2E && extensionEnd(data, dot, ext) === end) return dot;
    }
    return -1;
  }

  // The pad's sample: of the dots in the window (up to four bytes before its end) that end a path, the
  // first. A path is a string, 01 L then L bytes none below 0x20, that ends in a dot and an extension;
  // looking back from a dot can only find such a string. So the string heads in the window are taken in
  // order instead, and the first that holds a path holds the first such dot (a later head stands after
  // the whole of an earlier path, since its 01 cannot stand inside one). The text after a head is walked
  // up to the next byte below 0x20 at the latest, and every head is such a byte, so the walks never
  // overlap, where looking back from every dot of a window full of ".wav" took up to 255 steps each.
  function padSample(data, from, to) {
    const lastDot = to - 4;
    const heads = upTo(data, lastDot);
    for (let head = heads.indexOf(0x01, from); head !== -1; head = heads.indexOf(0x01, head + 1)) {
      const s = head + 2;
      const end = s + data[head + 1];
      if (end > data.length) continue;
      let k = s;
      while (k < end && data[k] >= 0x20) k++;
      if (k < end) continue;
      const dot = extensionDot(data, s, end);
      if (dot >= 0 && dot <= lastDot) return decodeText(data, s, end);
    }
    return '';
  }

  // Reading the group, a generator that yields between slices of its long scans and between pads.
  function* readGroup(bytes) {
    const failure = { ok: false, pads: [], groups: 0 };
    const data = toBytes(bytes);
    if (data.length < MIN_GROUP_BYTES || (yield* findBytes(data, PREFIX_BYTES, 0)) < 0) return failure;
    const className = yield* classTable(data);
    const records = yield* soundRecords(data);
    const extra = records.length - MAX_PADS;
    if (extra < 0 || (extra > 1 && extra < MAX_PADS - 1)) return failure;
    const pads = [];
    for (let i = 0; i < MAX_PADS; i++) {
      const rec = records[i];
      const next = i + 1 < records.length ? records[i + 1].pos : data.length;
      const to = Math.max(rec.nameEnd, Math.min(next, rec.nameEnd + SOUND_WINDOW));
      const pad = { pad: i + 1, name: rec.name, engine: padEngine(data, className, rec.nameEnd, to),
        sample: padSample(data, rec.nameEnd, to), role: 'other' };
      pad.role = classify(pad);
      pads.push(pad);
      yield;
    }
    return { ok: true, pads, groups: extra >= MAX_PADS - 1 ? 2 : 1 };
  }

  const parseGroup = (bytes) => finishAtOnce(readGroup(bytes));

  // ---------------------------------------------------------------------------------------------
  // Classification of a pad by its sound source, its sample's folders and its name
  // ---------------------------------------------------------------------------------------------

  function words(text) {
    return asText(text)
      .replace(/([a-z])([A-Z])/g, '$1 $2')
      .replace(/([A-Z]+)([A-Z][a-z])/g, '$1 $2')
      .toLowerCase();
  }

  function isOpen(text) {
    return /\bopen|\bo\.?hh?\b|\boh\b|openhh/.test(words(text));
  }

  const WORD_KINDS = [
    ['loop', /\bloops?\b|\[\d+\]|\b\d{2,3} ?bpm\b/],
    ['kick', /\bbass ?drum|\bkicks?\b|\bkik\b|\bbd\b/],
    ['hat', /\bhi ?-?hats?\b|\bhihats?\b|\bhh\b|\bhats?\b|\bchh\b|\bohh?\b|\bclosed\b/],
    ['snare', /\bsnares?\b|\bsnr\b|\bsd\b/],
    ['clap', /\bclaps?\b|\bclp\b/],
    ['rim', /\brim|\bside ?stick|\bsidestick/],
    ['ride', /\bride\b/],
    ['crash', /\bcrash|\bcymbals?\b|\bcym\b|\bsplash|\bchina\b/],
    ['tom', /\btoms?\b|\bfloor ?tom/],
    ['shaker', /\bshakers?\b|\bshk\b|\bmaracas?\b|\btamb|\btambourine/],
    ['perc', /\bperc|\bpercussion|\bconga|\bbongo|\bcowbell|\bblock\b|\bclave|\btimbale|\btabla|\bguiro|\bcabasa|\bcastanets?\b|\btriangle|\bsnap|\bfractal|\bkettle/],
    ['other', /\bbass\b|\b808\b|\bsub\b|\bsynth|\bchords?\b|\bkeys?\b|\bpads?\b|\blead\b|\bvox\b|\bvocals?\b|\bfx\b|\bstabs?\b|\bpiano\b|\bguitar|\bnote\b/],
  ];

  function fromWords(text) {
    const w = words(text);
    if (!w.trim()) return '';
    for (const [kind, pattern] of WORD_KINDS) {
      if (!pattern.test(w)) continue;
      if (kind === 'hat') return isOpen(w) ? 'open' : 'hat';
      return kind;
    }
    return '';
  }

  const SHAKER_NAME = /shak|maraca|tamb/i;

  function kindFromEngine(engine, name) {
    switch (engine) {
      case 'Kick': return 'kick';
      case 'Snare': return /clap/i.test(name) ? 'clap' : 'snare';
      case 'Hihat': return isOpen(name) ? 'open' : 'hat';
      case 'Cymbal': return /ride/i.test(name) ? 'ride' : 'crash';
      case 'Tom': return 'tom';
      case 'Perc': return SHAKER_NAME.test(name) ? 'shaker' : 'perc';
      case 'AudioModule': return 'loop';
      case 'BassSynth': return 'other';
      default: return '';
    }
  }

  function pathPieces(sample) {
    return asText(sample).split(/[/\\]/);
  }

  function kindFromFolders(sample, name) {
    const pieces = pathPieces(sample);
    const fileName = pieces.pop();
    if (pieces.some((f) => /^loops?$|\bloops\b/.test(f.toLowerCase()))) return 'loop';
    for (let i = pieces.length - 1; i >= 0; i--) {
      const kind = fromWords(pieces[i]);
      if (!kind) continue;
      if (kind === 'hat' || kind === 'open') return isOpen(name) || isOpen(fileName) ? 'open' : 'hat';
      if (kind === 'crash') return /ride/i.test(name) ? 'ride' : 'crash';
      if (kind === 'perc') return SHAKER_NAME.test(name) ? 'shaker' : 'perc';
      return kind;
    }
    return '';
  }

  function classify(pad) {
    if (!isObject(pad)) return 'other';
    const name = asText(pad.name);
    const kind = kindFromEngine(pad.engine, name) || kindFromFolders(pad.sample, name) || fromWords(name) || 'other';
    const reversed = /revers/i.test(name + ' ' + pathPieces(pad.sample).pop());
    return (kind === 'crash' || kind === 'ride') && reversed ? 'other' : kind;
  }

  // ---------------------------------------------------------------------------------------------
  // Finding the group data inside compressed streams, within one budget per file
  // ---------------------------------------------------------------------------------------------

  const zlibHeaderAt = (data, at) => isZlibSecondByte(data[at + 1]) && ((0x78 << 8) | data[at + 1]) % 31 === 0;
  const gzipHeaderAt = (data, at) => data[at + 1] === 0x8B && data[at + 2] === 0x08;

  // The stream starts of a buffer in byte order, at most MAX_STREAMS, each looked for only when asked.
  async function* streamStarts(data) {
    const next = (first, from, matchesAt) =>
      finishGivingWay(firstInSlices(from, data.length - 3, (at, last) => scanFor(data, first, at, last, matchesAt)));
    let zlib = await next(0x78, 0, zlibHeaderAt);
    let gzip = await next(0x1F, 0, gzipHeaderAt);
    for (let listed = 0; listed < MAX_STREAMS && (zlib !== -1 || gzip !== -1); listed++) {
      if (gzip === -1 || (zlib !== -1 && zlib < gzip)) {
        yield { at: zlib, kind: 'zlib' };
        zlib = await next(0x78, zlib + 1, zlibHeaderAt);
      } else {
        yield { at: gzip, kind: 'gzip' };
        gzip = await next(0x1F, gzip + 1, gzipHeaderAt);
      }
    }
  }

  function tooBigError() {
    const e = new Error(TOO_BIG);
    e.tooBig = true;
    return e;
  }

  // The pieces in one array, in a buffer that grows a slice at a time as they are copied in. WebKit fills
  // a new array of tens of megabytes with zeros at once when it reuses freed memory (on a busy machine
  // that held the page for half a second and more); a growing buffer takes its memory a slice at a
  // time. The array is a view of that buffer, which some of the engine's own functions refuse: what
  // goes to them is copied out first (`decodeText`, the pieces written to a decompressor).
  async function joinPieces(pieces, total) {
    const buffer = new ArrayBuffer(0, { maxByteLength: total });
    let at = 0;
    for (const p of pieces) {
      for (let from = 0; from < p.length; from += SLICE) {
        const part = p.subarray(from, from + SLICE);
        buffer.resize(at + part.length);
        new Uint8Array(buffer, at, part.length).set(part);
        at += part.length;
        await breathe();
      }
    }
    return new Uint8Array(buffer, 0, total);
  }

  // Inflating one stream. The input goes to the decompressor in pieces, one at a time, while the output
  // is read: an engine inflates a whole piece at once (at most about a thousand times its size, so a
  // piece of 4 KiB gives at most about 4 MiB), so the budget stops a bomb after a few pieces and the
  // page's timers run in between. An engine may also fail a piece as a whole, its output lost, when the
  // stream ends inside it and other bytes follow (WebKit does, and Node for gzip): the stream is then
  // inflated again with pieces 64 times smaller around the place that failed, then single bytes, so what
  // came out before the failure is all kept.
  //
  // What a file makes the reader do is bounded too, not only what it keeps: a stream can take in every
  // byte after its start and give nothing (empty blocks, headers inside headers) or give all it has
  // again in every pass, fail only at the end, and be tried from each of many starts. So:
  // - every piece written to a decompressor, in any stream, depth or pass, counts against the file's
  //   MAX_PIECES. A piece costs one trip through the engine's stream machinery (tens of microseconds in
  //   WebKit) and feeds at most 4 KiB, so a file feeds at most 16 MiB, the largest file the screen takes,
  //   in 4,096 trips; a real kit's stream of a few hundred kilobytes needs a few hundred, passes included;
  // - what a pass gives again, having come out in an earlier one, costs as much as it did the first
  //   time, so it is taken from the same output budget: a stream is inflated again only while the budget
  //   holds all it gives, and otherwise keeps what came out (all but its last piece's output).
  const INFLATE_PIECE = 4096;
  const FINER = 64;
  const MAX_PASSES = 3;
  const MAX_PIECES = 4096;

  function workSpentError() {
    const e = new Error('work allowance used up');
    e.spent = true;
    return e;
  }

  // A stream starts with pieces of DENSE_PIECE, each twice the one before up to INFLATE_PIECE while what
  // has come out stays under DENSE_RATIO times what went in (saved state does; a bomb or a run of zeros
  // does not), and back to DENSE_PIECE when it does not. One piece, inflated at once, so gives about
  // 256 KiB where a stream is dense from its start, and a stream that turns dense later gives a few
  // pieces of up to 4 MiB before its pieces shrink: the engine writes all of a piece's output to fresh
  // memory before the page's timers can run, and on a busy machine each megabyte of that held them for
  // a tenth of a second.
  const DENSE_RATIO = 64;
  const DENSE_PIECE = 256;

  // The length of the piece starting at `at`, `given` bytes having come out and the piece before it
  // `last` bytes long: fine pieces inside the plan's window, else full ones.
  function pieceLength(at, end, plan, given, last) {
    const sparse = given > 0 && given < at * DENSE_RATIO;
    const full = sparse ? Math.min(INFLATE_PIECE, Math.max(DENSE_PIECE, 2 * last)) : DENSE_PIECE;
    if (at < plan.from) return Math.min(full, plan.from - at);
    if (at < plan.to) return Math.min(plan.size, plan.to - at);
    return Math.min(full, end - at);
  }

  // One run of a fresh decompressor over the input in the plan's pieces, each taken from `work.pieces`.
  // Output past the first `kept.total` bytes (already held from an earlier pass) is added to `kept`.
  // Answers {total, closer}: all it read, and where to look closer when the stream failed (null when it
  // ended cleanly); throws when more than `limit` bytes come out or when the pieces run out.
  async function inflatePass(data, kind, limit, plan, kept, work) {
    const stream = new DecompressionStream(kind === 'gzip' ? 'gzip' : 'deflate');
    const writer = stream.writable.getWriter();
    const reader = stream.readable.getReader();
    let stopped = false;
    let spent = false;
    let writing = null;
    let before = null;
    let total = 0;
    const pump = (async () => {
      for (let at = 0; at < data.length && !stopped; at += writing.length) {
        if (work.pieces <= 0) {
          spent = true;
          await writer.abort();
          return;
        }
        work.pieces--;
        before = writing;
        writing = { at, length: pieceLength(at, data.length, plan, total, before ? before.length : 0) };
        await writer.write(data.slice(at, at + writing.length)); // a copy: see joinPieces
        await breathe();
      }
      if (!stopped) await writer.close();
    })().catch(() => {});
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        const piece = toBytes(value);
        if (total + piece.length > limit) {
          stopped = true;
          reader.cancel().catch(() => {});
          writer.abort().catch(() => {});
          throw tooBigError();
        }
        if (total + piece.length > kept.total) {
          kept.pieces.push(piece.subarray(Math.max(0, kept.total - total)));
          kept.total = total + piece.length;
        }
        total += piece.length;
      }
    } catch (e) {
      if (e && e.tooBig) throw e;
      stopped = true;
      await pump;
      if (spent) throw workSpentError();
      // The failure shows while its piece or, in some engines, the next one is being written.
      if (!writing) return { total, closer: null };
      const from = before ? Math.max(before.at, writing.at - writing.length) : writing.at;
      return { total, closer: { from, to: writing.at + writing.length, last: writing.length } };
    }
    stopped = true;
    await pump;
    return { total, closer: null };
  }

  // One zlib or gzip stream, at most maxOut bytes of output; what came out before damage is kept. With
  // `work` (the file's budget) the pieces written come from `work.pieces`, and what a pass after the
  // first gives again is taken from `work.bytes` as well as what is kept; alone, the stream has pieces of
  // its own and each pass may give maxOut.
  async function browserInflate(bytes, kind, maxOut, work) {
    const limit = maxOut === undefined ? INFLATE_BUDGET : maxOut;
    if (typeof DecompressionStream !== 'function') throw new Error('no DecompressionStream');
    const data = toBytes(bytes);
    const inFile = !!work && typeof work.pieces === 'number' && typeof work.bytes === 'number';
    const allowance = inFile ? work : { pieces: MAX_PIECES };
    const kept = { pieces: [], total: 0 };
    let room = limit; // what the passes may still give, all of it counted in a file
    let plan = { from: 0, to: 0, size: INFLATE_PIECE };
    for (let pass = 1; pass <= MAX_PASSES; pass++) {
      let run;
      try {
        run = await inflatePass(data, kind, room, plan, kept, allowance);
      } catch (e) {
        if (pass === 1 || !inFile || !(e && e.tooBig)) throw e;
        room = 0; // the file's budget cannot hold the stream once more: what came out stays
        break;
      }
      if (inFile) room -= run.total;
      if (!run.closer || run.closer.last === 1) break;
      plan = { from: run.closer.from, to: run.closer.to, size: Math.max(1, Math.floor(run.closer.last / FINER)) };
    }
    if (inFile) work.bytes -= limit - room - kept.total; // the caller takes kept.total
    if (kept.total === 0) throw new Error('nothing inflated');
    return await joinPieces(kept.pieces, kept.total);
  }

  function freshBudget() {
    return { bytes: INFLATE_BUDGET, attempts: 0, pieces: MAX_PIECES };
  }

  // The budget is used up when its output bytes or attempts are, or its pieces (a budget made without
  // them, as tests make, has no limit on pieces).
  const budgetUsedUp = (budget) => budget.bytes <= 0 || budget.attempts >= MAX_STREAMS || budget.pieces <= 0;

  async function findGroupBytesAsync(bytes, inflateAsync, budget, depth) {
    const data = toBytes(bytes);
    if ((await finishGivingWay(findBytes(data, PREFIX_BYTES, 0))) >= 0) return data;
    if (typeof inflateAsync !== 'function' || depth > 1) return null;
    await breathe();
    const starts = streamStarts(data);
    while (!budgetUsedUp(budget)) {
      const { value: start, done } = await starts.next();
      if (done) return null;
      budget.attempts++;
      let out;
      try {
        out = toBytes(await inflateAsync(data.subarray(start.at), start.kind, budget.bytes, budget));
      } catch (e) {
        if (e && e.tooBig) budget.bytes = 0;
        continue;
      }
      budget.bytes -= out.length;
      if (out.length === 0) continue;
      await breathe();
      const found = await findGroupBytesAsync(out, inflateAsync, budget, depth + 1);
      if (found) return found;
    }
    return null;
  }

  function kitName(fileName) {
    const path = asText(fileName);
    const base = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
    return base.replace(/\.(mxgrp|mxsnd|vstpreset)$/i, '') || 'your kit';
  }

  async function layoutFromFileAsync(bytes, fileName) {
    let name = 'your kit';
    try {
      name = kitName(fileName);
      const group = await findGroupBytesAsync(toBytes(bytes), browserInflate, freshBudget(), 0);
      if (!group) return { ok: false, error: NO_READ, name };
      const read = await finishGivingWay(readGroup(group));
      if (!read.ok) return { ok: false, error: NO_READ, name };
      const layout = fromPads(name, read.pads);
      if (layout.ok && read.groups > 1) layout.text += MORE_GROUPS;
      return layout;
    } catch (e) {
      return { ok: false, error: NO_READ, name };
    }
  }

  return {
    ROLES, LABEL, GM, FALLBACK, PAD1, MAX_PADS, LEARN_STEPS, HINT, STANDARD_WARN, NO_READ,
    SUMMARY_ROLES, USED_ROLES,
    build, lacking, rolesFromMap, fromPads, fromLearned, sharedNotes, describe, standard, effective, clean,
    mapNotes, applyToSong, noteName, padNote,
    ENGINE_PREFIX, ENGINES, INFLATE_BUDGET, MAX_STREAMS, SOUND_WINDOW,
    layoutFromFileAsync, findGroupBytesAsync, parseGroup, classify, fromWords, words, isOpen, browserInflate,
  };
});
