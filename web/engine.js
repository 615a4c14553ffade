// Quillmere song engine: seeded song generator and song files.
// Loads unchanged as a browser script (global `Engine`, after `QMValues`) and as a Node module.
(function (root, factory) {
  const values = root.QMValues || (typeof require === 'function' ? require('./values.js') : undefined);
  const api = factory(values);
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.Engine = api;
})(typeof globalThis !== 'undefined' ? globalThis : this, function (Values) {
  'use strict';
  const Engine = {};

  // ===== foundation: random source, units, chord symbols, styles, chord loops =====

  // Time units: 480 ticks per quarter note, 16 sixteenth steps per 4/4 bar.
  const PPQ = 480;
  const STEP = 120;
  const BAR = 1920;
  const TWO_32 = 4294967296;

  const { own, clamp } = Values;
  const mod12 = (n) => ((n % 12) + 12) % 12;

  // Table lookup by a name that may come from outside: inherited members such as
  // "constructor" or "__proto__" are not table entries.
  const ownEntry = (table, name) => (own(table, name) ? table[name] : undefined);

  // A number reduced to its low 32 bits as an unsigned integer (truncated toward zero first);
  // anything that is not a finite number gives 0.
  function toU32(x) {
    const n = Number(x);
    if (!Number.isFinite(n)) return 0;
    return ((Math.trunc(n) % TWO_32) + TWO_32) % TWO_32;
  }

  // (seed * mul + add) mod 2^32, exact for every whole seed (no double rounding past 2^53).
  const mulAdd32 = (seed, mul, add) => (Math.imul(toU32(seed), mul) + add) >>> 0;

  // Mulberry32: one unsigned 32-bit state; each call returns k / 2^32 in [0, 1).
  function rng(seed) {
    let state = toU32(seed);
    return function next() {
      state = (state + 0x6D2B79F5) >>> 0;
      let t = Math.imul(state ^ (state >>> 15), state | 1);
      t = (t + Math.imul(t ^ (t >>> 7), t | 61)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / TWO_32;
    };
  }

  // One draw, one element; u * length is exact for any list shorter than 2^21.
  const pick = (r, list) => list[Math.floor(r() * list.length)];

  // One draw over [item, weight] pairs; a draw that lands exactly on a running total goes to the next item.
  function wpick(r, list) {
    let total = 0;
    for (const entry of list) total += entry[1];
    let x = r() * total;
    for (const entry of list) {
      x -= entry[1];
      if (x < 0) return entry[0];
    }
    return list[list.length - 1][0];
  }

  // FNV-1a over the text's characters (a character outside the BMP counts by its first UTF-16 unit).
  function hashStr(value) {
    let h = 2166136261;
    for (const ch of String(value)) h = Math.imul(h ^ ch.charCodeAt(0), 16777619) >>> 0;
    return h;
  }

  const NOTE_NAMES = ['C', 'C#', 'D', 'Eb', 'E', 'F', 'F#', 'G', 'Ab', 'A', 'Bb', 'B'];

  const SCALES = {
    major: [0, 2, 4, 5, 7, 9, 11],
    minor: [0, 2, 3, 5, 7, 8, 10],
  };

  const NUMERALS = { I: 0, II: 2, III: 4, IV: 5, V: 7, VI: 9, VII: 11 };

  // Accidental, numeral (longest first, one case throughout), decoration, then any suffix on one line.
  const CHORD_RE = /^([b#]?)(VII|VI|IV|V|III|II|I|vii|vi|iv|v|iii|ii|i)([°ø+]?)(.*)$/;

  const TRIADS = {
    '°': { triad: [0, 3, 6], quality: 'dim' },
    'ø': { triad: [0, 3, 6], quality: 'm7b5' },
    '+': { triad: [0, 4, 8], quality: 'aug' },
    minor: { triad: [0, 3, 7], quality: 'm' },
    major: { triad: [0, 4, 7], quality: '' },
  };

  const SUFFIXES = {
    maj7: { ext: [11], text: 'maj7' },
    maj9: { ext: [11, 14], text: 'maj9' },
    9: { ext: [10, 14], text: '9' },
    '7b9': { ext: [10, 13], text: '7b9' },
    add9: { ext: [14], text: 'add9' },
    6: { ext: [9], text: '6' },
  };

  function suffixAdds(suffix, decoration) {
    if (suffix === '7') {
      if (decoration === 'ø') return { ext: [], text: '' };
      if (decoration === '°') return { ext: [9], text: '7' };
      return { ext: [10], text: '7' };
    }
    return ownEntry(SUFFIXES, suffix) || { ext: [], text: '' };
  }

  // Parsed chords are shared and frozen: callers never change them.
  const chordCache = new Map();

  function parseRoman(sym) {
    const cached = chordCache.get(sym);
    if (cached) return cached;
    const m = typeof sym === 'string' ? CHORD_RE.exec(sym) : null;
    if (!m) throw new Error('bad chord ' + sym);
    const [, accidental, numeral, decoration] = m;
    let suffix = m[4];
    const root = mod12(NUMERALS[numeral.toUpperCase()] + (accidental === 'b' ? -1 : accidental === '#' ? 1 : 0));
    const base = decoration ? TRIADS[decoration] : numeral === numeral.toLowerCase() ? TRIADS.minor : TRIADS.major;
    let triad = base.triad;
    let quality = base.quality;
    if (suffix.startsWith('sus2') || suffix.startsWith('sus4')) {
      triad = suffix.startsWith('sus2') ? [0, 2, 7] : [0, 5, 7];
      quality = suffix.slice(0, 4);
      suffix = suffix.slice(4);
    }
    const ext = decoration === 'ø' ? [10] : [];
    const adds = suffixAdds(suffix, decoration);
    const tones = Object.freeze(triad.concat(ext, adds.ext));
    const chord = Object.freeze({ sym, root, tones, quality: quality + adds.text });
    chordCache.set(sym, chord);
    return chord;
  }

  function chordName(key, sym) {
    const c = parseRoman(sym);
    return NOTE_NAMES[mod12(key + c.root)] + c.quality;
  }

  function pcsOf(key, sym) {
    const c = parseRoman(sym);
    return c.tones.map((t) => mod12(key + c.root + t));
  }

  // A seventh added to a plain triad, for the styles that colour their chords.
  function colorize(sym, mode) {
    if (/7|9|6|maj|sus|add|°|ø|\+/.test(sym)) return sym;
    const c = parseRoman(sym);
    if (c.quality === 'm') return sym + '7';
    if (c.root === 7) return sym + '7';
    if (sym.startsWith('b') && mode === 'minor' && c.root === 10) return sym;
    return sym + 'maj7';
  }

  const DEGREE_NUMERALS = {
    major: ['I', 'ii', 'iii', 'IV', 'V', 'vi', 'vii°'],
    minor: ['i', 'ii°', 'bIII', 'iv', 'v', 'bVI', 'bVII'],
  };

  function degToRoman(d, mode) {
    const list = mode === 'major' ? DEGREE_NUMERALS.major : DEGREE_NUMERALS.minor;
    return list[((d % 7) + 7) % 7];
  }

  function chordLabel(key, mode, sym) {
    return chordName(key, typeof sym === 'number' ? degToRoman(sym, mode) : sym);
  }

  // --- styles ---

  const GENRES = {
    trap: { name: 'Trap', bpm: 140, range: [130, 160], half: true, mode: 'minor', sev: false, swing: 50, drums: 'trap', bass: '808', comp: 'pad', form: 'hiphop', acoustic: false },
    hiphop: { name: 'Boom Bap', bpm: 90, range: [85, 100], half: false, mode: 'minor', sev: true, swing: 58, drums: 'boombap', bass: 'follow', comp: 'stab', form: 'hiphop', acoustic: false },
    rnb: { name: 'R&B', bpm: 72, range: [60, 115], half: false, mode: 'minor', sev: true, swing: 62, drums: 'rnb', bass: 'rnb', comp: 'pad', form: 'pop', acoustic: false },
    pop: { name: 'Pop', bpm: 118, range: [95, 130], half: false, mode: 'major', sev: false, swing: 50, drums: 'pop', bass: 'eighths', comp: 'quarter', form: 'pop', acoustic: false },
    house: { name: 'House', bpm: 124, range: [120, 128], half: false, mode: 'minor', sev: true, swing: 54, drums: 'house', bass: 'offbeat', comp: 'offbeat', form: 'edm', acoustic: false },
    lofi: { name: 'Lo-fi', bpm: 75, range: [60, 90], half: false, mode: 'major', sev: true, swing: 60, drums: 'lofi', bass: 'lofi', comp: 'pad', form: 'loop', acoustic: false, loose: true },
    rock: { name: 'Rock', bpm: 124, range: [110, 140], half: false, mode: 'major', sev: false, swing: 50, drums: 'rock', bass: 'eighths', comp: 'eighths', form: 'band', acoustic: true },
    country: { name: 'Country', bpm: 104, range: [90, 130], half: false, mode: 'major', sev: false, swing: 50, drums: 'country', bass: 'rootfifth', comp: 'strum', form: 'band', acoustic: true },
    reggaeton: { name: 'Reggaeton', bpm: 95, range: [88, 100], half: false, mode: 'minor', sev: false, swing: 50, drums: 'reggaeton', bass: 'follow', comp: 'dembow', form: 'pop', acoustic: false },
    afrobeats: { name: 'Afrobeats', bpm: 105, range: [95, 115], half: false, mode: 'major', sev: true, swing: 52, drums: 'afrobeats', bass: 'afro', comp: 'afro', form: 'afro', acoustic: false },
  };

  // The style record for a style key; unknown keys play as trap.
  const styleOf = (genre) => ownEntry(GENRES, genre) || GENRES.trap;

  const RECS = {
    trap: { drums: 'Battery 4', bass: 'Massive X (808 / sub patch)', chords: 'Kontakt (strings or piano)', melody: 'Mai Tai or FM8 (bell / pluck)' },
    hiphop: { drums: 'Maschine 3 (boom bap kit)', bass: 'Kontakt (electric bass)', chords: 'Kontakt (piano / Rhodes)', melody: 'Presence XT (flute / vibes)' },
    rnb: { drums: 'Battery 4', bass: 'Massive X (sub bass)', chords: 'Kontakt (electric piano)', melody: 'Mai Tai (soft lead)' },
    pop: { drums: 'Battery 4', bass: 'Massive X (pluck bass)', chords: 'Presence XT (grand piano)', melody: 'Mai Tai (bright lead)' },
    house: { drums: 'Impact XT', bass: 'Massive (house bass)', chords: 'Massive X (chord stab)', melody: 'FM8 (lead)' },
    lofi: { drums: 'Maschine 3 (dusty kit)', bass: 'Kontakt (upright / electric bass)', chords: 'Kontakt (Rhodes / keys)', melody: 'FM8 (soft bell)' },
    rock: { drums: 'Battery 4 (acoustic kit)', bass: 'Kontakt (electric bass)', chords: 'Kontakt (guitar) or Presence XT', melody: 'Massive X (lead)' },
    country: { drums: 'Battery 4 (acoustic kit)', bass: 'Kontakt (electric bass)', chords: 'Presence XT (acoustic guitar / piano)', melody: 'Kontakt (fiddle / steel / piano)' },
    reggaeton: { drums: 'Battery 4', bass: 'Massive X (round sub)', chords: 'Kontakt (pluck / piano)', melody: 'Mai Tai (lead)' },
    afrobeats: { drums: 'Battery 4', bass: 'Massive X (melodic bass)', chords: 'Kontakt (electric piano)', melody: 'FM8 (bell / marimba)' },
  };

  // --- chord loops: four numerals a bar each, with a weight ---

  const loopTable = (rows) => rows.map(([text, weight]) => [text.split(' '), weight]);

  const LOOPS = {
    major: loopTable([['I V vi IV', 43], ['I vi IV V', 17], ['vi V IV V', 12], ['I V IV V', 12], ['I IV vi V', 11], ['I V vi iii', 6], ['vi IV I V', 14]]),
    minor: loopTable([['i bVI bIII bVII', 30], ['i bVII bVI bVII', 15], ['i bVI bVII i', 15], ['i iv v i', 10], ['i bVI iv V', 10], ['i bIII bVII iv', 10], ['iv bVI bVII i', 10]]),
  };

  const STYLE_LOOPS = {
    trap: {
      minor: loopTable([['i bVI bIII bVII', 25], ['i i bVI bVI', 20], ['i i iv iv', 15], ['i i i i', 6], ['i bVII bVI V', 12], ['i i bII bII', 7], ['i bVI iv V', 12]]),
    },
    hiphop: {
      minor: loopTable([['i7 i7 iv7 iv7', 25], ['i7 bVImaj7 bVII i7', 20], ['iv7 v7 i7 i7', 15], ['bVImaj7 bVII7 i7 i7', 15], ['i7 bVII bVImaj7 v7', 15]]),
    },
    rnb: {
      major: loopTable([['IVmaj7 iii7 ii7 Imaj7', 20], ['ii7 V7 Imaj7 Imaj7', 20], ['Imaj7 vi7 ii7 V7', 20], ['IVmaj7 V7 iii7 vi7', 20], ['vi9 IVmaj7 Imaj7 V', 20]]),
      minor: loopTable([['i7 iv7 bVIImaj7 bIIImaj7', 25], ['bVImaj7 v7 i7 i7', 20], ['i9 bVImaj7 iiø7 V7b9', 15], ['iv9 bVII9 bIIImaj7 bVImaj7', 20], ['i7 bVII bVImaj7 V7', 20]]),
    },
    rock: {
      major: loopTable([['I IV I V', 15], ['I bVII IV I', 20], ['I V vi IV', 15], ['I IV bVII IV', 15], ['vi IV I V', 10], ['I IV V V', 15]]),
    },
    country: {
      major: loopTable([['I IV I V', 25], ['I IV V I', 20], ['I V vi IV', 20], ['I vi IV V', 15], ['IV I V vi', 10], ['I I IV V', 10]]),
    },
    house: {
      minor: loopTable([['i7 bVImaj7 bIIImaj7 bVII', 25], ['i7 i7 iv7 iv7', 20], ['i9 i9 bVImaj7 bVImaj7', 15], ['i7 bIIImaj7 bVII iv7', 15], ['iv7 bVImaj7 bVII i7', 15], ['i7 bVII bVImaj7 bVII', 10]]),
    },
    lofi: {
      major: loopTable([['ii7 V7 Imaj7 vi7', 25], ['IVmaj7 iii7 ii7 Imaj7', 20], ['Imaj7 vi7 ii7 V7', 15], ['IVmaj7 V7 iii7 vi7', 20], ['vi9 ii9 V7 Imaj9', 20]]),
      minor: loopTable([['bVImaj7 i7 V7 i7', 25], ['i9 iv9 bVIImaj7 bIIImaj7', 25], ['iv7 v7 i7 i7', 20], ['bVImaj7 bVII i9 i9', 30]]),
    },
    reggaeton: {
      minor: loopTable([['i bVI bIII bVII', 40], ['i bVII bVI bVII', 20], ['i iv bVII bIII', 25], ['i i bVI bVI', 15]]),
    },
    afrobeats: {
      major: loopTable([['IVmaj7 V iii7 vi7', 25], ['Imaj7 vi7 ii7 V', 25], ['vi7 ii7 V Imaj7', 20], ['Imaj7 Imaj7 IVmaj7 IVmaj7', 15], ['ii7 V Imaj7 IVmaj7', 15]]),
      minor: loopTable([['i7 iv7 bVII7 bIIImaj7', 30], ['i7 i7 iv7 iv7', 25], ['bVImaj7 bVII i7 i7', 25], ['i7 bIIImaj7 bVImaj7 bVII', 20]]),
    },
  };

  const PRE_LOOPS = {
    major: loopTable([['IV V IV V', 25], ['ii IV V V', 25], ['vi IV ii V', 25], ['IV IV V V', 25]]),
    minor: loopTable([['bVI bVII bVI bVII', 30], ['iv bVI bVII V', 25], ['bVI bVI bVII bVII', 25], ['iv iv V V', 20]]),
  };

  const BRIDGE_LOOPS = {
    major: loopTable([['vi IV I V', 30], ['IV V vi vi', 25], ['ii V iii vi', 20], ['bVI bVII I I', 25]]),
    minor: loopTable([['bVI bVII bIII bIII', 30], ['iv bVII bIII bVI', 25], ['bVI V i i', 25], ['bII bII V V', 20]]),
  };

  const progChoice = (id, label, r) => ({ id, label, r: r.split(' ') });

  const PROG_CHOICES = {
    major: [
      progChoice('pop', 'Pop anthem', 'I V vi IV'),
      progChoice('sad-pop', 'Emotional', 'vi IV I V'),
      progChoice('fifties', 'Doo-wop', 'I vi IV V'),
      progChoice('rise', 'Uplifting', 'IV I V vi'),
      progChoice('country', 'Country road', 'I IV I V'),
      progChoice('rock', 'Rock (♭VII)', 'I bVII IV I'),
      progChoice('jazz', 'Smooth (ii–V–I)', 'ii7 V7 Imaj7 Imaj7'),
      progChoice('neo', 'Neo-soul', 'IVmaj7 iii7 ii7 Imaj7'),
      progChoice('royal', 'Royal road', 'IVmaj7 V7 iii7 vi7'),
    ],
    minor: [
      progChoice('trap', 'Dark trap', 'i bVI bIII bVII'),
      progChoice('epic', 'Epic', 'i bVI iv V'),
      progChoice('drill', 'Drill / cinematic', 'i bVII bVI bVII'),
      progChoice('classic', 'Classic minor', 'i iv v i'),
      progChoice('hopeful', 'Hopeful', 'bVI bVII i i'),
      progChoice('two', 'Two-chord vamp', 'i i bVI bVI'),
      progChoice('rnb', 'Late-night R&B', 'iv9 bVII9 bIIImaj7 bVImaj7'),
      progChoice('house', 'Deep house', 'i7 bIIImaj7 bVII iv7'),
      progChoice('andalusian', 'Andalusian', 'i bVII bVI V'),
    ],
  };

  // A loop for a style and mode, drawn from the style's own palette or, coloured when the style
  // wants sevenths, from the general one. Redraws up to ten times to differ from `avoid`.
  function pickLoop(r, genre, mode, sev, avoid) {
    const own = ownEntry(STYLE_LOOPS, genre);
    const palette = own && ownEntry(own, mode);
    const loopsToDraw = palette || ownEntry(LOOPS, mode);
    const colour = !palette && sev;
    const avoidText = avoid ? avoid.join(',') : null;
    for (let i = 0; i < 10; i++) {
      const drawn = wpick(r, loopsToDraw);
      const loop = colour ? drawn.map((s) => colorize(s, mode)) : drawn.slice();
      if (!avoid || loop.join(',') !== avoidText) return loop;
    }
    return wpick(r, loopsToDraw).slice();
  }

  // The bars 1..count-1 in a random order: an insertion sort whose comparisons are draws.
  // Each comparison is (earlier element, element being inserted) and draws one u: above 0.5 the
  // inserted element moves in front; 0.5 or below (0.5 counts as equal) it stays where it is.
  function surpriseOrder(r, count) {
    const order = [];
    for (let i = 1; i < count; i++) order.push(i);
    for (let i = 1; i < order.length; i++) {
      const item = order[i];
      let j = i - 1;
      while (j >= 0 && r() > 0.5) {
        order[j + 1] = order[j];
        j--;
      }
      order[j + 1] = item;
    }
    return order;
  }

  function surpriseOptions(r, cur, next, mode) {
    const options = [];
    if (mode === 'major') {
      if (next.sym.replace(/maj|[0-9]/g, '') === 'vi' && cur.root !== 9) options.push('III7');
      if (next.root === 5 && cur.root === 0) options.push('I7');
      if (next.root === 7 && cur.root !== 7) options.push('II7');
      if (cur.root === 5 && !cur.quality.startsWith('m')) options.push('iv');
      if (next.root === 0 && cur.root !== 0) options.push(pick(r, ['bVI', 'bVII']));
    } else {
      if (next.root === 0 && (cur.root === 7 || cur.root === 10)) options.push(pick(r, ['V', 'V7']));
      if (cur.root === 5 && cur.quality.startsWith('m')) options.push('IV');
      if (cur.root === 8) options.push('bII');
    }
    return options;
  }

  // Controlled surprise: up to two borrowed chords or secondary dominants; bar 0 never changes.
  function surprise(r, prog, mode, adv, nextFirst) {
    const out = prog.slice();
    const budget = adv < 0.3 ? 0 : adv < 0.72 ? 1 : 2;
    let done = 0;
    for (const i of surpriseOrder(r, out.length)) {
      if (done >= budget) break;
      const cur = parseRoman(out[i]);
      const nextSym = i + 1 < out.length ? out[i + 1] : nextFirst != null ? nextFirst : out[0];
      const options = surpriseOptions(r, cur, parseRoman(nextSym), mode);
      if (options.length === 0) continue;
      out[i] = pick(r, options);
      done++;
    }
    return out;
  }

  // Two half-bar chords leading into a chorus, by the chorus's first root.
  const PUSHES = {
    major: { 0: [['IV', 'V'], ['ii', 'V'], ['bVI', 'bVII']], 9: [['IV', 'V'], ['ii', 'V']], 5: [['I', 'I7'], ['vi', 'I7']], 7: [['IV', 'ii'], ['vi', 'ii']], 2: [['IV', 'VI7']] },
    minor: { 0: [['bVI', 'bVII'], ['iv', 'V']], 8: [['bVII', 'bIII'], ['iv', 'bIII']], 5: [['bVI', 'i'], ['bVII', 'i']], 10: [['iv', 'bVI'], ['bVI', 'iv']], 3: [['bVI', 'bVII']] },
  };

  function pushInto(r, mode, targetSym) {
    const rows = mode === 'major' ? PUSHES.major : PUSHES.minor;
    const pairs = ownEntry(rows, parseRoman(targetSym).root);
    return pairs ? pick(r, pairs).slice() : null;
  }

  function deepFreeze(value) {
    if (value && typeof value === 'object' && !Object.isFrozen(value)) {
      Object.freeze(value);
      for (const key of Object.keys(value)) deepFreeze(value[key]);
    }
    return value;
  }
  [SCALES, NOTE_NAMES, GENRES, RECS, LOOPS, STYLE_LOOPS, PRE_LOOPS, BRIDGE_LOOPS, PROG_CHOICES, PUSHES].forEach(deepFreeze);

  Object.assign(Engine, {
    PPQ, STEP, BAR, NOTE_NAMES, SCALES, GENRES, RECS, PROG_CHOICES,
    parseRoman, chordName, degToRoman, chordLabel,
  });

  // Module-private helpers reachable by tests only, never by the page.
  Engine._testHooks = {
    rng, pick, wpick, clamp, mod12, hashStr, toU32, mulAdd32, pcsOf, colorize,
    pickLoop, surpriseOrder, surprise, pushInto,
  };

  // ===== end foundation =====

  // ===== frame: options, seeds, streams, form, sections, bar chords =====

  // Part kinds (roles) in screen order; drum kinds go out on MIDI channel 10.
  const ROLES = {
    drums: { name: 'Drums', drum: true, color: '#f0a43a' },
    kick: { name: 'Kick', drum: true, color: '#f07f3a' },
    snare: { name: 'Snare & clap', drum: true, color: '#f0c43a' },
    hats: { name: 'Hats & cymbals', drum: true, color: '#e8d27a' },
    perc: { name: 'Percussion', drum: true, color: '#c9a45c' },
    bass: { name: 'Bass / 808', drum: false, color: '#e5604f' },
    chords: { name: 'Chords', drum: false, color: '#5ec2b7' },
    keys: { name: 'Keys (comping)', drum: false, color: '#4fa3c7' },
    pad: { name: 'Pad / strings', drum: false, color: '#7fb3a8' },
    melody: { name: 'Melody (hook)', drum: false, color: '#b8a0f5' },
    counter: { name: 'Counter-melody', drum: false, color: '#d59ef0' },
    arp: { name: 'Arp / pluck', drum: false, color: '#8fd06b' },
  };

  const DEFAULT_TRACKS = ['drums', 'bass', 'chords', 'melody'];

  // Which kinds play in which section type; for drums the entry is the drum mode.
  const PLAYS = {
    intro: { drums: 'part', bass: 0, chords: 1, keys: 0, pad: 1, melody: 0, counter: 0, arp: 0, perc: 0 },
    verse: { drums: 'main', bass: 1, chords: 1, keys: 1, pad: 0, melody: 1, counter: 0, arp: 0, perc: 0 },
    pre: { drums: 'build', bass: 1, chords: 1, keys: 1, pad: 1, melody: 1, counter: 0, arp: 1, perc: 1 },
    chorus: { drums: 'full', bass: 1, chords: 1, keys: 1, pad: 1, melody: 1, counter: 1, arp: 1, perc: 1 },
    post: { drums: 'full', bass: 1, chords: 1, keys: 1, pad: 1, melody: 1, counter: 1, arp: 1, perc: 1 },
    bridge: { drums: 'half', bass: 1, chords: 1, keys: 1, pad: 1, melody: 1, counter: 0, arp: 0, perc: 0 },
    build: { drums: 'build', bass: 0, chords: 1, keys: 0, pad: 1, melody: 0, counter: 0, arp: 1, perc: 0 },
    drop: { drums: 'full', bass: 1, chords: 1, keys: 1, pad: 1, melody: 1, counter: 1, arp: 1, perc: 1 },
    breakdown: { drums: 0, bass: 0, chords: 1, keys: 0, pad: 1, melody: 1, counter: 0, arp: 1, perc: 0 },
    outro: { drums: 'part', bass: 1, chords: 1, keys: 0, pad: 1, melody: 0, counter: 0, arp: 0, perc: 0 },
  };

  // Melody density factor and velocity offset per vibe; anything else plays as dark.
  const VIBES = {
    chill: { density: 0.8, vel: -10 },
    dark: { density: 0.95, vel: -3 },
    hype: { density: 1.2, vel: 8 },
  };

  const MAIN_SEEDS = { song: 11, chords: 22, drums: 33, bass: 44, melody: 55 };

  // Seeds of the derived groups: (main seed * mul + add) mod 2^32, in this order.
  const DERIVED_SEEDS = {
    perc: { from: 'drums', mul: 7, add: 3 },
    keys: { from: 'chords', mul: 5, add: 1 },
    pad: { from: 'chords', mul: 3, add: 9 },
    arp: { from: 'chords', mul: 11, add: 5 },
    counter: { from: 'melody', mul: 13, add: 7 },
  };
  const derivedSeed = (rule, seeds) => mulAdd32(seeds[rule.from], rule.mul, rule.add);

  // Full forms per form family, as [section type, bars].
  const formTable = (text) => text.split(', ').map((s) => { const [type, bars] = s.split(' '); return [type, Number(bars)]; });
  const HIPHOP_HOOK_FORM = formTable('intro 4, chorus 8, verse 16, chorus 8, verse 16, chorus 8, outro 4');
  const FORMS = {
    hiphop: formTable('intro 4, verse 16, chorus 8, verse 16, chorus 8, bridge 8, chorus 8, outro 4'),
    edm: formTable('intro 16, verse 16, build 8, drop 16, breakdown 8, build 8, drop 16, outro 8'),
    loop: formTable('intro 4, verse 16, chorus 8, verse 16, chorus 8, outro 4'),
    afro: formTable('intro 4, chorus 8, verse 16, chorus 8, verse 16, chorus 8, chorus 8, outro 4'),
    band: formTable('intro 4, verse 16, chorus 8, verse 16, chorus 8, bridge 8, chorus 8, outro 4'),
  };
  const POP_FORMS = {
    vpc: formTable('intro 4, verse 8, pre 4, chorus 8, verse 8, pre 4, chorus 8, bridge 8, chorus 8, outro 4'),
    vc: formTable('intro 4, verse 16, chorus 8, verse 16, chorus 8, bridge 8, chorus 8, outro 4'),
    first: formTable('chorus 8, verse 8, pre 4, chorus 8, verse 8, pre 4, chorus 8, bridge 8, chorus 8, outro 4'),
    post: formTable('intro 4, verse 8, pre 4, chorus 8, post 4, verse 8, pre 4, chorus 8, post 4, bridge 8, chorus 8, post 4'),
  };
  const POP_FORM_WEIGHTS = [['vpc', 35], ['vc', 25], ['first', 20], ['post', 20]];

  const FULL_MIN_SECONDS = 160;
  const FULL_MAX_SECONDS = 225;
  const FIT_STEPS = 6;

  const formBars = (f) => f.reduce((sum, s) => sum + s[1], 0);
  const isHook = (type) => type === 'chorus' || type === 'drop';

  // Short form: up to the second chorus or drop, no bridge or breakdown, then an outro.
  function shortForm(full, edm) {
    const hooks = [];
    full.forEach((s, i) => { if (isHook(s[0])) hooks.push(i); });
    const end = hooks.length ? hooks[Math.min(1, hooks.length - 1)] + 1 : full.length;
    const out = full.slice(0, end).filter((s) => s[0] !== 'bridge' && s[0] !== 'breakdown');
    const verses = out.filter((s) => s[0] === 'verse');
    if (out.length > 1 && out[1][0] === 'verse' && verses.length > 1) verses.forEach((s) => { s[1] = 8; });
    out.push(['outro', edm ? 8 : 4]);
    return out;
  }

  // Full form: grown or trimmed toward 160..225 seconds at the form tempo.
  function fitFullForm(out, formBpm, edm) {
    const seconds = () => formBars(out) * 240 / formBpm;
    const hookType = edm ? 'drop' : 'chorus';
    for (let i = 0; i < FIT_STEPS && seconds() < FULL_MIN_SECONDS; i++) {
      const shortVerse = out.find((s) => s[0] === 'verse' && s[1] === 8);
      if (shortVerse) { shortVerse[1] = 16; continue; }
      let last = -1;
      out.forEach((s, k) => { if (s[0] === hookType) last = k; });
      out.splice(last < 0 ? out.length : last + 1, 0, [hookType, 8]);
    }
    for (let i = 0; i < FIT_STEPS && seconds() > FULL_MAX_SECONDS; i++) {
      let longVerse = null;
      out.forEach((s) => { if (s[0] === 'verse' && s[1] === 16) longVerse = s; });
      if (longVerse) { longVerse[1] = 8; continue; }
      const quiet = out.findIndex((s) => s[0] === 'bridge' || s[0] === 'breakdown');
      if (quiet < 0) break;
      out.splice(quiet, 1);
    }
    return out;
  }

  // The song form as [type, bars] pairs; draws from rF only for the hiphop and pop families.
  function buildForm(rF, g, structure, formBpm, hookBias) {
    if (structure === 'loop') return [['chorus', 8]];
    let full;
    if (g.form === 'hiphop') full = rF() < 0.3 + hookBias ? HIPHOP_HOOK_FORM : FORMS.hiphop;
    else if (ownEntry(FORMS, g.form)) full = FORMS[g.form];
    else full = POP_FORMS[wpick(rF, POP_FORM_WEIGHTS)];
    const out = full.map((s) => s.slice());
    const edm = g.form === 'edm';
    return structure === 'short' ? shortForm(out, edm) : fitFullForm(out, formBpm, edm);
  }

  function sectionsOf(formList) {
    const counts = {};
    let start = 0;
    return formList.map(([type, bars]) => {
      counts[type] = (counts[type] || 0) + 1;
      const section = { type, start, bars, n: counts[type] };
      start += bars;
      return section;
    });
  }

  // A finite number from an option, or null for null, empty text and anything not numeric.
  function optionNumber(v) {
    if (v == null || v === '') return null;
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }

  function swingPercent(opts, g) {
    const given = optionNumber(opts.swing);
    if (given != null) return clamp(Math.round(given), 50, 75);
    return opts.feel === 'tight' ? Math.min(g.swing, 54) : g.swing;
  }

  function trackRequests(tracks) {
    const list = Array.isArray(tracks) && tracks.length > 0
      ? tracks : DEFAULT_TRACKS.map((kind) => ({ id: kind, role: kind }));
    const requests = [];
    list.forEach((entry, i) => {
      let request = null;
      if (typeof entry === 'string') request = { id: i === 0 ? entry : entry + '-' + i, role: entry };
      else if (entry && typeof entry === 'object') {
        request = { ...entry, id: entry.id != null && entry.id !== '' ? entry.id : entry.role + '-' + i };
      }
      if (request && ownEntry(ROLES, request.role)) requests.push(request);
    });
    return requests;
  }

  // A hand-picked loop: scale degrees (from old projects) become numerals; every symbol must parse.
  function handLoop(prog, mode) {
    if (!Array.isArray(prog) || prog.length === 0) throw new Error('bad progression');
    const loop = typeof prog[0] === 'number' ? prog.map((d) => degToRoman(d, mode)) : prog.slice();
    loop.forEach(parseRoman);
    return loop;
  }

  const colourLoop = (loop, sev, mode) => (sev ? loop.map((s) => colorize(s, mode)) : loop.slice());

  const SURPRISE_TYPES = new Set(['pre', 'chorus', 'bridge', 'drop', 'post', 'verse']);

  // Bar chords section by section: the loop in chunks of up to 8 bars, surprise chords where the
  // section allows them, and a two-chord push in the last bar before a chorus.
  function buildBarChords(F, rS) {
    const bars = [];
    const { sections, mode, structure, adv, g } = F;
    sections.forEach((sec, si) => {
      const base = F.progFor(sec.type);
      const following = sections[si + 1];
      const next = following ? F.progFor(following.type)[0] : base[0];
      let push = null;
      if (sec.type === 'pre') push = pushInto(rS, mode, next);
      else if (sec.type === 'verse' && following && following.type === 'chorus' && rS() < 0.35) push = pushInto(rS, mode, next);
      if (push && g.sev) push = push.map((s) => colorize(s, mode));
      const calm = (sec.type === 'verse' && sec.n === 1) || sec.type === 'intro' || sec.type === 'outro' || structure === 'loop';
      const handPicked = (sec.type === 'verse' && F.opts.progVerse != null) || (sec.type === 'chorus' && F.opts.progChorus != null);
      const surprising = !calm && SURPRISE_TYPES.has(sec.type) && !handPicked;
      const strength = sec.type === 'verse' ? adv / 2 : adv;
      for (let b = 0; b < sec.bars; b += 8) {
        const len = Math.min(8, sec.bars - b);
        let chunk = [];
        for (let k = 0; k < len; k++) chunk.push(base[(b + k) % base.length]);
        if (surprising) {
          if (push && b + len >= sec.bars && len > 1) {
            const last = chunk[len - 1];
            chunk = surprise(rS, chunk.slice(0, len - 1), mode, strength, push[0]);
            chunk.push(last);
          } else {
            chunk = surprise(rS, chunk, mode, strength, next);
          }
        }
        for (const sym of chunk) bars.push([{ sym, at: 0, len: 16 }]);
      }
      if (push) {
        bars[sec.start + sec.bars - 1] = [{ sym: push[0], at: 0, len: 8 }, { sym: push[1], at: 8, len: 8 }];
      }
    });
    return bars;
  }

  // Chords picked by hand: "bar" or "bar.slot" to a numeral; unusable entries are skipped.
  function applyChordOverrides(barChords, overrides) {
    if (!overrides || typeof overrides !== 'object') return;
    for (const key of Object.keys(overrides)) {
      const m = /^(\d+)(?:\.(\d))?$/.exec(key);
      const sym = overrides[key];
      if (!m || typeof sym !== 'string') continue;
      const chord = (barChords[Number(m[1])] || [])[m[2] ? Number(m[2]) : 0];
      if (!chord) continue;
      try { parseRoman(sym); } catch (e) { continue; }
      chord.sym = sym;
    }
  }

  // Everything the note stages read, before any note exists.
  function buildFrame(opts) {
    opts = opts || {};
    const genre = opts.genre;
    const g = styleOf(genre);
    const mode = opts.mode ? opts.mode : g.mode;
    if (mode !== 'major' && mode !== 'minor') throw new Error('bad mode ' + mode);
    const key = opts.key == null ? 9 : opts.key;
    const bpm = opts.bpm ? opts.bpm : g.bpm;
    const adv = opts.adventure == null ? 0.5 : clamp(opts.adventure, 0, 1);
    const vibe = ownEntry(VIBES, opts.vibe) || VIBES.dark;

    const seeds = Object.create(null);
    Object.assign(seeds, MAIN_SEEDS);
    if (opts.seeds && typeof opts.seeds === 'object') {
      for (const name of Object.keys(opts.seeds)) seeds[name] = opts.seeds[name];
    }
    const seedFor = (kind) => {
      if (seeds[kind] != null) return seeds[kind];
      if (kind === 'kick' || kind === 'snare' || kind === 'hats') {
        if (seeds.drums != null) return seeds.drums;
      } else {
        const rule = ownEntry(DERIVED_SEEDS, kind);
        if (rule && seeds[rule.from] != null) return derivedSeed(rule, seeds);
      }
      return hashStr(kind);
    };

    const rT = rng(seeds.title != null ? seeds.title : seeds.song);
    const rC = rng(seeds.chords);
    const rF = rng(mulAdd32(seeds.song, 7, 1));

    const title = pick(rT, ADJ) + ' ' + pick(rT, NOUN);
    const half = g.half || (genre === 'rnb' && bpm >= 95);
    const swing = swingPercent(opts, g);
    const swingTicks = Math.round((swing / 100 - 0.5) * 2 * 120);
    const sw = (step) => (step % 2 === 1 ? swingTicks : 0);
    const vel = (v) => clamp(Math.round(v + vibe.vel), 1, 127);

    const requests = trackRequests(opts.tracks);
    const kinds = new Set(requests.map((r) => r.role));
    const splitDrums = kinds.has('kick') || kinds.has('snare') || kinds.has('hats');

    const structure = opts.structure ? opts.structure : 'short';
    const verseLoop = opts.progVerse != null ? handLoop(opts.progVerse, mode) : pickLoop(rC, genre, mode, g.sev);
    const chorusLoop = opts.progChorus != null ? handLoop(opts.progChorus, mode)
      : structure === 'loop' ? verseLoop : pickLoop(rC, genre, mode, g.sev, verseLoop);
    const preLoop = colourLoop(wpick(rC, PRE_LOOPS[mode]), g.sev, mode);
    const bridgeLoop = colourLoop(wpick(rC, BRIDGE_LOOPS[mode]), g.sev, mode);
    const progFor = (type) => {
      if (type === 'chorus' || type === 'outro' || type === 'post' || type === 'drop') return chorusLoop;
      if (type === 'pre') return preLoop;
      if (type === 'bridge' || type === 'breakdown') return bridgeLoop;
      return verseLoop;
    };

    const formBpm = Number.isFinite(opts.formBpm) && opts.formBpm >= 20 ? opts.formBpm : bpm;
    const formList = buildForm(rF, g, structure, formBpm, genre === 'trap' ? 0.1 : 0);
    const sections = sectionsOf(formList);
    const totalBars = formBars(formList);
    let lastChorus = -1;
    sections.forEach((s, i) => { if (isHook(s.type)) lastChorus = i; });

    const on = (section, kind) => {
      const row = ownEntry(PLAYS, section.type) || PLAYS.verse;
      let v = ownEntry(row, kind) || 0;
      if ((kind === 'perc' || kind === 'pad' || kind === 'arp') && section.type === 'verse' && section.n > 1) v = 1;
      if (kind === 'counter' && section.type === 'chorus' && section.n === 1 && structure !== 'loop') v = 0;
      if (structure === 'loop') v = kind === 'counter' ? 1 : v || 1;
      return v;
    };

    const notes = {};
    const F = {
      opts, g, genre, mode, key, bpm, adv, vibe, seeds, seedFor, title, half, swing, sw, vel,
      requests, kinds, splitDrums, verseLoop, chorusLoop, preLoop, bridgeLoop, progFor,
      structure, form: formList, sections, totalBars, lastChorus,
      barChords: null, chordAt: null, notes, on,
      add: (kind, note) => { (notes[kind] || (notes[kind] = [])).push(note); },
      // Left by the note stages for the song's signature.
      kickVerse: null, kickChorus: null, hatVerse: null, // drum grid texts
      bassShape: null, // bass shape name
      compVariant: null, // chord rhythm variant index
      melVerseTag: null, melChorusTag: null, // motif tags (chorus: before its distinctive note)
    };

    const barChords = buildBarChords(F, rng(mulAdd32(seeds.chords, 17, 3)));
    applyChordOverrides(barChords, opts.chordOverrides);
    F.barChords = barChords;
    F.chordAt = (bar, step) => {
      const list = barChords[bar];
      let sym = list[0].sym;
      for (const c of list) if (c.at <= step) sym = c.sym;
      return sym;
    };
    return F;
  }

  // A song from its settings and seeds: the same options always give the same song.
  function generate(opts) {
    const F = buildFrame(opts);
    drumStage(F);
    chordStage(F);
    bassStage(F);
    melodyStage(F);
    return finishSong(F);
  }

  [ROLES, DEFAULT_TRACKS, PLAYS, VIBES, HIPHOP_HOOK_FORM, FORMS, POP_FORMS].forEach(deepFreeze);

  Object.assign(Engine, { ROLES, DEFAULT_TRACKS, generate });
  Object.assign(Engine._testHooks, { buildForm, frame: buildFrame });

  // ===== end frame =====

  // ===== stages: drums, chords/keys/pad/arp, bass, melody/counter =====

  // The four note stages of `generate`, in the order it runs them: drums, chords (with keys, pad and
  // arp), bass, melody (with the counter-melody). Each stage opens its own random streams from the
  // frame's seeds and appends notes to the frame's part lists in a fixed order: the humanize pass
  // draws note by note in that order, so neither the draws nor the appends may be reordered.
  //
  // Besides notes, the stages leave on the frame what the song's signature needs:
  //   F.kickVerse, F.kickChorus  verse and chorus kick grids (texts; the bass follows them)
  //   F.hatVerse                 verse hat grid (text)
  //   F.compVariant              index of the chord rhythm variant
  //   F.bassShape                name of the bass shape
  //   F.melVerseTag, F.melChorusTag  verse and chorus motif tags (the chorus's before its odd note)

  const BIG_SECTIONS = ['chorus', 'drop', 'post'];
  const isBig = (type) => BIG_SECTIONS.includes(type);
  // Semitones between two pitch classes, going round the octave (11 and 0 are 1 apart).
  const pcDistance = (a, b) => Math.min(mod12(a - b), mod12(b - a));

  // ---- drums ----

  const D = {
    kick: 36, rim: 37, snare: 38, clap: 39, hat: 42, pedal: 44, open: 46, crash: 49,
    ride: 51, tamb: 54, cowbell: 56, conga: 63, congaLo: 64, maracas: 70, shaker: 82,
  };

  // One bar of 16 steps: "x" a hit (2), "o" a ghost (1), anything else a rest (0).
  function grid(text) {
    const cells = [];
    for (let s = 0; s < 16; s++) cells.push(text[s] === 'x' ? 2 : text[s] === 'o' ? 1 : 0);
    return cells;
  }

  const KITS = {
    pop: {
      kick: ['x.......x.......', 'x.......x.x.....', 'x......xx.......', 'x.....x.x.......', 'x.......x..x....', 'x..x....x.......'],
      snare: ['....x.......x...'],
      clapOnSnare: true,
      hat: ['x.x.x.x.x.x.x.x.', 'x.x.x.x.x.x.x.xx', 'x...x...x...x...'],
      hatChorus: ['xxxxxxxxxxxxxxxx', 'x.x.x.x.x.x.x.x.', 'x.xxx.xxx.xxx.xx'],
      open: ['..............x.', '......x.......x.', '................'],
      perc: { note: D.tamb, grids: ['....x.......x...', 'x.x.x.x.x.x.x.x.', '..x...x...x...x.'] },
    },
    boombap: {
      kick: ['x.........x.....', 'x......x..x.....', 'x.........x....x', 'x......x.xx.....', 'x.x.......x.....', 'x.....x...x..x..'],
      snare: ['....x.......x...', '....x..o....x...', '....x.......x..o'],
      clapEarly: true,
      hat: ['x.x.x.x.x.x.x.x.', 'x.x.x.x.x.x.x.xx', 'x.xxx.x.x.xxx.x.'],
      open: ['..............x.', '................', '......x.........'],
      perc: { note: D.rim, grids: ['..o....o..o...o.', '...o..o......o..', '.o....o...o.....'] },
    },
    trap: {
      kick: ['x.........x.....', 'x..........x....', 'x......x..x.....', 'x.........x..x..', 'x.....x...x.....', 'x..x......x.....', 'x.......x.x....x', 'x.x.......x..x..'],
      snare: ['........x.......'],
      clap: true,
      hat: ['xxxxxxxxxxxxxxxx', 'x.x.x.x.x.x.x.x.', 'xxx.xxx.xxx.xxx.', 'x.xxx.xxx.xxx.x.'],
      rolls: true,
      open: ['................', '..............x.', '......x.........'],
      perc: { note: D.rim, grids: ['......x.......x.', '...x......x.....', '..x...x......x..'] },
    },
    rnb: {
      kick: ['x..x..x...x..x..', 'x.....x...x.....', 'x..x......x..x..', 'x.....x..x......', 'x..x....x.x.....'],
      snare: ['........x.......'],
      clap: true,
      hat: ['x.x.x.x.x.x.x.x.', 'xxxxxxxxxxxxxxxx', 'x.xxx.x.x.xxx.x.'],
      rolls: true,
      open: ['................', '..............x.'],
      perc: { note: D.maracas, grids: ['..x...x...x...x.', 'x.x.x.x.x.x.x.x.', '..x..x....x..x..'] },
      ghost: { note: D.rim, grids: ['...o......o....o', '.o.....o.....o..', '......o...o....o'] },
    },
    house: {
      kick: ['x...x...x...x...'],
      snare: ['................'],
      clapOnly: ['....x.......x...', '....x.......x..x', '....x..x....x...'],
      hat: ['..x...x...x...x.', 'x.x.x.x.x.x.x.x.', '..x..xx...x..xx.'],
      hatChorus: ['xxxxxxxxxxxxxxxx', 'x.xxx.xxx.xxx.xx'],
      openOffbeats: true,
      open: ['..x...x...x...x.'],
      perc: { note: D.shaker, grids: ['xoxoxoxoxoxoxoxo', 'oxooxoooxoooxooo', '..o...o...o...o.'] },
    },
    lofi: {
      kick: ['x.........x.....', 'x......x..x.....', 'x.........xx....', 'x.....x...x.....', 'x..x......x.....'],
      snare: ['....x.......x...', '....x.......x..o', '....x..o....x...'],
      hat: ['x.x.x.x.x.x.x.x.', 'x.x.x.x.x.x.x.xx', 'x..xx.x.x..xx.x.'],
      open: ['................', '..............x.'],
      soft: 0.72,
      perc: { note: D.shaker, grids: ['..o...o...o...o.', 'o.o.o.o.o.o.o.o.', '...o......o.....'] },
    },
    rock: {
      kick: ['x.......x.......', 'x.x.....x.......', 'x.......x.x.....', 'x.....x.x.......', 'x.x.....x.x.....', 'x..x....x.......'],
      snare: ['....x.......x...', '....x.......x.x.'],
      hat: ['x.x.x.x.x.x.x.x.', 'x...x...x...x...'],
      rideChorus: true,
      open: ['................', '..............x.'],
      perc: { note: D.tamb, grids: ['....x.......x...', 'x.x.x.x.x.x.x.x.'] },
    },
    country: {
      kick: ['x.......x.......', 'x.....x.x.......', 'x.......x...x...', 'x.......x.x.....'],
      snare: ['....x.......x...'],
      train: ['oooxoooooooxoooo', 'o.oxo.o.o.oxo.o.', 'oooxooxoooxxoooo'],
      hat: ['x.x.x.x.x.x.x.x.', 'x...x...x...x...'],
      open: ['................'],
      perc: { note: D.tamb, grids: ['x.x.x.x.x.x.x.x.', '....x.......x...'] },
    },
    reggaeton: {
      kick: ['x...x...x...x...'],
      snare: ['...x..x....x..x.', '...x..x....x..xx', '...x..x...xx..x.'],
      hat: ['x.x.x.x.x.x.x.x.', 'x.x.x.x.x.x.x.xx', 'xxxxxxxxxxxxxxxx'],
      open: ['................', '..............x.'],
      perc: { note: D.rim, grids: ['...x..x....x..x.', '..x...x...x...x.', '.x...x...x...x..'] },
    },
    afrobeats: {
      kick: ['x..x....x.x.....', 'x..x....x.x...x.', 'x.....x.x..x....', 'x..x..x.x.......'],
      snare: ['...x..x......x..', '....x..x.....x..', '...x..x....x....'],
      clapOnSnare: true,
      hat: ['x..x..x..x..x..x', 'x.xx.xx.x.xx.xx.', 'x.x.x.x.x.x.x.x.'],
      open: ['................', '......x.......x.'],
      perc: { note: D.shaker, grids: ['xoxoxoxoxoxoxoxo', 'oxooxoooxoooxooo'] },
      conga: ['..x..x.x..x...x.', '.x..x...x..x.x..', '..x...x..x..x.x.'],
    },
  };

  const HALF_KICK = 'x.......x.......';
  const BACKBEAT_HALF = '........x.......';
  const STRAIGHT_EIGHTHS = 'x.x.x.x.x.x.x.x.';
  const ROLL_STEPS = [6, 7, 12, 13, 14, 15];
  const LAST_BAR_ROLL_STEPS = [12, 14];
  const ROLL_SUBDIVISIONS = [2, 3, 4, 6];
  const FILL_STEPS = [12, 13, 14, 15];
  const FILL_VELOCITIES = [84, 92, 100, 108];

  // The grids a song uses, drawn once per song in a fixed order.
  function drawDrumGrids(rD, kit) {
    const kickV = pick(rD, kit.kick);
    const kickC = pick(rD, kit.kick);
    const hatV = pick(rD, kit.hat);
    let hatC;
    if (kit.hatChorus) hatC = pick(rD, kit.hatChorus);
    else hatC = rD() < 0.6 ? hatV : pick(rD, kit.hat);
    const snare = pick(rD, kit.snare);
    const open = pick(rD, kit.open);
    const clapOnly = kit.clapOnly ? pick(rD, kit.clapOnly) : null;
    const train = kit.train ? pick(rD, kit.train) : null;
    const conga = kit.conga ? pick(rD, kit.conga) : null;
    const perc = pick(rD, kit.perc.grids);
    const ghost = kit.ghost ? pick(rD, kit.ghost.grids) : null;
    return { kickV, kickC, hatV, hatC, snare, open, clapOnly, train, conga, perc, ghost };
  }

  // The drum parts a hit of a category (kick, snare, hats, perc) goes to.
  function drumTargets(F, category) {
    const own = F.kinds.has(category);
    const targets = own ? [category] : [];
    if (F.kinds.has('drums') && !(own && (F.splitDrums || category === 'perc'))) targets.push('drums');
    return targets;
  }

  function drumStage(F) {
    const kitName = ownEntry(KITS, F.g.drums) ? F.g.drums : 'trap';
    const kit = KITS[kitName];
    const soft = kit.soft || 1;
    const adv = F.adv;
    const rD = rng(F.seedFor('drums'));
    const grids = drawDrumGrids(rD, kit);
    F.kickVerse = grids.kickV;
    F.kickChorus = grids.kickC;
    F.hatVerse = grids.hatV;

    const targetsOf = {};
    for (const category of ['kick', 'snare', 'hats', 'perc']) targetsOf[category] = drumTargets(F, category);
    const hit = (category, t, d, n, velocity) => {
      const v = F.vel(velocity * soft);
      for (const kind of targetsOf[category]) F.add(kind, { t, d, n, v });
    };
    // A grid row: hits at hitV and ghosts at ghostV, both times fade, swung.
    const row = (category, t0, cells, n, hitV, ghostV, fade) => {
      for (let s = 0; s < 16; s++) {
        if (!cells[s]) continue;
        hit(category, t0 + s * STEP + F.sw(s), 108, n, (cells[s] === 2 ? hitV : ghostV) * fade);
      }
    };

    F.sections.forEach((sec, si) => {
      const mode = F.on(sec, 'drums');
      if (!mode) return;
      const next = F.sections[si + 1];
      const big = isBig(sec.type);
      const percOn = F.on(sec, 'perc');
      for (let b = 0; b < sec.bars; b++) {
        const t0 = (sec.start + b) * BAR;
        const lastBar = b === sec.bars - 1;
        const leadsIntoBig = lastBar && !!next && (next.type === 'chorus' || next.type === 'drop');
        const fade = sec.type === 'outro' ? 1 - (b / sec.bars) * 0.5 : 1;

        // Crash on the first bar of a big section, a returning verse and a bridge.
        if (b === 0 && (big || (sec.type === 'verse' && sec.n > 1) || sec.type === 'bridge')) {
          hit('hats', t0, 960, D.crash, 104);
        }

        // Drop-out: the bar before a hook loses its second half.
        let dropOut = false;
        if (leadsIntoBig && (kitName === 'trap' || kitName === 'pop' || kitName === 'rnb')) dropOut = rD() < 0.6;

        // Kick.
        if (mode === 'half') {
          const cells = grid(HALF_KICK);
          for (let s = 0; s < 16; s++) if (cells[s]) hit('kick', t0 + s * STEP + F.sw(s), 108, D.kick, 108);
        } else if (mode !== 'part' || b >= sec.bars / 2) {
          const cells = grid(big ? grids.kickC : grids.kickV);
          if (dropOut) for (let s = 8; s < 16; s++) cells[s] = 0;
          const added = [];
          if (adv > 0.6 && kitName !== 'house' && kitName !== 'reggaeton') {
            for (const s of [3, 7, 14]) {
              if (cells[s] === 0 && rD() < (adv - 0.6) * 0.5) {
                cells[s] = 1;
                added[s] = true;
              }
            }
          }
          for (let s = 0; s < 16; s++) {
            if (cells[s]) hit('kick', t0 + s * STEP + F.sw(s), 108, D.kick, added[s] ? 96 : 114);
          }
        }

        // Snare and claps.
        const snareBar = mode === 'main' || mode === 'build' || mode === 'full' || (mode === 'half' && b % 2 === 1);
        if (snareBar) {
          const backbeat = grid(F.half || kitName === 'trap' ? BACKBEAT_HALF : grids.snare);
          if (grids.clapOnly) {
            row('snare', t0, grid(grids.clapOnly), D.clap, 104, 0, fade);
          } else if (grids.train && !big) {
            row('snare', t0, grid(grids.train), D.snare, 96, 44, fade);
          } else if (!dropOut) {
            row('snare', t0, backbeat, D.snare, 110, 48, fade);
            if (kit.clap || kit.clapOnSnare || big) row('snare', t0, backbeat, D.clap, 100, 0, fade);
          }
          if (kit.clapEarly) {
            for (let s = 0; s < 16; s++) {
              if (backbeat[s] === 2) hit('snare', Math.max(0, t0 + s * STEP - 12), 108, D.clap, 90);
            }
          }
          if (grids.ghost) row('snare', t0, grid(grids.ghost), kit.ghost.note, 48, 42, fade);
          if (adv > 0.5 && ['boombap', 'lofi', 'rock', 'pop'].includes(kitName)) {
            for (const s of [7, 10, 15]) {
              if (rD() < (adv - 0.5) * 0.35) hit('snare', t0 + s * STEP + F.sw(s), 108, D.snare, 40);
            }
          }
        }

        // Hats, or the ride in a rock chorus.
        const hatCells = grid(big ? grids.hatC : grids.hatV);
        if (kit.rideChorus && big) {
          row('hats', t0, grid(STRAIGHT_EIGHTHS), D.ride, 92, 92, fade);
        } else if (kit.rolls && mode !== 'half') {
          const rolls = new Set();
          if (b % 2 === 1 || rD() < 0.25 + adv * 0.3) rolls.add(pick(rD, ROLL_STEPS));
          if (lastBar) rolls.add(pick(rD, LAST_BAR_ROLL_STEPS));
          for (let s = 0; s < 16; s++) {
            if (!hatCells[s] && !rolls.has(s)) continue;
            const sub = rolls.has(s) ? pick(rD, ROLL_SUBDIVISIONS) : 1;
            for (let k = 0; k < sub; k++) {
              const base = s % 4 === 0 ? 86 : 70;
              const rise = sub > 1 ? 4 * (sub - k) : 0;
              hit('hats', t0 + s * STEP + Math.round(k * STEP / sub), Math.round(STEP / sub) - 6, D.hat, base - rise);
            }
          }
        } else if (!(mode === 'part' && sec.type === 'outro' && b < sec.bars / 2)) {
          for (let s = 0; s < 16; s++) {
            if (!hatCells[s]) continue;
            hit('hats', t0 + s * STEP + F.sw(s), 108, D.hat, s % 4 === 0 ? 92 : s % 2 === 0 ? 74 : 62);
          }
        }

        // Open hats.
        if (kit.openOffbeats && (big || sec.type === 'verse')) {
          row('hats', t0, grid(kit.open[0]), D.open, 84, 84, fade);
        } else if (big && mode !== 'half') {
          row('hats', t0, grid(grids.open), D.open, 80, 80, fade);
        }

        // Build-up snare roll, or an acoustic fill into the next section.
        if (mode === 'build' && (sec.type === 'build' || b >= sec.bars - 2)) {
          const prog = sec.type === 'build' ? b / sec.bars : 0.5 + (b - (sec.bars - 2)) * 0.25;
          const per = prog < 0.25 ? 4 : prog < 0.5 ? 2 : prog < 0.75 ? 1 : 0.5;
          for (let step = 0; step < 16; step += per) {
            hit('snare', t0 + Math.round(step * STEP), Math.round(per * STEP) - 8, D.snare, 60 + prog * 50);
          }
        } else if (lastBar && sec.type !== 'outro' && next && F.g.acoustic) {
          FILL_STEPS.forEach((s, i) => hit('snare', t0 + s * STEP + F.sw(s), 108, D.snare, FILL_VELOCITIES[i]));
        }

        // Percussion.
        if (percOn) {
          row('perc', t0, grid(grids.perc), kit.perc.note, 72, 46, fade);
          if (grids.conga) row('perc', t0, grid(grids.conga), D.conga, 74, 74, fade);
        }
      }
    });
  }

  // ---- chords, keys, pad, arp ----

  // Chord rhythms per style kind: four variants of [start step, length in steps] hits.
  const COMPS = {
    pad: [[[0, 16]], [[0, 8], [8, 8]], [[0, 6], [6, 10]], [[0, 12], [12, 4]]],
    stab: [[[0, 6], [10, 4]], [[0, 2], [6, 2], [10, 4]], [[0, 3], [7, 2], [10, 2], [14, 2]], [[0, 8], [10, 2], [12, 4]]],
    quarter: [
      [[0, 3], [4, 3], [8, 3], [12, 3]], [[0, 3], [3, 3], [6, 2], [8, 3], [11, 3], [14, 2]],
      [[0, 6], [6, 2], [8, 6], [14, 2]], [[0, 8], [8, 8]],
    ],
    offbeat: [
      [[2, 1], [6, 1], [10, 1], [14, 1]], [[2, 2], [6, 2], [10, 2], [14, 2]],
      [[0, 3], [3, 3], [6, 4], [10, 2], [14, 2]], [[2, 1], [5, 1], [8, 2], [10, 1], [14, 1]],
    ],
    eighths: [
      [[0, 2], [2, 2], [4, 2], [6, 2], [8, 2], [10, 2], [12, 2], [14, 2]], [[0, 4], [4, 4], [8, 4], [12, 4]],
      [[0, 2], [2, 2], [4, 4], [8, 2], [10, 2], [12, 4]], [[0, 6], [6, 2], [8, 6], [14, 2]],
    ],
    strum: [
      [[0, 6], [6, 2], [8, 6], [14, 2]], [[0, 4], [4, 2], [6, 2], [8, 4], [12, 2], [14, 2]],
      [[0, 8], [8, 4], [12, 4]], [[0, 4], [6, 2], [8, 4], [12, 2], [14, 2]],
    ],
    dembow: [
      [[0, 3], [3, 3], [6, 2], [8, 3], [11, 3], [14, 2]], [[0, 3], [3, 3], [6, 2], [8, 3], [11, 5]],
      [[0, 6], [6, 2], [8, 6], [14, 2]], [[0, 8], [8, 3], [11, 3], [14, 2]],
    ],
    afro: [
      [[0, 2], [3, 2], [6, 2], [10, 2], [12, 3]], [[0, 3], [3, 3], [6, 4], [10, 2], [12, 4]],
      [[2, 2], [6, 2], [8, 2], [11, 2], [14, 2]], [[0, 2], [4, 2], [7, 2], [10, 2], [13, 2]],
    ],
  };
  const KEYS_PATTERNS = [
    [[0, 2], [3, 1], [6, 2], [10, 2], [14, 2]],
    [[2, 2], [6, 2], [10, 2], [14, 2]],
    [[0, 3], [6, 2], [8, 3], [14, 2]],
  ];
  const ARP_ORDERS = [[0, 1, 2, 3], [0, 2, 1, 3], [0, 1, 2, 1], [0, 2, 3, 2]];
  // Sections where every chord is one held strike.
  const HELD_CHORD_SECTIONS = ['intro', 'bridge', 'breakdown', 'build', 'outro'];

  // The voicing of a chord within lo..hi that sits nearest the middle of the range and, given the
  // previous voicing, moves least from it; null when no inversion in any octave fits.
  // Voicings are asked for again and again with the same arguments while a song is made, and the search
  // below is the engine's hottest loop, so its answers are kept (a copy goes out, the cache never leaks).
  const voiceCache = new Map();
  const VOICE_CACHE_MAX = 8192;

  function voice(key, sym, lo, hi, prev, spread) {
    const cacheKey = key + '|' + sym + '|' + lo + '|' + hi + '|' + (spread ? 1 : 0) + '|' +
      (Array.isArray(prev) ? prev.join(',') : '');
    let best = voiceCache.get(cacheKey);
    if (best === undefined) {
      best = searchVoicing(key, sym, lo, hi, prev, spread);
      if (voiceCache.size >= VOICE_CACHE_MAX) voiceCache.clear();
      voiceCache.set(cacheKey, best);
    }
    return best === null ? null : best.slice();
  }

  function searchVoicing(key, sym, lo, hi, prev, spread) {
    const chord = parseRoman(sym);
    let intervals = chord.tones.map(mod12);
    if (intervals.length > 4) intervals = intervals.filter((i) => i !== 7).slice(0, 4);
    const rootPc = mod12(key + chord.root);
    const base = intervals.map((i) => rootPc + i);
    const hasPrev = Array.isArray(prev) && prev.length > 0;
    let best = null;
    let bestCost = Infinity;
    for (let inv = 0; inv < base.length; inv++) {
      for (let oct = 2; oct <= 7; oct++) {
        const cand = base.map((p, j) => p + 12 * oct + (j < inv ? 12 : 0)).sort((a, b) => a - b);
        if (spread && cand.length >= 3) cand[0] -= 12;
        if (cand[0] < lo || cand[cand.length - 1] > hi) continue;
        const mean = cand.reduce((sum, n) => sum + n, 0) / cand.length;
        let cost = Math.abs(mean - (lo + hi) / 2) * 0.5;
        if (hasPrev) {
          let moved = 0;
          cand.forEach((n, i) => { moved += Math.abs(n - (i < prev.length ? prev[i] : prev[prev.length - 1])); });
          cost += moved * 0.8;
        }
        if (cost < bestCost) {
          best = cand;
          bestCost = cost;
        }
      }
    }
    return best;
  }

  // The lowest note at or above lo on the chord's root.
  function bassPitch(key, sym, lo) {
    const rootPc = mod12(key + parseRoman(sym).root);
    return lo + mod12(rootPc - lo);
  }

  // The key's scale bent to hold every tone of the chord: a missing tone takes the place of the first
  // scale note a semitone away from it, or joins the scale when none is.
  function scaleFor(key, mode, sym) {
    const steps = mode === 'major' ? SCALES.major : SCALES.minor;
    const scale = steps.map((s) => mod12(s + key));
    for (const pc of pcsOf(key, sym)) {
      if (scale.includes(pc)) continue;
      const at = scale.findIndex((m) => pcDistance(m, pc) === 1);
      if (at >= 0) scale[at] = pc;
      else scale.push(pc);
    }
    return [...new Set(scale)].sort((a, b) => a - b);
  }

  function inScale(n, scale) {
    return scale.includes(mod12(n));
  }

  // The first note strictly above (dir +1) or below (dir -1) n in the scale; n itself for a scale
  // with no pitch class in it.
  function stepIn(n, dir, scale) {
    const d = dir < 0 ? -1 : 1;
    for (let k = 1; k <= 12; k++) if (inScale(n + d * k, scale)) return n + d * k;
    return n;
  }

  // The note nearest n whose pitch class is listed, the higher one on a tie; n when none lies
  // within 6 semitones.
  function nearestIn(n, pcs) {
    for (let d = 0; d <= 6; d++) {
      if (pcs.includes(mod12(n + d))) return n + d;
      if (pcs.includes(mod12(n - d))) return n - d;
    }
    return n;
  }

  // The hits of one chord under a rhythm: a chord that starts mid-bar where no hit starts gets one,
  // lasting to the next hit inside it or to its end.
  function chordHits(rhythm, start, end) {
    const hits = rhythm.slice();
    if (start > 0 && !rhythm.some(([s]) => s === start)) {
      const inside = rhythm.find(([s]) => s > start && s < end);
      hits.push([start, (inside ? inside[0] : end) - start]);
    }
    return hits;
  }

  function chordStage(F) {
    const { key, kinds } = F;
    const rK = rng(F.seedFor('chords'));
    const rA = rng(F.seedFor('arp'));
    const variants = ownEntry(COMPS, F.g.comp) || COMPS.pad;
    const variant = Math.floor(rK() * 4);
    F.compVariant = variant;
    const rolled = F.g.comp === 'strum';
    const arpEvery = (F.bpm < 100 && !F.half) || (F.bpm > 135 && F.half) ? 2 : 1;
    let prevChords = null;
    let prevPad = null;

    for (const sec of F.sections) {
      const type = sec.type;
      const plays = {};
      for (const kind of ['chords', 'keys', 'pad', 'arp']) plays[kind] = kinds.has(kind) && !!F.on(sec, kind);
      for (let b = 0; b < sec.bars; b++) {
        const t0 = (sec.start + b) * BAR;
        const fade = type === 'outro' ? 1 - (b / sec.bars) * 0.6 : 1;
        const soft = type === 'intro' || type === 'breakdown' ? 0.8 : 1;
        for (const { sym, at, len } of F.barChords[sec.start + b]) {
          const end = at + len;

          // The chords voicing leads on through the whole song, heard or not.
          const chordVoicing = voice(key, sym, 52, 79, prevChords, false);
          if (chordVoicing) prevChords = chordVoicing;

          if (plays.chords) {
            const rhythm = HELD_CHORD_SECTIONS.includes(type) ? [[0, 16]] : variants[variant];
            for (const [s, hitLen] of chordHits(rhythm, at, end)) {
              if (s < at || s >= end) continue;
              const d = Math.min(hitLen, end - s) * STEP - 12;
              const v = F.vel((s === 0 || s === 8 ? 78 : 70) * fade * soft);
              (chordVoicing || []).forEach((n, i) => {
                F.add('chords', { t: t0 + s * STEP + F.sw(s) + (rolled ? 14 * i : 0), d, n, v });
              });
            }
          }

          if (plays.keys) {
            const voicing = voice(key, sym, 55, 84, null, false) || [];
            const pattern = KEYS_PATTERNS[Math.floor(rK() * 3)];
            for (const [s, hitLen] of pattern) {
              if (s < at || s >= end) continue;
              const v = F.vel((s % 4 === 0 ? 72 : 64) * fade);
              for (const n of voicing) F.add('keys', { t: t0 + s * STEP + F.sw(s), d: hitLen * STEP - 20, n, v });
            }
            if (!kinds.has('bass')) {
              F.add('keys', {
                t: t0 + at * STEP, d: Math.min(len, 8) * STEP - 20, n: bassPitch(key, sym, 43), v: F.vel(66 * fade),
              });
            }
          }

          if (plays.pad) {
            const padVoicing = voice(key, sym, 48, 84, prevPad, true);
            if (padVoicing) prevPad = padVoicing;
            const v = F.vel(58 * fade * (type === 'chorus' || type === 'drop' ? 1.12 : 1));
            for (const n of padVoicing || []) F.add('pad', { t: t0 + at * STEP, d: len * STEP - 8, n, v });
          }

          if (plays.arp) {
            const voicing = voice(key, sym, 60, 84, null, false) || [];
            const order = ARP_ORDERS[Math.floor(rA() * 4)];
            const ramp = type === 'build' ? 0.6 + (b / sec.bars) * 0.5 : 1;
            let i = 0;
            for (let s = at; s < end; s += arpEvery) {
              i += 1;
              const up = i % 8 >= 4 && rA() < 0.3 ? 12 : 0;
              if (!voicing.length) continue;
              const n = voicing[order[(i - 1) % 4] % voicing.length] + up;
              const v = F.vel((s % 4 === 0 ? 80 : 64) * fade * ramp);
              F.add('arp', { t: t0 + s * STEP + F.sw(s), d: arpEvery * STEP - 20, n, v });
            }
          }
        }
      }
    }
  }

  // ---- bass ----

  // Bass shapes per style kind, in draw order.
  const BASS_VARS = {
    808: ['kick', 'long', 'bounce'],
    follow: ['kick', 'tresillo', 'walk'],
    rnb: ['rnb', 'long', 'push'],
    eighths: ['eighths', 'octave', 'sync'],
    offbeat: ['offbeat', 'rolling', 'gallop'],
    lofi: ['lofi', 'walk', 'push'],
    rootfifth: ['rootfifth', 'twofeel', 'walk'],
    afro: ['afro', 'afro2', 'push'],
  };

  // One-bar figures laid over the bar and then fitted to each chord: [start, length, chord note].
  const FITTED_FIGURES = {
    long: [[0, 10, 'root'], [10, 6, 'root']],
    bounce: [[0, 3, 'root'], [3, 3, 'root'], [6, 4, 'root'], [10, 2, 'root'], [12, 4, 'root']],
    tresillo: [[0, 3, 'root'], [3, 3, 'root'], [6, 2, 'root'], [8, 3, 'root'], [11, 3, 'root'], [14, 2, 'fifth']],
    walk: [[0, 4, 'root'], [4, 4, 'third'], [8, 4, 'fifth'], [12, 4, 'third']],
    push: [[0, 5, 'root'], [7, 3, 'root'], [11, 2, 'fifth'], [14, 2, 'root']],
    twofeel: [[0, 8, 'root'], [8, 8, 'fifth']],
    afro2: [[0, 2, 'root'], [3, 1, 'root'], [6, 2, 'root'], [8, 2, 'fifth'], [11, 3, 'root'], [14, 2, 'root']],
  };
  const AFRO_STEPS = [[0, 3], [3, 3], [8, 2], [10, 4]];
  const JUMPS_808 = [12, 7, -5];

  // The entries of a one-bar figure that fall within the chord, cut at its end; the chord is always
  // struck on its first step, and on its root.
  function fitFigure(figure, start, end, root) {
    const kept = figure.filter((e) => e.s >= start && e.s < end).map((e) => ({ ...e, len: Math.min(e.len, end - e.s) }));
    if (!kept.length || kept[0].s !== start) kept.unshift({ s: start, len: (kept.length ? kept[0].s : end) - start, n: root });
    kept[0].n = root;
    return kept;
  }

  // The figure of one shape under one chord, as {s, len, n}, making the shape's own draws.
  function bassFigure(shape, rB, chord, notes, kickGrid, is808) {
    const { at: start, len: length } = chord;
    const end = start + length;
    const { root, fifth, third, octave } = notes;
    const from = (first, every, make) => {
      const out = [];
      for (let s = first; s < end; s += every) out.push(...make(s));
      return out;
    };
    const fitted = ownEntry(FITTED_FIGURES, shape);
    if (fitted) {
      const figure = fitted.map(([s, len, which]) => ({ s, len, n: notes[which] }));
      return fitFigure(figure, start, end, root);
    }
    switch (shape) {
      case 'sync': {
        const last = rB() < 0.4 ? fifth : root;
        const figure = [[0, 3], [3, 3], [6, 2], [8, 3], [11, 3]].map(([s, len]) => ({ s, len, n: root }));
        figure.push({ s: 14, len: 2, n: last });
        return fitFigure(figure, start, end, root);
      }
      case 'rnb': {
        const tail = rB() < 0.5 ? fifth : octave;
        return [{ s: start, len: 6, n: root }, { s: start + 10, len: 3, n: root }, { s: start + 14, len: 2, n: tail }]
          .filter((e) => e.s < end);
      }
      case 'eighths':
        return from(start, 2, (s) => [{ s, len: 2, n: s + 2 >= end && rB() < 0.3 ? fifth : root }]);
      case 'octave':
        return from(start, 2, (s) => [{ s, len: 2, n: s % 4 === 0 ? root : octave }]);
      case 'offbeat':
        return from(start + 2, 4, (s) => [{ s, len: 2, n: rB() < 0.15 ? octave : root }]);
      case 'rolling':
        return from(start, 2, (s) => [{ s, len: 2, n: root }]);
      case 'gallop':
        return from(start + 2, 4, (s) => [{ s, len: 1, n: root }, { s: s + 1, len: 1, n: root }]);
      case 'lofi': {
        const figure = [{ s: start, len: Math.min(8, length), n: root }];
        if (length > 10) figure.push({ s: start + 10, len: 4, n: rB() < 0.4 ? fifth : root });
        return figure;
      }
      case 'rootfifth':
        return from(start, 4, (s) => [{ s, len: 4, n: s % 8 === 0 ? root : fifth }]);
      case 'afro':
        return AFRO_STEPS.filter(([s]) => s >= start && s < end)
          .map(([s, len], i) => ({ s, len, n: i === 2 ? fifth : root }));
      default: { // kick: a root on every kick of the grid under the chord, and on the chord's first step
        const steps = [start];
        for (let s = start + 1; s < end; s++) if (kickGrid[s] === 'x' || kickGrid[s] === 'o') steps.push(s);
        return steps.map((s, i) => {
          const until = i + 1 < steps.length ? steps[i + 1] : end;
          return { s, len: is808 ? until - s : Math.min(3, until - s), n: root };
        });
      }
    }
  }

  function bassStage(F) {
    const kind = F.g.bass;
    const is808 = kind === '808';
    const rB = rng(F.seedFor('bass'));
    const index = Math.floor(rB() * 3);
    const shapes = ownEntry(BASS_VARS, kind);
    const shape = shapes ? shapes[index] : 'kick';
    F.bassShape = shape;
    if (!F.kinds.has('bass')) return;
    const lo = is808 ? 33 : 28;

    for (const sec of F.sections) {
      if (!F.on(sec, 'bass')) continue;
      const big = sec.type === 'chorus' || sec.type === 'drop';
      const held = sec.type === 'bridge' || sec.type === 'outro';
      const kickGrid = big ? F.kickChorus : F.kickVerse;
      for (let b = 0; b < sec.bars; b++) {
        const t0 = (sec.start + b) * BAR;
        const fade = sec.type === 'outro' ? 1 - (b / sec.bars) * 0.5 : 1;
        for (const chord of F.barChords[sec.start + b]) {
          const { sym, at, len } = chord;
          const tones = parseRoman(sym).tones;
          const root = bassPitch(F.key, sym, lo);
          const fifthUp = root + tones[2];
          const notes = {
            root,
            fifth: fifthUp > lo + 14 ? fifthUp - 12 : fifthUp,
            third: root + tones[1],
            octave: root + 12,
          };
          const figure = held ? [{ s: at, len, n: root }] : bassFigure(shape, rB, chord, notes, kickGrid, is808);
          if (at > 0 && (!figure.length || figure[0].s !== at)) {
            figure.unshift({ s: at, len: (figure.length ? figure[0].s : at + len) - at, n: root });
          }
          figure.forEach(({ s, len: steps, n: f }, pi) => {
            let n = f;
            if (is808) {
              if (pi > 0 && rB() < 0.12 + F.adv * 0.25) n += JUMPS_808[Math.floor(rB() * 3)];
            } else if (big && pi % 2 === 1 && rB() < F.adv * 0.3) {
              n += 12;
            }
            const d = steps * STEP - 12;
            const list = F.notes.bass;
            if (is808 && n !== f && list && list.length) {
              const last = list[list.length - 1];
              if (last.t + last.d >= t0 + s * STEP - 40) last.d += 50;
            }
            while (n > 60) n -= 12;
            while (n < 24) n += 12;
            F.add('bass', { t: t0 + s * STEP + F.sw(s), d, n, v: F.vel((s === at ? 108 : 98) * fade) });
          });
        }
      }
    }
  }

  // ---- melody and counter-melody ----

  // Motif start steps (two bars, 0..31) per section kind.
  const RHYTHMS = {
    verse: [
      [0, 2, 4, 6, 10, 12, 16, 18, 20, 24, 26], [0, 3, 6, 8, 10, 12, 16, 19, 22, 24],
      [2, 4, 6, 8, 12, 14, 18, 20, 22, 24, 28], [0, 2, 3, 6, 8, 12, 16, 18, 19, 22, 24],
      [0, 2, 4, 8, 10, 14, 16, 18, 20, 24, 26, 30], [4, 6, 8, 10, 14, 16, 20, 22, 24, 26],
      [0, 3, 4, 7, 8, 12, 16, 19, 20, 23, 24], [0, 4, 6, 8, 11, 14, 16, 20, 22, 24, 27],
      [2, 3, 4, 8, 10, 12, 18, 19, 20, 24, 26], [0, 2, 6, 8, 10, 14, 16, 18, 22, 24],
    ],
    chorus: [
      [0, 4, 6, 8, 16, 20, 22, 24], [0, 3, 6, 8, 12, 16, 19, 22, 24], [0, 2, 4, 8, 16, 18, 20, 24],
      [0, 6, 8, 12, 16, 22, 24], [0, 3, 6, 12, 16, 19, 22, 28], [0, 4, 8, 10, 12, 16, 20, 24],
      [2, 4, 8, 12, 18, 20, 24], [0, 2, 6, 8, 14, 16, 18, 22, 24], [0, 8, 10, 12, 16, 24, 26, 28],
      [0, 3, 4, 8, 16, 19, 20, 24],
    ],
    pre: [
      [0, 4, 8, 12, 16, 20, 24, 28], [0, 2, 4, 8, 12, 16, 18, 20, 24, 28],
      [0, 6, 8, 14, 16, 22, 24, 28], [2, 4, 8, 10, 12, 18, 20, 24, 26, 28],
    ],
    bridge: [[0, 8, 12, 16, 24], [0, 4, 8, 16, 20, 24], [0, 6, 12, 16, 22, 28], [4, 8, 16, 20, 24]],
  };
  // Melody shapes per section kind, weighted, in pick order; a pre-chorus always climbs.
  const SHAPES = {
    chorus: [['arch', 50], ['fall', 18], ['climb', 14], ['wave', 18]],
    verse: [['arch', 40], ['fall', 22], ['climb', 14], ['wave', 24]],
    bridge: [['arch', 40], ['fall', 30], ['wave', 30]],
  };
  const MOTIF_OF_SECTION = {
    verse: 'verse', chorus: 'hook', post: 'hook', drop: 'hook', pre: 'pre', bridge: 'bridge', breakdown: 'bridge',
  };

  const copyMotif = (motif) => ({ tag: motif.tag, notes: motif.notes.map((nt) => ({ ...nt })) });

  // A two-bar motif {tag, notes: [{s, len, o, strong}]} for a section kind; null for an unknown kind.
  function makeMotif(r, kind, adv, density) {
    const rhythms = ownEntry(RHYTHMS, kind);
    if (!rhythms) return null;
    const index = Math.floor(r() * rhythms.length);
    let starts = rhythms[index].slice();
    const shape = kind === 'pre' ? 'climb' : wpick(r, SHAPES[kind]);
    if (density < 0.45) starts = starts.filter((s, i) => i === 0 || s % 4 === 0 || r() > 0.4);
    if (density > 0.65 && kind !== 'bridge') {
      const added = [];
      for (const s of starts) if (s % 2 === 0 && !starts.includes(s + 1) && r() < 0.2) added.push(s + 1);
      starts = starts.concat(added).sort((a, b) => a - b);
    }
    const peakAt = kind === 'chorus' ? 0.55 + r() * 0.15 : kind === 'pre' ? 1 : 0.35 + r() * 0.3;
    const height = kind === 'chorus' ? 4 + Math.floor(r() * 2) : kind === 'pre' ? 4 : 2 + Math.floor(r() * 2);

    const notes = [];
    let prevO = 0;
    let prevLeap = 0;
    const count = starts.length;
    starts.forEach((s, i) => {
      const next = i + 1 < count ? starts[i + 1] : 32;
      const len = Math.max(1, Math.min(next - s, kind === 'verse' ? 4 : 8) - (r() < 0.3 ? 1 : 0));
      const x = count > 1 ? i / (count - 1) : 0;
      const arch = x <= peakAt
        ? Math.round(height * (x / Math.max(peakAt, 0.01)))
        : Math.round(height * (1 - (x - peakAt) / Math.max(1 - peakAt, 0.01)) * 0.9);
      let target = arch;
      if (shape === 'fall') target = Math.round((height + 1) * (1 - x));
      else if (shape === 'wave') target = Math.round(height * Math.abs(Math.sin(x * Math.PI * 1.5)));
      else if (shape === 'climb' && kind !== 'pre') target = Math.round(height * x);

      let o;
      if (i === 0) {
        o = pick(r, shape === 'fall' ? [4, 4, 5, 7] : [0, 0, 2, 4]);
      } else if (prevLeap !== 0) {
        o = prevO - Math.sign(prevLeap);
      } else if (r() < 0.8 - adv * 0.12) {
        o = prevO + clamp(target - prevO, -1, 1);
        if (r() < 0.2) o += pick(r, [-1, 1]);
      } else {
        o = target + pick(r, [-2, 2, 3]);
      }
      o = clamp(o, -2, 7);
      prevLeap = Math.abs(o - prevO) >= 3 ? o - prevO : 0;
      prevO = o;
      notes.push({ s, len, o, strong: s % 8 === 0 });
    });
    return { tag: index + shape, notes };
  }

  // A copy of the motif with one distinctive element: a leap, a repeated opening cell or a held peak.
  function addOddity(r, motif) {
    const kind = pick(r, ['leap', 'cell', 'hold']);
    const out = copyMotif(motif);
    const notes = out.notes;
    if (kind === 'leap' && notes.length > 2) {
      const i = 1 + Math.floor(r() * Math.min(3, notes.length - 2));
      notes[i].o = Math.min(7, notes[i - 1].o + pick(r, [3, 4, 5]));
      notes[i].odd = true;
      notes[i + 1].o = notes[i].o - 1;
    } else if (kind === 'cell') {
      const echo = notes.filter((nt) => nt.s <= 7).map((nt) => ({ ...nt, s: nt.s + 16 }));
      out.notes = notes.filter((nt) => nt.s < 16 || nt.s > 23).concat(echo).sort((a, b) => a.s - b.s);
    } else if (notes.length) {
      const top = Math.max(...notes.map((nt) => nt.o));
      const peak = notes.find((nt) => nt.o === top);
      peak.len = Math.max(peak.len, 6);
      peak.odd = true;
    }
    return out;
  }

  // A copy in which each note, with the given chance, moves one scale step up or down.
  function vary(r, motif, amount) {
    const out = copyMotif(motif);
    for (const nt of out.notes) if (r() < amount) nt.o += pick(r, [-1, 1]);
    return out;
  }

  // A copy whose last note closes the phrase: on the root, or on the third step when nearer.
  function cadence(motif, toRoot) {
    const out = copyMotif(motif);
    const last = out.notes[out.notes.length - 1];
    if (last) {
      last.o = toRoot ? 0 : Math.abs(last.o - 4) < Math.abs(last.o) ? 4 : 0;
      last.len = Math.max(last.len, Math.min(8, 32 - last.s));
      last.cad = true;
    }
    return out;
  }

  // The melody note of one motif note: bent into the scale over its chord, pulled to a chord tone
  // on strong beats, kept off clashing notes and folded into the section's register.
  function melodyPitch(F, rM, nt, anchor, sym, step, blues) {
    const { key, mode } = F;
    const scale = scaleFor(key, mode, sym);
    let p = anchor;
    for (let k = 0; k < Math.abs(nt.o); k++) p = stepIn(p, Math.sign(nt.o), scale);
    if (!inScale(p, scale)) p = stepIn(p, 1, scale);

    const chordPcs = pcsOf(key, sym);
    const firstThree = chordPcs.slice(0, 3);
    const rootPc = mod12(key + parseRoman(sym).root);
    if ((nt.strong || nt.cad) && rM() < 0.82) {
      const near = nearestIn(p, firstThree);
      const one5 = nearestIn(p, [rootPc, mod12(rootPc + 7)].filter((pc) => firstThree.includes(pc)));
      if (Math.abs(one5 - p) <= 2) p = rM() < 0.7 ? one5 : near;
      else p = near;
    }
    if (blues && !nt.strong && (mod12(p - key) === 4 || mod12(p - key) === 11) && rM() < 0.15) p -= 1;
    if (step % 4 === 0 || nt.len >= 3 || nt.cad) {
      const pc = mod12(p);
      const clashes = chordPcs.some((c) => mod12(pc - c) === 1) || mod12(pc - rootPc) === 6;
      if (!chordPcs.includes(pc) && clashes) p = nearestIn(p, firstThree);
    }
    while (p > anchor + 14) p -= 12;
    while (p < anchor - 7) p += 12;
    return p;
  }

  // The counter-melody of one bar: answers in the melody's free runs, else the chord's held third.
  function counterBar(F, rX, melody, bb) {
    const busy = new Array(16).fill(false);
    for (const nt of melody) {
      if (nt.bar !== bb || nt.v <= 60) continue;
      const s0 = Math.round((nt.t - bb * BAR) / STEP);
      const end = Math.min(16, s0 + Math.ceil(nt.d / STEP));
      for (let s = Math.max(0, s0); s < end; s++) busy[s] = true;
    }
    const sym = F.chordAt(bb, 0);
    const tones = pcsOf(F.key, sym);
    let answered = false;
    let runStart = -1;
    for (let s = 0; s <= 16; s++) {
      if (s < 16 && !busy[s]) {
        if (runStart < 0) runStart = s;
        continue;
      }
      if (runStart >= 0 && s - runStart >= 4) {
        let p = nearestIn(62 + Math.floor(rX() * 6), tones);
        for (let s2 = runStart; s2 < s; s2 += 2) {
          F.add('counter', { t: bb * BAR + s2 * STEP + F.sw(s2), d: 224, n: p, v: F.vel(72) });
          answered = true;
          p = stepIn(p, pick(rX, [-1, 1, -1]), scaleFor(F.key, F.mode, sym));
        }
      }
      runStart = -1;
    }
    if (!answered) {
      const chord = parseRoman(sym);
      const third = mod12(F.key + chord.root + chord.tones[1]);
      F.add('counter', { t: bb * BAR, d: 1890, n: nearestIn(57, [third]), v: F.vel(62) });
    }
  }

  function melodyStage(F) {
    const { key, adv, sections } = F;
    const rM = rng(F.seedFor('melody'));
    const density = clamp((0.55 + (F.vibe.density - 1) * 0.5) * (0.85 + adv * 0.3), 0.3, 0.9);
    const verse = makeMotif(rM, 'verse', adv, density);
    const chorus = makeMotif(rM, 'chorus', adv, density);
    const motifs = { verse, hook: addOddity(rM, chorus) };
    motifs.pre = makeMotif(rM, 'pre', adv, density);
    motifs.bridge = makeMotif(rM, 'bridge', adv, density * 0.8);
    F.melVerseTag = verse.tag;
    F.melChorusTag = chorus.tag;
    const lift = 3 + Math.floor(rM() * 3);
    const blues = F.g.form === 'band' && F.mode === 'major';

    const melody = [];
    for (const sec of sections) {
      const motifName = ownEntry(MOTIF_OF_SECTION, sec.type);
      if (!motifName || !F.on(sec, 'melody')) continue;
      const motif = motifs[motifName];
      const centre = sec.type === 'verse' ? 67 : sec.type === 'pre' ? 68
        : sec.type === 'bridge' || sec.type === 'breakdown' ? 69 : 67 + lift;
      let anchor = (centre - 3) + mod12(key - (centre - 3));
      if (anchor - (centre - 3) > 6) anchor -= 12;
      const sectionEnd = sec.start + sec.bars;
      for (let b = 0; b < sec.bars; b += 2) {
        const phrase = (b / 2) % 4;
        let m = motif;
        if (phrase === 1) m = vary(rM, motif, 0.25);
        if (phrase === 3) {
          m = cadence(vary(rM, motif, 0.35), true);
          if (sec.type === 'verse') rM();
        }
        for (const nt of m.notes) {
          const bb = sec.start + b + Math.floor(nt.s / 16);
          const step = nt.s % 16;
          const p = melodyPitch(F, rM, nt, anchor, F.chordAt(bb, step), step, blues);
          const room = Math.min(32 - nt.s, (sectionEnd - bb) * 16 - step);
          const len = Math.max(1, Math.min(nt.len, nt.cad ? room : Math.min(16 - step, room)));
          melody.push({
            t: bb * BAR + step * STEP + F.sw(step), d: len * STEP - 18, n: p,
            v: F.vel((nt.strong ? 100 : 86) + (nt.odd ? 6 : 0)), bar: bb,
          });
        }
      }
    }

    // The last chorus sings its melody again an octave up, quieter.
    if (F.lastChorus >= 0) {
      const last = sections[F.lastChorus];
      const inLast = melody.filter((nt) => nt.bar >= last.start && nt.bar < last.start + last.bars && nt.n + 12 <= 91);
      for (const nt of inLast) melody.push({ ...nt, n: nt.n + 12, v: Math.max(1, nt.v - 30), double: true });
    }

    if (F.kinds.has('melody')) {
      for (const { t, d, n, v } of melody) F.add('melody', { t, d, n, v });
    }

    if (F.kinds.has('counter')) {
      const rX = rng(F.seedFor('counter'));
      for (const sec of sections) {
        if (!F.on(sec, 'counter')) continue;
        for (let bb = sec.start; bb < sec.start + sec.bars; bb++) counterBar(F, rX, melody, bb);
      }
    }
  }

  [D, KITS, COMPS, KEYS_PATTERNS, ARP_ORDERS, BASS_VARS, FITTED_FIGURES, AFRO_STEPS, RHYTHMS, SHAPES, MOTIF_OF_SECTION]
    .forEach(deepFreeze);

  Object.assign(Engine, {
    DRUM: D, COMPS, BASS_VARS, RHYTHMS, SHAPES,
    voice, bassPitch, scaleFor, inScale, stepIn, nearestIn,
    makeMotif, addOddity, vary, cadence,
  });

  // ===== end stages =====

  // ===== finishing: gate, strum, humanize, assembly; variety and seed groups =====

  // Title words, in pick order ("Static" stands in both lists).
  const ADJ = ['Midnight', 'Chrome', 'Low', 'Golden', 'Heavy', 'Neon', 'Dusty', 'Velvet', 'Iron', 'Silent',
    'Wild', 'Blue', 'Late', 'Rolling', 'Electric', 'Hollow', 'Paper', 'Amber', 'Static', 'Cold'];
  const NOUN = ['Highway', 'Signal', 'Harvest', 'Motion', 'Engine', 'River', 'Static', 'Lights', 'Mile', 'Horizon',
    'Frequency', 'Current', 'Haze', 'Diesel', 'Echo', 'Skyline', 'Summer', 'Weather', 'Gravity', 'Avenue'];

  // The seed group whose seed makes each part kind.
  const SEED_GROUP = {
    drums: 'drums', kick: 'drums', snare: 'drums', hats: 'drums', perc: 'perc', bass: 'bass',
    chords: 'chords', keys: 'keys', pad: 'pad', arp: 'arp', melody: 'melody', counter: 'counter',
  };

  // How much a shared signature token says that two songs sound alike.
  const SIG_WEIGHT = {
    key: 3, title: 3, loopV: 3, loopC: 2, kickV: 2, kickC: 1, hat: 1, bass: 2, comp: 1, melV: 2, melC: 3,
  };

  const OCT_LO = 12;
  const OCT_HI = 115;
  const RECENT_COMPARED = 8;
  const STRUM_KINDS = ['chords', 'keys'];

  const isDrumKind = (kind) => { const role = ownEntry(ROLES, kind); return !!(role && role.drum); };

  function feelSettings(opts) {
    const gate = optionNumber(opts.gate);
    const strum = Number(opts.strum);
    const humanize = optionNumber(opts.humanize);
    return {
      gate: gate != null ? clamp(gate, 0.25, 2) : 1,
      strum: Number.isFinite(strum) ? clamp(strum, 0, 80) : 0,
      humanize: humanize != null ? clamp(humanize, 0, 2) : opts.feel === 'tight' ? 0 : 1,
    };
  }

  // Note length: every tonal note scaled by the gate, never past the song's end nor below 10 ticks.
  function applyGate(notes, gate, end) {
    for (const kind of Object.keys(notes)) {
      if (isDrumKind(kind)) continue;
      for (const nt of notes[kind]) nt.d = Math.max(10, Math.min(Math.round(nt.d * gate), end - nt.t));
    }
  }

  // Strum: notes struck together on chords and keys roll upward by `per` ticks a string.
  function applyStrum(notes, strumMs, bpm) {
    const per = Math.round(strumMs / 1000 * bpm / 60 * 480);
    if (per <= 0) return;
    for (const kind of STRUM_KINDS) {
      const groups = new Map();
      for (const nt of notes[kind] || []) {
        if (!groups.has(nt.t)) groups.set(nt.t, []);
        groups.get(nt.t).push(nt);
      }
      for (const group of groups.values()) {
        if (group.length < 2) continue;
        group.slice().sort((a, b) => a.n - b.n).forEach((nt, i) => {
          nt.t += i * per;
          nt.d = Math.max(10, nt.d - i * per);
        });
      }
    }
  }

  // A small random offset of about +-a/2, most often near 0: three draws, rounded half up.
  const jitter = (r, a) => Math.round((r() + r() + r() - 1.5) * a);

  // Humanize: each kind has its own stream, drawn note by note in the order the stages added them.
  function applyHumanize(notes, amount, loose, songSeed) {
    const tAmt = (loose ? 14 : 3) * amount;
    for (const kind of Object.keys(notes)) {
      const r = rng((toU32(songSeed) ^ 0x5bd1e995 ^ hashStr(kind)) >>> 0);
      const drum = isDrumKind(kind);
      const vAmt = (drum ? 12 : 9) * amount;
      const list = notes[kind];
      for (let i = 0; i < list.length; i++) {
        const nt = list[i];
        nt.v = clamp(nt.v + jitter(r, vAmt), 1, 127);
        if (!(drum && nt.n === 36)) nt.t = Math.max(0, nt.t + jitter(r, tAmt));
      }
    }
  }

  function clampToEnd(notes, end) {
    for (const kind of Object.keys(notes)) {
      for (const nt of notes[kind]) {
        nt.t = Math.max(0, Math.min(nt.t, end - 10));
        nt.d = Math.max(10, Math.min(nt.d, end - nt.t));
      }
    }
  }

  // By start, then pitch; notes equal in both keep their order (the sort is stable).
  const byTimeThenPitch = (a, b) => a.t - b.t || a.n - b.n;

  function finishNotes(F) {
    const { notes } = F;
    const end = F.totalBars * BAR;
    const feel = feelSettings(F.opts);
    if (feel.gate !== 1) applyGate(notes, feel.gate, end);
    if (feel.strum > 0) applyStrum(notes, feel.strum, F.bpm);
    if (feel.humanize > 0) applyHumanize(notes, feel.humanize, !!F.g.loose, F.seeds.song);
    if (feel.strum > 0 || feel.gate !== 1 || feel.humanize > 1) clampToEnd(notes, end);
    for (const kind of Object.keys(notes)) notes[kind].sort(byTimeThenPitch);
  }

  // One part per track request, in request order, each with its own list of its kind's notes: the
  // kind's last track takes the finished list itself, earlier layers take copies made before it.
  function assembleParts(F) {
    const octaves = F.opts.octave && typeof F.opts.octave === 'object' ? F.opts.octave : {};
    const lastTrackOf = new Map();
    F.requests.forEach((req, i) => lastTrackOf.set(req.role, i));
    let nextCh = 0;
    return F.requests.map((req, i) => {
      const role = ROLES[req.role];
      let ch = 9;
      if (!role.drum) {
        if (nextCh === 9) nextCh = 10;
        ch = nextCh++;
        if (nextCh > 15) nextCh = 0;
      }
      const finished = F.notes[req.role] || [];
      const notes = i === lastTrackOf.get(req.role) ? finished : finished.map((nt) => ({ t: nt.t, d: nt.d, n: nt.n, v: nt.v }));
      const octave = role.drum ? 0 : octaveThatFits(notes, ownEntry(octaves, req.role) || 0);
      if (octave !== 0) for (const nt of notes) nt.n += 12 * octave;
      return { id: req.id, role: req.role, name: role.name, color: role.color, ch, octave, notes };
    });
  }

  function signature(F) {
    const { g } = F;
    return [
      'key:' + F.key,
      'title:' + F.title,
      'loopV:' + F.verseLoop.join(','),
      'loopC:' + F.chorusLoop.join(','),
      'kickV:' + g.drums + F.kickVerse,
      'kickC:' + g.drums + F.kickChorus,
      'hat:' + g.drums + F.hatVerse,
      'bass:' + g.bass + F.bassShape,
      'comp:' + g.comp + F.compVariant,
      'melV:' + F.melVerseTag,
      'melC:' + F.melChorusTag,
    ];
  }

  // The finishing passes, then the song object.
  function finishSong(F) {
    finishNotes(F);
    const { key, mode, g } = F;
    const parts = assembleParts(F);
    const tracks = {};
    for (const part of parts) tracks[part.id] = part.notes;
    const loopText = (loop) => ({ names: loop.map((s) => chordName(key, s)), romans: loop.slice() });
    return {
      title: F.title,
      genre: F.genre,
      genreName: g.name,
      key,
      keyName: NOTE_NAMES[key] + (mode === 'minor' ? ' minor' : ' major'),
      mode,
      bpm: F.bpm,
      halfTime: F.half,
      swing: F.swing,
      bars: F.totalBars,
      sections: F.sections,
      parts,
      tracks,
      progText: {
        verse: loopText(F.verseLoop),
        chorus: loopText(F.chorusLoop),
        pre: loopText(F.preLoop),
        bridge: loopText(F.bridgeLoop),
      },
      barChords: F.barChords.map((list) => list.map((c) => chordName(key, c.sym)).join(' / ')),
      barSyms: F.barChords.map((list) => list.map((c) => ({ sym: c.sym, at: c.at, len: c.len }))),
      form: F.sections.map((s) => s.type + ' ' + s.bars).join(', '),
      recs: { ...(ownEntry(RECS, F.genre) || RECS.trap) },
      sig: signature(F),
      suggestBpm: suggestBpm(F.genre, F.seeds.song),
    };
  }

  // --- variety and seed groups ---

  // The wanted octave shift (-2..2), moved toward 0 until every note stays within 12..115.
  function octaveThatFits(notes, want) {
    let o = clamp(Math.round(Number(want)) || 0, -2, 2); // not a number, and -0, count as 0
    const fits = (shift) => notes.every((nt) => nt.n + 12 * shift >= OCT_LO && nt.n + 12 * shift <= OCT_HI);
    while (o !== 0 && !fits(o)) o -= Math.sign(o);
    return o;
  }

  // A key not among the first four to avoid; one draw.
  function pickKey(rand, avoid) {
    const skip = Array.isArray(avoid) ? avoid.slice(0, 4) : [];
    const pool = [];
    for (let k = 0; k < 12; k++) if (!skip.includes(k)) pool.push(k);
    return pool[Math.floor(rand() * pool.length)];
  }

  // A tempo inside the style's range that depends on the song seed alone.
  function suggestBpm(genre, songSeed) {
    const style = styleOf(genre);
    const r = rng(mulAdd32(songSeed, 31, 977));
    const x = r() + r() - 1;
    const [low, high] = style.range;
    return Math.round(x < 0 ? style.bpm + x * (style.bpm - low) : style.bpm + x * (high - style.bpm));
  }

  const tokenWeight = (token) => {
    const colon = token.indexOf(':');
    return ownEntry(SIG_WEIGHT, colon < 0 ? token : token.slice(0, colon)) || 1;
  };

  // How much a signature repeats the recent ones (newest first), fading by 0.7 per place back. The
  // fade is a running product: Math.pow(0.7, 7) differs in its last bit between JavaScript engines.
  function repeatScore(sig, recent) {
    let score = 0;
    let fade = 1;
    const list = Array.isArray(recent) ? recent.slice(0, RECENT_COMPARED) : [];
    list.forEach((earlier) => {
      const held = new Set(Array.isArray(earlier) ? earlier : []);
      for (const token of sig) if (held.has(token)) score += tokenWeight(token) * fade;
      fade *= 0.7;
    });
    return score;
  }

  // The least repetitive of up to `tries` candidates; stops at the first that repeats nothing.
  function freshest(tries, draw, recent) {
    let best = null;
    for (let i = 0; i < tries; i++) {
      const candidate = draw();
      candidate.score = repeatScore(candidate.song.sig, recent);
      if (best === null || candidate.score < best.score) best = candidate;
      if (best.score === 0) break;
    }
    return best;
  }

  // The seed groups that must stay for the kept part kinds to come out the same.
  function keptSeedGroups(roles, genre) {
    const style = styleOf(genre);
    const keep = new Set();
    for (const kind of roles || []) {
      const group = ownEntry(SEED_GROUP, kind);
      if (!group) continue;
      keep.add(group);
      keep.add('song');
      if (!isDrumKind(kind)) keep.add('chords');
      if (kind === 'perc') keep.add('drums');
      if (kind === 'bass' && (style.bass === '808' || style.bass === 'follow')) keep.add('drums');
      if (kind === 'counter') keep.add('melody');
    }
    return keep;
  }

  const REROLL_ORDER = ['song', 'chords', 'drums', 'bass', 'melody', 'perc', 'keys', 'pad', 'arp', 'counter'];

  // New seeds for every group not kept; a kept derived group is pinned to the value it was following.
  function rerollSeeds(seeds, keep, newSeed) {
    const kept = new Set(keep || []);
    const out = { ...seeds };
    for (const group of Object.keys(DERIVED_SEEDS)) {
      if (kept.has(group) && out[group] == null) out[group] = derivedSeed(DERIVED_SEEDS[group], seeds);
    }
    out.title = newSeed();
    for (const group of REROLL_ORDER) {
      if (kept.has(group)) continue;
      if (ownEntry(DERIVED_SEEDS, group)) delete out[group];
      else out[group] = newSeed();
    }
    return out;
  }

  [ADJ, NOUN, SEED_GROUP, SIG_WEIGHT].forEach(deepFreeze);

  Object.assign(Engine, {
    ADJ, NOUN, SEED_GROUP, SIG_WEIGHT,
    octaveThatFits, pickKey, suggestBpm, repeatScore, freshest, keptSeedGroups, rerollSeeds,
  });
  Object.assign(Engine._testHooks, { finish: finishSong });

  // ===== end finishing =====

  // ===== song files: MIDI writer, zip pack =====

  // --- Standard MIDI File (format 1, 480 ticks per quarter) ---

  const MIDI_DIVISION = 480;
  const TIME_SIGNATURE_4_4 = [0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08];
  const END_OF_TRACK = [0xFF, 0x2F, 0x00];
  const SUGGESTED_KINDS = ['drums', 'bass', 'chords', 'melody'];

  // A MIDI data value within lo..hi whatever the caller hands in, so a bad
  // note, velocity or channel can never spill into a status byte.
  function midiValue(v, lo, hi) {
    const x = Math.trunc(Number(v));
    return Number.isFinite(x) ? clamp(x, lo, hi) : lo;
  }

  // Variable-length quantity: 7-bit groups, most significant first.
  function varLen(value) {
    let v = value >>> 0;
    const out = [v & 0x7F];
    v >>>= 7;
    while (v > 0) {
      out.unshift((v & 0x7F) | 0x80);
      v >>>= 7;
    }
    return out;
  }

  // The most bytes a track name or marker is given. Every text the page makes is far shorter (a title
  // has at most 18 characters; the longest part name with its instrument suggestion, 48), so only a text
  // from elsewhere, such as a reopened project's title, is ever cut. 120 is the page's limit for every
  // name it hands out (file names, kit names) and far inside what MIDI readers take (mido, for one,
  // refuses a meta message of more than 1,000,000 bytes).
  const MIDI_TEXT_BYTES = 120;

  // One byte per character: ASCII as is, anything else as "?"; at most MIDI_TEXT_BYTES of them, and the
  // characters after those are never looked at.
  function textBytes(text) {
    const out = [];
    for (const ch of String(text == null ? '' : text)) {
      if (out.length === MIDI_TEXT_BYTES) break;
      const code = ch.charCodeAt(0);
      out.push(code < 128 ? code : 63);
    }
    return out;
  }

  function metaText(type, text) {
    const bytes = textBytes(text);
    return [0xFF, type, ...varLen(bytes.length), ...bytes];
  }

  function sectionLabel(type) {
    const t = String(type == null ? '' : type);
    if (t === 'pre') return 'Pre-chorus';
    if (t === 'post') return 'Post-chorus';
    return t.charAt(0).toUpperCase() + t.slice(1);
  }

  function tempoBytes(bpm) {
    const usPerQuarter = Math.floor(60000000 / bpm + 0.5);
    return [0xFF, 0x51, 0x03, (usPerQuarter >>> 16) & 0xFF, (usPerQuarter >>> 8) & 0xFF, usPerQuarter & 0xFF];
  }

  function conductorEvents(song) {
    const events = [
      { tick: 0, prio: 0, bytes: tempoBytes(song.bpm) },
      { tick: 0, prio: 0, bytes: TIME_SIGNATURE_4_4 },
    ];
    for (const s of song.sections || []) {
      events.push({ tick: s.start * 1920, prio: 1, bytes: metaText(0x06, sectionLabel(s.type)) });
    }
    return events;
  }

  function partTrackName(song, part) {
    const kind = part.role;
    const recs = song.recs || {};
    const rec = SUGGESTED_KINDS.includes(kind) ? recs[kind] : undefined;
    return rec ? part.name + ' - ' + rec : part.name;
  }

  function partEvents(part) {
    const channel = midiValue(part.ch, 0, 15);
    const events = [];
    for (const note of part.notes || []) {
      const n = midiValue(note.n, 0, 127);
      events.push({ tick: note.t, prio: 1, bytes: [0x90 | channel, n, midiValue(note.v, 1, 127)] });
      events.push({ tick: note.t + Math.max(10, note.d), prio: 0, bytes: [0x80 | channel, n, 0] });
    }
    return events;
  }

  function trackChunk(name, events) {
    const ordered = events.slice().sort((a, b) => a.tick - b.tick || a.prio - b.prio);
    const data = [0x00, ...metaText(0x03, name)];
    let last = 0;
    for (const ev of ordered) {
      data.push(...varLen(ev.tick - last), ...ev.bytes);
      last = ev.tick;
    }
    data.push(0x00, ...END_OF_TRACK);
    const n = data.length;
    return [0x4D, 0x54, 0x72, 0x6B, (n >>> 24) & 0xFF, (n >>> 16) & 0xFF, (n >>> 8) & 0xFF, n & 0xFF, ...data];
  }

  function partsToWrite(song, only) {
    const parts = song.parts || [];
    if (only === undefined || only === null) return parts;
    const chosen = parts.find((p) => p.id === only) || parts.find((p) => p.role === only);
    return chosen ? [chosen] : [];
  }

  // The song, or its one part `only` (an id, else a kind), as a format-1 file.
  function toMidi(song, only) {
    return midiFile(song, partsToWrite(song, only));
  }

  function midiFile(song, parts) {
    const tracks = [trackChunk(song.title, conductorEvents(song))];
    for (const part of parts) tracks.push(trackChunk(partTrackName(song, part), partEvents(part)));
    const count = tracks.length;
    const header = [0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1,
      (count >>> 8) & 0xFF, count & 0xFF, (MIDI_DIVISION >>> 8) & 0xFF, MIDI_DIVISION & 0xFF];
    const size = tracks.reduce((sum, t) => sum + t.length, header.length);
    const out = new Uint8Array(size);
    out.set(header, 0);
    let at = header.length;
    for (const t of tracks) {
      out.set(t, at);
      at += t.length;
    }
    return out;
  }

  // --- CRC-32 and the stored zip archive ---

  let crcTable = null;

  function crcTableOnce() {
    if (crcTable) return crcTable;
    crcTable = new Uint32Array(256);
    for (let i = 0; i < 256; i++) {
      let c = i;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
      crcTable[i] = c >>> 0;
    }
    return crcTable;
  }

  function crc32(bytes) {
    const table = crcTableOnce();
    let c = 0xFFFFFFFF;
    for (let i = 0; i < bytes.length; i++) c = table[(c ^ bytes[i]) & 0xFF] ^ (c >>> 8);
    return (c ^ 0xFFFFFFFF) >>> 0;
  }

  const ZIP_VERSION = 20;
  const ZIP_UTF8_FLAG = 0x0800;
  const ZIP_DATE_1980_01_01 = 0x0021;

  function asBytes(data) {
    if (data instanceof Uint8Array) return data;
    if (typeof data === 'string') return new TextEncoder().encode(data);
    return Uint8Array.from(data || []);
  }

  function le16(out, at, v) {
    out[at] = v & 0xFF;
    out[at + 1] = (v >>> 8) & 0xFF;
  }

  function le32(out, at, v) {
    out[at] = v & 0xFF;
    out[at + 1] = (v >>> 8) & 0xFF;
    out[at + 2] = (v >>> 16) & 0xFF;
    out[at + 3] = (v >>> 24) & 0xFF;
  }

  // The fields shared by a local header (from offset 4) and a central entry (from offset 6).
  function writeEntryFields(out, at, entry) {
    le16(out, at, ZIP_VERSION);
    le16(out, at + 2, ZIP_UTF8_FLAG);
    le16(out, at + 4, 0);
    le16(out, at + 6, 0);
    le16(out, at + 8, ZIP_DATE_1980_01_01);
    le32(out, at + 10, entry.crc);
    le32(out, at + 14, entry.data.length);
    le32(out, at + 18, entry.data.length);
    le16(out, at + 22, entry.name.length);
    le16(out, at + 24, 0);
  }

  // The longest entry name in bytes that unpacking programs take (most file systems refuse longer).
  const ZIP_NAME_BYTES = 255;
  const ZIP_MAX_ENTRIES = 0xFFFF;
  const ZIP_MAX_OFFSET = 0xFFFFFFFF;

  // The UTF-8 bytes of a text, cut to at most maxBytes at a character boundary.
  function utf8Cut(text, maxBytes) {
    const bytes = new TextEncoder().encode(text);
    if (bytes.length <= maxBytes) return bytes;
    let end = maxBytes;
    while (end > 0 && (bytes[end] & 0xC0) === 0x80) end--; // never end inside a character
    return bytes.subarray(0, end);
  }

  // An entry name as UTF-8, at most ZIP_NAME_BYTES long: a longer one loses the end of its stem and
  // keeps its extension (a dot and up to 15 characters).
  function zipEntryName(name) {
    const text = String(name);
    const ext = /\.[^./\\]{1,15}$/.exec(text);
    const extBytes = ext ? new TextEncoder().encode(ext[0]) : new Uint8Array(0);
    const whole = utf8Cut(text, ZIP_NAME_BYTES);
    if (whole.length === new TextEncoder().encode(text).length) return whole;
    const stem = utf8Cut(text.slice(0, text.length - (ext ? ext[0].length : 0)), ZIP_NAME_BYTES - extBytes.length);
    const out = new Uint8Array(stem.length + extBytes.length);
    out.set(stem);
    out.set(extBytes, stem.length);
    return out;
  }

  // Files [{name, data}] stored uncompressed in one archive. Names longer than 255 bytes are cut (see
  // zipEntryName); more files or bytes than the archive's 16- and 32-bit fields hold throw a RangeError
  // rather than give a damaged archive.
  function zip(files) {
    const entries = (files || []).map((f) => {
      const data = asBytes(f.data);
      return { name: zipEntryName(f.name), data, crc: crc32(data), offset: 0 };
    });
    const localSize = entries.reduce((sum, e) => sum + 30 + e.name.length + e.data.length, 0);
    const centralSize = entries.reduce((sum, e) => sum + 46 + e.name.length, 0);
    if (entries.length > ZIP_MAX_ENTRIES || localSize + centralSize > ZIP_MAX_OFFSET) {
      throw new RangeError('too many files or bytes for one zip archive');
    }
    const out = new Uint8Array(localSize + centralSize + 22);
    let at = 0;
    for (const e of entries) {
      e.offset = at;
      le32(out, at, 0x04034B50);
      writeEntryFields(out, at + 4, e);
      out.set(e.name, at + 30);
      out.set(e.data, at + 30 + e.name.length);
      at += 30 + e.name.length + e.data.length;
    }
    for (const e of entries) {
      le32(out, at, 0x02014B50);
      le16(out, at + 4, ZIP_VERSION);
      writeEntryFields(out, at + 6, e);
      le16(out, at + 32, 0);
      le16(out, at + 34, 0);
      le16(out, at + 36, 0);
      le32(out, at + 38, 0);
      le32(out, at + 42, e.offset);
      out.set(e.name, at + 46);
      at += 46 + e.name.length;
    }
    le32(out, at, 0x06054B50);
    le16(out, at + 4, 0);
    le16(out, at + 6, 0);
    le16(out, at + 8, entries.length);
    le16(out, at + 10, entries.length);
    le32(out, at + 12, centralSize);
    le32(out, at + 16, localSize);
    le16(out, at + 20, 0);
    return out;
  }

  // --- File names, read-me and the pack ---

  // File names are made only of ASCII letters, digits, spaces and hyphens, one byte each. The base
  // and the part's label are cut so that every name made from them stays within the 120 characters
  // a file name from the page may have (the longest: base, " - ", label, " " and a place of up to five
  // digits, ".mid"), whatever the length of a reopened project's title or part names.
  const BASE_CHARS = 80;
  const PART_LABEL_CHARS = 24;
  const cutAndTrim = (text, chars) => text.slice(0, chars).trim();

  function fileBase(song) {
    const kept = String((song && song.title) || '').replace(/[^A-Za-z0-9 -]/g, '');
    const base = cutAndTrim(kept.replace(/ {2,}/g, ' ').trim(), BASE_CHARS);
    return base || 'Song';
  }

  // A part's name as it shows in file names: "&" as "and", every other character outside letters,
  // digits, space and hyphen as a space, runs of spaces as one, cut to PART_LABEL_CHARS.
  function partLabel(part) {
    return cutAndTrim(String(part.name == null ? '' : part.name)
      .replace(/&/g, 'and')
      .replace(/[^A-Za-z0-9 -]/g, ' ')
      .replace(/ +/g, ' ')
      .trim(), PART_LABEL_CHARS);
  }

  const FULL_SONG = 'Full Song';

  // The file names of the song's parts, in song order. Parts whose labels are the same add their place
  // among those parts ("Chords 1", "Chords 2"). The names stay distinct whatever the parts are called:
  // labels are compared without letter case (as most file systems compare names), and a name already
  // taken by the full song or an earlier part ("Full Song", or "Chords 2" beside two parts called
  // "Chords") takes the next number not yet tried for its label.
  function partFiles(song) {
    const parts = song.parts || [];
    const labels = parts.map(partLabel);
    const folded = (text) => text.toLowerCase();
    const sharing = new Map();
    for (const label of labels) sharing.set(folded(label), (sharing.get(folded(label)) || 0) + 1);
    const places = new Map();
    const nextFree = new Map();
    const taken = new Set([folded(FULL_SONG)]);
    const base = fileBase(song);
    return labels.map((label) => {
      const key = folded(label);
      let number = 0;
      if (sharing.get(key) > 1) {
        number = (places.get(key) || 0) + 1;
        places.set(key, number);
      }
      let name = label + (number ? ' ' + number : '');
      if (taken.has(folded(name))) {
        number = Math.max(number + 1, 2, nextFree.get(key) || 0);
        while (taken.has(folded(label + ' ' + number))) number++;
        nextFree.set(key, number + 1);
        name = label + ' ' + number;
      }
      taken.add(folded(name));
      return base + ' - ' + name + '.mid';
    });
  }

  function partFile(song, part) {
    const parts = song.parts || [];
    let place = parts.indexOf(part);
    if (place < 0) place = parts.findIndex((p) => p.id === part.id);
    return place < 0 ? fileBase(song) + ' - ' + partLabel(part) + '.mid' : partFiles(song)[place];
  }

  function fullSongFile(song) {
    return fileBase(song) + ' - ' + FULL_SONG + '.mid';
  }

  function songLengthText(bars, bpm) {
    const seconds = Math.floor((bars * 240) / bpm + 0.5);
    return Math.floor(seconds / 60) + ':' + String(seconds % 60).padStart(2, '0');
  }

  function loopNames(song, type) {
    const loop = song.progText && song.progText[type];
    return ((loop && loop.names) || []).join(' - ');
  }

  function hasSection(song, type) {
    return (song.sections || []).some((s) => s.type === type);
  }

  function readme(song) {
    const layouts = Array.isArray(song.drumLayouts) ? song.drumLayouts : [];
    const tempo = String(song.bpm);
    const lines = [
      String(song.title),
      song.genreName + ' | ' + song.keyName + ' | ' + tempo + ' BPM' + (song.halfTime ? ' (half-time feel)' : '') +
        ' | ' + song.bars + ' bars | ' + songLengthText(song.bars, song.bpm),
      'Form: ' + song.form,
      '',
      'Verse chords:  ' + loopNames(song, 'verse'),
      'Chorus chords: ' + loopNames(song, 'chorus'),
    ];
    if (hasSection(song, 'pre')) lines.push('Pre-chorus:    ' + loopNames(song, 'pre'));
    if (hasSection(song, 'bridge')) lines.push('Bridge chords: ' + loopNames(song, 'bridge'));
    lines.push('', 'TRACKS');
    for (const p of song.parts || []) lines.push('   ' + p.name + ' (MIDI ch ' + (p.ch + 1) + ')');
    lines.push(
      '',
      'GETTING IT INTO YOUR MUSIC PROGRAM',
      '1. Import "' + fullSongFile(song) + '" into your music program.',
      '2. Set the tempo to ' + tempo + ' BPM.',
      '3. Load an instrument on each track.',
      '',
      'Or import the single-part files one at a time.',
      '',
      layouts.length
        ? 'GENERAL MIDI DRUM NOTES (channel 10; your drum parts use your own pads instead, see YOUR DRUM PADS below)'
        : 'DRUM NOTES (General MIDI layout, channel 10)',
      'Kick C1 (36), Rim C#1 (37), Snare D1 (38), Clap D#1 (39), Closed hat F#1 (42), Open hat A#1 (46), Crash C#2 (49), Ride D#2 (51).',
      'Percussion: Tambourine F#2 (54), Conga D#3 (63), Maracas A#3 (70), Shaker A#4 (82).',
    );
    if (layouts.length) lines.push('', 'YOUR DRUM PADS', ...layouts);
    return lines.join('\r\n');
  }

  // The whole song, each part alone and the read-me, zipped.
  function midiPack(song) {
    const base = fileBase(song);
    const files = [{ name: fullSongFile(song), data: toMidi(song) }];
    const names = partFiles(song);
    (song.parts || []).forEach((part, i) => files.push({ name: names[i], data: midiFile(song, [part]) }));
    files.push({ name: 'READ ME - How to use.txt', data: new TextEncoder().encode(readme(song)) });
    return { base, zip: zip(files), files };
  }

  Object.assign(Engine, { toMidi, midiPack, readme, zip, crc32, fileBase, partFile });

  // ===== end song files =====

  return Engine;
});
