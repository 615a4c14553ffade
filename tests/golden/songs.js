// Golden songs: a fixed list of song settings and the fingerprints of what each one makes. The list
// covers every style x length x track set (several seeds each), then, with as few songs as reach them
// all, every value a user can set, both modes of every style over every loop of their palettes, every
// named progression, the engine's tempo classes, and what only old projects and stored songs hold.
// Two fingerprints per song: the notes (the song JSON the screen sends and the Standard MIDI File of
// the whole song) and the texts (signature, chord text, read-me). Every saved project is rebuilt from
// its seeds, so these fingerprints must never change unless the engine is changed on purpose. The
// recent-songs comparison, which picks the song "Make a song" keeps, is pinned by a table of cases.
// Loads unchanged in Node (module) and in a bare JavaScript shell after values.js, engine.js and
// plugin-core.js (global `QMGoldenSongs`): no TextEncoder, no console, no crypto.
(function (root, factory) {
  const api = factory();
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.QMGoldenSongs = api;
})(typeof globalThis !== 'undefined' ? globalThis : this, function () {
  'use strict';

  // The screen's track sets, in its part order.
  const TRACK_SETS = {
    basic: ['drums', 'bass', 'chords', 'melody'],
    beat: ['drums', 'bass', 'chords', 'pad', 'melody', 'arp'],
    band: ['drums', 'bass', 'chords', 'keys', 'melody', 'counter'],
    producer: ['kick', 'snare', 'hats', 'perc', 'bass', 'chords', 'pad', 'melody', 'counter', 'arp'],
  };
  const STRUCTURES = ['loop', 'short', 'full'];
  const VIBES = ['chill', 'dark', 'hype'];
  const ADVENTURE = [0, 0.25, 0.5, 0.75, 1];
  const SEEDS_EACH = 3;

  // 53-bit string hash (two multiplied 32-bit lanes), as 14 hex digits; `at(i)` gives the i-th unit.
  function hash53(length, at) {
    let h1 = 0xdeadbeef;
    let h2 = 0x41c6ce57;
    for (let i = 0; i < length; i++) {
      const c = at(i);
      h1 = Math.imul(h1 ^ c, 2654435761);
      h2 = Math.imul(h2 ^ c, 1597334677);
    }
    h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
    h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
    const n = 4294967296 * (2097151 & h2) + (h1 >>> 0);
    return ('0000000000000' + n.toString(16)).slice(-14);
  }
  const hashText = (text) => hash53(text.length, (i) => text.charCodeAt(i));
  const hashBytes = (bytes) => hash53(bytes.length, (i) => bytes[i]);

  // A fixed unsigned 32-bit number for (case, slot): the full range, so seeds above 2^31 - 1 are covered.
  function mix(a, b) {
    let x = Math.imul(a + 1, 0x9E3779B1) ^ Math.imul(b + 7, 0x85EBCA77);
    x = Math.imul(x ^ (x >>> 15), 0x2C1B3C6D);
    x = Math.imul(x ^ (x >>> 12), 0x297A2D39);
    return (x ^ (x >>> 15)) >>> 0;
  }

  const tracksOf = (set) => TRACK_SETS[set].map((kind, i) => ({ id: kind + '-' + i, role: kind }));

  // Every style x length x track set, with SEEDS_EACH seed sets each, then the hand-set choices.
  function cases(Engine) {
    const list = [];
    let n = 0;
    for (const genre of Object.keys(Engine.GENRES)) {
      for (const structure of STRUCTURES) {
        for (const set of Object.keys(TRACK_SETS)) {
          for (let i = 0; i < SEEDS_EACH; i++, n++) {
            const seeds = { song: mix(n, 0), chords: mix(n, 1), drums: mix(n, 2), bass: mix(n, 3), melody: mix(n, 4), title: mix(n, 5) };
            list.push({
              name: [genre, structure, set, i].join('/'),
              opts: {
                genre, structure, seeds, key: mix(n, 6) % 12, mode: Engine.GENRES[genre].mode, vibe: VIBES[mix(n, 7) % 3],
                adventure: ADVENTURE[mix(n, 8) % ADVENTURE.length], bpm: Engine.suggestBpm(genre, seeds.song), trackSet: set,
              },
            });
          }
        }
      }
    }
    const seeds = { song: 1234567, chords: 2345678, drums: 3456789, bass: 4567890, melody: 5678901, title: 42 };
    const extra = (name, opts) => list.push({
      name: 'set/' + name,
      opts: Object.assign({ genre: 'pop', structure: 'short', key: 0, mode: 'major', vibe: 'dark', bpm: 112, trackSet: 'producer', seeds }, opts),
    });
    extra('swing-62', { genre: 'hiphop', mode: 'minor', swing: 62 });
    extra('swing-75', { genre: 'lofi', mode: 'minor', swing: 75, structure: 'loop' });
    extra('strum-40', { strum: 40, trackSet: 'band' });
    extra('gate-short', { gate: 0.25 });
    extra('gate-long', { gate: 1.75, genre: 'rnb', mode: 'minor' });
    extra('tight', { feel: 'tight', humanize: 0 });
    extra('tight-swung', { genre: 'hiphop', mode: 'minor', swing: 62, feel: 'tight' });
    extra('humanize-0', { humanize: 0 });
    extra('loose', { humanize: 2, genre: 'country' });
    extra('adventure-0', { adventure: 0, vibe: 'chill', structure: 'full' });
    extra('adventure-1', { adventure: 1, vibe: 'hype', structure: 'full', genre: 'house' });
    extra('loops-by-hand', { progVerse: ['I', 'IV', 'I', 'V'], progChorus: ['vi', 'IV', 'I', 'V'], structure: 'full' });
    extra('loops-by-hand-minor', { genre: 'trap', mode: 'minor', progChorus: ['i', 'bVI', 'iv', 'V'], structure: 'full', trackSet: 'band' });
    extra('minor-pop', { mode: 'minor', key: 4 });
    extra('chord-changes', { chordOverrides: { 2: 'IV', '5.1': 'bVII', 12: 'ii7' }, formBpm: 140, bpm: 128, structure: 'full' });
    extra('octaves', { octave: { melody: 1, bass: -1, chords: 2, counter: -2 } });
    extra('pinned-seeds-high', {
      seeds: Object.assign({}, seeds, { arp: 4294967295, counter: 3000000000, perc: 2147483648, keys: 4294967294, pad: 2147483647 }),
    });
    // A thin melody (chill, no adventure) leaves the counter-melody gaps to answer in, which it rarely
    // finds elsewhere: these songs draw from the counter's own stream.
    for (const [genre, structure, i] of [['country', 'loop', 7], ['house', 'full', 24], ['trap', 'short', 70], ['hiphop', 'full', 81]]) {
      extra('counter-answers-' + genre + '-' + structure, {
        genre, structure, mode: Engine.GENRES[genre].mode, key: i % 12, vibe: 'chill', adventure: 0, feel: 'tight', humanize: 0,
        bpm: Engine.GENRES[genre].bpm, trackSet: 'band',
        seeds: { song: 1000 + i, chords: 2000 + i, drums: 3000 + i, bass: 4000 + i, melody: 5000 + i, title: i },
      });
    }
    // The same kind of song with its counter-melody's own seed pinned above 2^31.
    extra('counter-answers-pinned-high', {
      genre: 'country', structure: 'loop', mode: Engine.GENRES.country.mode, key: 7, vibe: 'chill', adventure: 0, feel: 'tight',
      humanize: 0, bpm: Engine.GENRES.country.bpm, trackSet: 'band',
      seeds: { song: 1007, chords: 2007, drums: 3007, bass: 4007, melody: 5007, title: 7, counter: 3000000000 },
    });
    return list.concat(reachCases(Engine));
  }

  const seedsOf = (n) => ({ song: mix(n, 0), chords: mix(n, 1), drums: mix(n, 2), bass: mix(n, 3), melody: mix(n, 4), title: mix(n, 5) });
  const STYLE_KEYS = ['trap', 'hiphop', 'rnb', 'pop', 'house', 'lofi', 'rock', 'country', 'reggaeton', 'afrobeats'];
  const SET_NAMES = Object.keys(TRACK_SETS);
  const TONAL_KINDS = ['bass', 'chords', 'keys', 'pad', 'melody', 'counter', 'arp'];
  const otherMode = (mode) => (mode === 'major' ? 'minor' : 'major');
  const withoutTitle = (seeds) => { const out = Object.assign({}, seeds); delete out.title; return out; };
  const tracksOfKinds = (kinds) => kinds.map((kind, i) => ({ id: kind + '-' + i, role: kind }));

  // Chords seeds (as seedsOf(7000 + k)) whose verse and chorus loops reach every loop of the palette a
  // style draws from in its other mode.
  const OTHER_MODE_PALETTE_SEEDS = {
    trap: [0, 2, 9, 3], hiphop: [0, 2, 9, 3], rnb: [0, 5, 3], pop: [0, 2, 9, 3], house: [0, 2, 9, 3],
    lofi: [0, 5], rock: [0, 2, 9, 3], country: [0, 2, 9, 3], reggaeton: [0, 2, 9, 3], afrobeats: [0, 9],
  };

  // The values a user can reach beyond the style x length x track set grid, each with as few songs as
  // reach them all: every step of every slider, both modes of every style with every loop of the
  // palette it draws from, every named progression as verse and as chorus, the tempo classes the
  // engine tells apart, and what only an old project or a stored song can hold.
  function reachCases(Engine) {
    const list = [];
    const add = (name, opts) => list.push({ name, opts });
    const styleBpm = (genre, seeds) => Engine.suggestBpm(genre, seeds.song);

    // Sliders: row i sets gate step i (0.25..2 by 0.05), Adventurous step i mod 21 (0..1 by 0.05),
    // Humanize step 8i mod 21 (0..2 by 0.1), Swing 49 + 10i mod 27 (49 is the style's own swing),
    // Strum step 7i mod 17 (0..80 ms by 5), one octave shift for every tonal part, and every style in
    // its own mode and in the other one.
    for (let i = 0; i < 36; i++) {
      const genre = STYLE_KEYS[i % 10];
      const own = Engine.GENRES[genre].mode;
      const seeds = seedsOf(5000 + i);
      const swingStep = (i * 10) % 27;
      const shift = (i % 5) - 2;
      const octave = {};
      for (const kind of TONAL_KINDS) octave[kind] = shift;
      add('sweep/' + i, {
        genre, mode: Math.floor(i / 10) % 2 ? otherMode(own) : own, structure: i % 3 === 2 ? 'full' : 'short',
        trackSet: SET_NAMES[i % 4], seeds, key: (i * 7) % 12, vibe: VIBES[(i + Math.floor(i / 3)) % 3],
        gate: (25 + 5 * i) / 100, adventure: (5 * (i % 21)) / 100, humanize: ((i * 8) % 21) / 10,
        swing: swingStep === 0 ? null : 49 + swingStep, strum: ((i * 7) % 17) * 5, octave, bpm: styleBpm(genre, seeds),
      });
    }

    // Every style in the mode it does not start in, over every loop of the palette that mode uses.
    let j = 0;
    for (const genre of STYLE_KEYS) {
      const mode = otherMode(Engine.GENRES[genre].mode);
      OTHER_MODE_PALETTE_SEEDS[genre].forEach((k, place) => {
        const seeds = seedsOf(7000 + k);
        add(['mode', genre, mode, k].join('/'), {
          genre, mode, structure: place === 1 ? 'full' : 'short', trackSet: SET_NAMES[j % 4], seeds, key: (j * 5) % 12,
          vibe: VIBES[j % 3], adventure: ADVENTURE[j % ADVENTURE.length], bpm: styleBpm(genre, seeds),
        });
        j++;
      });
    }

    // Every named progression as the verse and, paired with the next one, as the chorus.
    for (const mode of ['major', 'minor']) {
      const choices = Engine.PROG_CHOICES[mode];
      const styles = mode === 'major' ? ['pop', 'rock', 'country', 'lofi', 'afrobeats'] : ['rnb', 'reggaeton', 'trap', 'hiphop', 'house'];
      choices.forEach((choice, c) => {
        const genre = styles[c % styles.length];
        const seeds = seedsOf(7500 + c + (mode === 'minor' ? 20 : 0));
        add(['prog', mode, choice.id].join('/'), {
          genre, mode, structure: c % 3 === 0 ? 'full' : 'short', trackSet: SET_NAMES[c % 4], seeds, key: (c * 5 + 2) % 12,
          vibe: VIBES[c % 3], adventure: ADVENTURE[(c + 1) % ADVENTURE.length], bpm: styleBpm(genre, seeds),
          progVerse: choice.r.slice(), progChorus: choices[(c + 1) % choices.length].r.slice(),
        });
      });
      // "Loop chords" with the loop length, and a verse chosen under a chorus left to the generator.
      const loopSeeds = seedsOf(7560 + (mode === 'minor' ? 1 : 0));
      add('prog/' + mode + '/loop-chords', {
        genre: styles[1], mode, structure: 'loop', trackSet: 'producer', seeds: loopSeeds, key: 3, vibe: 'hype',
        progVerse: choices[2].r.slice(), bpm: styleBpm(styles[1], loopSeeds),
      });
      const verseSeeds = seedsOf(7570 + (mode === 'minor' ? 1 : 0));
      add('prog/' + mode + '/verse-only', {
        genre: styles[2], mode, structure: 'full', trackSet: 'band', seeds: verseSeeds, key: 10, vibe: 'chill', adventure: 1,
        progVerse: choices[3].r.slice(), bpm: styleBpm(styles[2], verseSeeds),
      });
    }

    // Tempo classes: half time for R&B from 95 BPM, arpeggio eighths below 100 (not half time) and
    // above 135 (half time), fractional host tempos, the full form at the host's slowest and fastest
    // tempos, and a form laid out at another tempo than the song's, the host's slowest among them.
    const tempo = (name, genre, bpm, more) => {
      const seeds = seedsOf(7600 + list.length);
      add('tempo/' + name, Object.assign({
        genre, mode: Engine.GENRES[genre].mode, structure: 'short', trackSet: 'beat', seeds, key: list.length % 12, vibe: 'dark', bpm,
      }, more));
    };
    tempo('rnb-94.99', 'rnb', 94.99);
    tempo('rnb-95', 'rnb', 95);
    tempo('rnb-115-full', 'rnb', 115, { structure: 'full', trackSet: 'producer' });
    tempo('pop-99.99', 'pop', 99.99);
    tempo('pop-100', 'pop', 100);
    tempo('trap-135', 'trap', 135);
    tempo('trap-135.01', 'trap', 135.01);
    tempo('country-97.5-strum', 'country', 97.5, { strum: 35, trackSet: 'band' });
    tempo('hiphop-20-full', 'hiphop', 20, { structure: 'full' });
    tempo('rock-400-full', 'rock', 400, { structure: 'full' });
    tempo('house-60-full', 'house', 60, { structure: 'full' });
    tempo('afrobeats-400-full', 'afrobeats', 400, { structure: 'full' });
    tempo('lofi-171.23-formBpm-60', 'lofi', 171.23, { structure: 'full', formBpm: 60, chordOverrides: { 1: 'IV' } });
    tempo('pop-120-formBpm-20', 'pop', 120, { structure: 'full', formBpm: 20 });

    // What only a reopened old project or a stored song holds: progressions saved as scale degrees
    // (with the chorus on V in major, on bVII or bIII in minor, whose pushes the named loops never
    // reach), the tight feel of version 0.1, no title seed, chords picked by hand with unusable
    // entries among them, an Adventurous value off the slider's steps, and octave shifts that do not fit.
    const old = (name, n, opts) => add('old/' + name, Object.assign({
      structure: 'full', trackSet: 'band', seeds: seedsOf(n), key: n % 12, vibe: 'dark',
    }, opts));
    old('degrees-major-chorus-on-V', 8005, { genre: 'pop', mode: 'major', progVerse: [0, 3, 4, 5], progChorus: [4, 5, 3, 0], bpm: 112 });
    old('degrees-major-chorus-on-V-band', 8009, { genre: 'country', mode: 'major', progVerse: [0, 3, 0, 4], progChorus: [4, 3, 0, 4], bpm: 104 });
    old('degrees-minor-chorus-on-bVII', 8005, { genre: 'rnb', mode: 'minor', progVerse: [0, 5, 2, 6], progChorus: [6, 5, 6, 0], bpm: 80 });
    old('degrees-minor-chorus-on-bIII', 8001, { genre: 'reggaeton', mode: 'minor', progVerse: [0, 6, 5, 6], progChorus: [2, 6, 5, 0], bpm: 95 });
    old('degrees-minor-chorus-on-bIII-trap', 8005, { genre: 'trap', mode: 'minor', progVerse: [0, 5, 2, 6], progChorus: [2, 5, 6, 0], bpm: 150, trackSet: 'producer' });
    old('degrees-wrapping', 8011, { genre: 'lofi', mode: 'minor', progVerse: [7, -1, 9, -4], progChorus: [14, 13, -8, 3], bpm: 75, structure: 'short' });
    old('v1-tight-feel', 8012, { genre: 'lofi', mode: 'major', feel: 'tight', humanize: 0, swing: null, bpm: 75, structure: 'short', trackSet: 'basic' });
    old('v1-tight-feel-rnb', 8013, { genre: 'rnb', mode: 'minor', feel: 'tight', humanize: 0, swing: null, bpm: 72, trackSet: 'beat' });
    old('no-title-seed', 8014, { genre: 'hiphop', mode: 'minor', bpm: 90, structure: 'short', seeds: withoutTitle(seedsOf(8014)) });
    old('hand-chords', 8015, {
      genre: 'pop', mode: 'major', bpm: 118, formBpm: 100,
      chordOverrides: { 0: 'bII', 7: 'iii', '7.0': 'vi', '11.1': 'bVII', '11.0': 'iv', 999: 'IV', x: 'I', 2: 'Q', 4: 5, '5.2': 'V', '3.': 'V', 6: 'sus4' },
    });
    old('adventure-0.72', 8016, { genre: 'trap', mode: 'minor', adventure: 0.72, bpm: 140, structure: 'short', trackSet: 'producer' });
    old('adventure-0.71', 8016, { genre: 'trap', mode: 'minor', adventure: 0.71, bpm: 140, structure: 'short', trackSet: 'producer' });
    old('octaves-that-do-not-fit', 8017, {
      genre: 'house', mode: 'minor', bpm: 124, structure: 'short', trackSet: 'producer',
      octave: { bass: -2, chords: 2, pad: 2, melody: 2, counter: -2, arp: 2, keys: -2 },
    });

    // The lowest note an octave shift may reach: in E-flat minor over the "Drill / cinematic" loop a
    // house bass two octaves down would play the B of its bVI at 11, one below the range, so it is
    // moved up one octave.
    add('octave/bass-one-below-the-range', {
      genre: 'house', mode: 'minor', key: 3, structure: 'loop', trackSet: 'basic', seeds: seedsOf(8018), vibe: 'chill', bpm: 124,
      progVerse: Engine.PROG_CHOICES.minor.find((choice) => choice.id === 'drill').r.slice(), octave: { bass: -2 },
    });

    // Track sets a stored song may hold though the screen offers them no more: keys without a bass
    // part, tonal parts without drums, drums beside split drum parts, layers of one kind, no track
    // list at all, and more parts than MIDI channels.
    const tracks = (name, n, kinds, more) => add('tracks/' + name, Object.assign({
      genre: STYLE_KEYS[n % 10], mode: Engine.GENRES[STYLE_KEYS[n % 10]].mode, structure: 'short', seeds: seedsOf(8100 + n),
      key: (n * 5) % 12, vibe: VIBES[n % 3], bpm: styleBpm(STYLE_KEYS[n % 10], seedsOf(8100 + n)),
    }, kinds ? { tracks: tracksOfKinds(kinds) } : {}, more));
    tracks('keys-without-bass', 0, ['drums', 'chords', 'keys', 'melody']);
    tracks('keys-without-bass-band', 6, ['drums', 'chords', 'keys', 'melody', 'counter'], { structure: 'full' });
    tracks('tonal-only', 2, ['bass', 'chords', 'keys', 'pad', 'melody', 'counter', 'arp']);
    tracks('drums-beside-split', 1, ['drums', 'kick', 'perc', 'bass']);
    tracks('drums-and-perc', 9, ['drums', 'perc', 'chords']);
    tracks('layers', 3, ['drums', 'drums', 'chords', 'chords', 'melody', 'bass', 'melody']);
    tracks('counter-without-melody', 4, ['counter', 'arp', 'snare', 'hats']);
    tracks('default-tracks', 5, null);
    tracks('seventeen-parts', 7, ['drums', 'kick', 'snare', 'hats', 'perc', 'bass', 'chords', 'keys', 'pad', 'melody', 'counter', 'arp',
      'chords', 'keys', 'pad', 'melody', 'arp']);
    return list.concat(edgeCases(Engine));
  }

  // The chord-loop palettes' weights in draw order (the style rules' tables; a palette a style has no
  // own loops for is the general one of the mode), and the other weighted or thresholded first draws.
  const PALETTE_WEIGHTS = {
    'trap minor': [25, 20, 15, 6, 12, 7, 12], 'hiphop minor': [25, 20, 15, 15, 15], 'rnb major': [20, 20, 20, 20, 20],
    'rnb minor': [25, 20, 15, 20, 20], 'rock major': [15, 20, 15, 15, 10, 15], 'country major': [25, 20, 20, 15, 10, 10],
    'house minor': [25, 20, 15, 15, 15, 10], 'lofi major': [25, 20, 15, 20, 20], 'lofi minor': [25, 25, 20, 30],
    'reggaeton minor': [40, 20, 25, 15], 'afrobeats major': [25, 25, 20, 15, 15], 'afrobeats minor': [30, 25, 25, 20],
    'pop major': [43, 17, 12, 12, 11, 6, 14], 'pop minor': [30, 15, 15, 10, 10, 10, 10],
  };
  const PRE_WEIGHTS = { major: [25, 25, 25, 25], minor: [30, 25, 25, 20] };
  const BRIDGE_WEIGHTS = { major: [30, 25, 20, 25], minor: [30, 25, 25, 20] };
  const POP_FORM_WEIGHTS = [35, 25, 20, 20];

  // Mulberry32 (the engine's random source), here only to find seeds whose first draws land in a window.
  function draws(seed, count) {
    let state = seed >>> 0;
    const out = [];
    for (let i = 0; i < count; i++) {
      state = (state + 0x6D2B79F5) >>> 0;
      let t = Math.imul(state ^ (state >>> 15), state | 1);
      t = (t + Math.imul(t ^ (t >>> 7), t | 61)) ^ t;
      out.push(((t ^ (t >>> 14)) >>> 0) / 4294967296);
    }
    return out;
  }

  // The first n (counting from 0) of the sequence mix(n, slot) whose draw number `at` of the stream
  // seeded by seedOf(mix(n, slot)) lies in [lo, hi).
  function seedIn(first, slot, seedOf, at, lo, hi) {
    for (let n = first; ; n++) {
      const u = draws(seedOf(mix(n, slot)), at + 1)[at];
      if (u >= lo && u < hi) return mix(n, slot);
    }
  }

  // For every boundary between two neighbours of a weighted table, one draw just below it and one just
  // at or above it: close enough that a weight one more or one less anywhere in the table moves the
  // boundary past it.
  function boundaryWindows(weights) {
    const total = weights.reduce((a, b) => a + b, 0);
    const out = [];
    let cum = 0;
    for (let k = 0; k < weights.length - 1; k++) {
      cum += weights[k];
      const b = cum / total;
      const width = Math.min(b, 1 - b) / (total + 1) / 2;
      out.push([k + '-below', b - width, b], [k + '-above', b, b + width]);
    }
    return out;
  }

  // Songs at the edges of the weighted choices and thresholds, cheap ones where the choice allows (a
  // loop song still draws its pre-chorus and bridge loops): every chord-loop palette, the pre-chorus
  // and bridge loops, the pop forms and the hook-first draw with and without trap's bias.
  function edgeCases(Engine) {
    const list = [];
    const chords = (seed) => seed;
    const formSeed = (seed) => (Math.imul(seed, 7) + 1) >>> 0;
    const song = (name, genre, mode, structure, seeds, n) => list.push({
      name: 'edge/' + name,
      opts: {
        genre, mode, structure, trackSet: 'basic', seeds, key: n % 12, vibe: VIBES[n % 3], adventure: ADVENTURE[n % ADVENTURE.length],
        bpm: Engine.GENRES[genre].bpm,
      },
    });
    let n = 0;
    for (const palette of Object.keys(PALETTE_WEIGHTS)) {
      const [genre, mode] = palette.split(' ');
      for (const [side, lo, hi] of boundaryWindows(PALETTE_WEIGHTS[palette])) {
        const seeds = Object.assign(seedsOf(9000 + n), { chords: seedIn(0, 11, chords, 0, lo, hi) });
        song(['loops', genre, mode, side].join('/'), genre, mode, 'loop', seeds, n++);
      }
    }
    for (const mode of ['major', 'minor']) {
      for (const [what, weights, at] of [['pre', PRE_WEIGHTS[mode], 1], ['bridge', BRIDGE_WEIGHTS[mode], 2]]) {
        for (const [side, lo, hi] of boundaryWindows(weights)) {
          const genre = mode === 'major' ? 'pop' : 'trap';
          const seeds = Object.assign(seedsOf(9000 + n), { chords: seedIn(0, 12, chords, at, lo, hi) });
          song([what, mode, side].join('/'), genre, mode, 'loop', seeds, n++);
        }
      }
    }
    for (const [side, lo, hi] of boundaryWindows(POP_FORM_WEIGHTS)) {
      const seeds = Object.assign(seedsOf(9000 + n), { song: seedIn(0, 13, formSeed, 0, lo, hi) });
      song('pop-form/' + side, 'pop', 'major', 'short', seeds, n++);
    }
    for (const [genre, edge] of [['hiphop', 0.3], ['trap', 0.3], ['trap', 0.4]]) {
      for (const [side, lo, hi] of [['below', edge - 0.002, edge], ['above', edge, edge + 0.002]]) {
        const seeds = Object.assign(seedsOf(9000 + n), { song: seedIn(0, 14, formSeed, 0, lo, hi) });
        song(['hook-first', genre, edge, side].join('/'), genre, 'minor', 'short', seeds, n++);
      }
    }
    // A chorus loop drawn ten times in a row equal to the verse loop: the eleventh draw is taken as it
    // comes, uncoloured even where the style colours its chords (seeds found by their first 12 draws).
    for (const [genre, k] of [['hiphop', 49819], ['pop', 43045]]) {
      const seeds = Object.assign(seedsOf(9000 + n), { chords: mix(k, 15) });
      song('chorus-after-ten-repeats/' + genre, genre, 'major', 'short', seeds, n++);
    }
    return list;
  }

  // What one case makes: the song as the screen makes it (channels given), its song JSON and its file.
  function makeSong(Engine, QMPlugin, c) {
    const opts = Object.assign({}, c.opts);
    if (c.opts.trackSet) opts.tracks = tracksOf(c.opts.trackSet);
    delete opts.trackSet;
    const song = Engine.generate(opts);
    QMPlugin.assignChannels(song, (kind) => !!Engine.ROLES[kind].drum);
    return song;
  }

  // "bars notes songJsonHash midiHash": the counts make a changed song easy to read, the hashes catch
  // any single changed note, tempo, title, channel, section or keyboard-play entry.
  function songPrint(Engine, QMPlugin, song) {
    const text = QMPlugin.songJson(song, { out: 'builtin', follow: false, keys: QMPlugin.keyMap(song, true), ui: null });
    const notes = song.parts.reduce((sum, p) => sum + p.notes.length, 0);
    return [song.bars, notes, hashText(text), hashBytes(Engine.toMidi(song))].join(' ');
  }

  // "signatureHash chordTextHash readmeHash": what the song JSON and the file leave out. The signature
  // decides which candidate "Make a song" keeps and what counts as a repeat of the recent songs; the
  // chord text is what the screen and the read-me show of the harmony (loops, bar chords, names, form).
  function textPrint(Engine, song) {
    const chordText = JSON.stringify([song.keyName, song.genreName, song.swing, song.halfTime, song.suggestBpm, song.form,
      song.progText, song.barChords, song.barSyms]);
    return [hashText(song.sig.join('\n')), hashText(chordText), hashText(Engine.readme(song))].join(' ');
  }

  function fingerprint(Engine, QMPlugin, c) {
    return songPrint(Engine, QMPlugin, makeSong(Engine, QMPlugin, c));
  }

  // Both fingerprints of every case, each song made once: {songs: name -> print, texts: name -> print}.
  // With part and parts, only the cases whose place in the list is part modulo parts (to share the work
  // between processes).
  function allFingerprints(Engine, QMPlugin, part, parts) {
    const songs = {};
    const texts = {};
    const mine = (i) => !parts || i % parts === part;
    for (const c of cases(Engine).filter((c, i) => mine(i))) {
      const song = makeSong(Engine, QMPlugin, c);
      songs[c.name] = songPrint(Engine, QMPlugin, song);
      texts[c.name] = textPrint(Engine, song);
    }
    return { songs, texts };
  }

  function fingerprints(Engine, QMPlugin) {
    return allFingerprints(Engine, QMPlugin).songs;
  }

  // The recent-songs comparison: [what, signature, earlier signatures (newest first), score]. A score is
  // each shared token's weight times 0.7 to the power of the earlier song's place, added in the order of
  // the places and then of the signature's tokens; the powers are 1, 0.7, 0.7 x 0.7 and so on, and every
  // sum is written as the double it must be in every engine.
  const SIG = ['key:9', 'title:Low Haze', 'loopV:i,bVI,bIII,bVII', 'loopC:i,i,iv,iv', 'kickV:trapx.........x.....',
    'kickC:trapx..x......x.....', 'hat:trapxxxxxxxxxxxxxxxx', 'bass:808kick', 'comp:pad2', 'melV:3arch', 'melC:5wave'];
  const OTHER = ['key:2', 'title:Cold Echo'];
  const WEIGHTS = [3, 3, 3, 2, 2, 1, 1, 2, 1, 2, 3];
  const RECENT_CASES = [
    ['nothing earlier', SIG, [], 0],
    ['no list', SIG, undefined, 0],
    ['the same song, newest', SIG, [SIG], 23],
    ['the same song, one back', SIG, [OTHER, SIG], 16.099999999999998],
    ['the same song, eighth back', SIG, [OTHER, OTHER, OTHER, OTHER, OTHER, OTHER, OTHER, SIG], 1.8941488999999996],
    ['the same song, ninth back', SIG, [OTHER, OTHER, OTHER, OTHER, OTHER, OTHER, OTHER, OTHER, SIG], 0],
    ['tokens spread over the places', SIG,
      [['key:9'], OTHER, ['melC:5wave', 'loopV:i,bVI,bIII,bVII'], OTHER, OTHER, OTHER, ['title:Low Haze'], ['comp:pad2', 'bass:808kick']],
      6.5400098999999985],
    ['a place that is not a list', SIG, [null, SIG], 16.099999999999998],
    ['the same text under another prefix', SIG, [['key:Low Haze', 'title:9', 'loopC:i,bVI,bIII,bVII']], 0],
    ['a token held twice by the signature', ['key:9', 'key:9'], [['key:9']], 6],
    ['a token held twice by the earlier song', ['key:9'], [['key:9', 'key:9']], 3],
    ['unknown prefixes and tokens without a colon', ['odd:1', 'odd', 'key', 'constructor:x', '__proto__:y', 'toString'],
      [['odd:1', 'odd', 'key', 'constructor:x', '__proto__:y', 'toString']], 8],
    ['the first colon ends the prefix', ['melC:5:wave', 'melC'], [['melC:5:wave', 'melC']], 6],
  ].concat(SIG.map((token, i) => ['only ' + token.slice(0, token.indexOf(':')), SIG, [[token]], WEIGHTS[i]]));

  // Which candidate "Make a song" keeps: [what, tries, scores of the candidates in draw order against
  // FRESH_RECENT, the place of the kept one (-1: none), how many were drawn].
  const FRESH_RECENT = [['key:1', 'title:A', 'hat:x']];
  const SIG_SCORING = { 0: [], 1: ['hat:x'], 3: ['key:1'], 4: ['key:1', 'hat:x'], 6: ['key:1', 'title:A'], 7: ['key:1', 'title:A', 'hat:x'] };
  const FRESHEST_CASES = [
    ['a fresh first candidate stops the drawing', 8, [0, 6], 0, 1],
    ['the lowest of all when none is fresh', 8, [6, 4, 1, 3, 7, 1, 4, 6], 2, 8],
    ['a tie keeps the earlier candidate', 3, [4, 4, 4], 0, 3],
    ['a later fresh one stops the drawing', 8, [7, 3, 0, 1], 2, 3],
    ['no tries, no candidate', 0, [3], -1, 0],
    ['only as many tries as asked', 2, [6, 7, 0], 0, 2],
  ];

  // The cases whose answer differs, as text.
  function recentDifferences(Engine) {
    const out = [];
    for (const [what, sig, recent, score] of RECENT_CASES) {
      const got = Engine.repeatScore(sig, recent);
      if (!Object.is(got, score)) out.push('repeatScore, ' + what + ': ' + got + ', not ' + score);
    }
    for (const [what, tries, scores, place, draws] of FRESHEST_CASES) {
      const drawn = [];
      const best = Engine.freshest(tries, () => {
        const candidate = { song: { sig: SIG_SCORING[scores[drawn.length]] }, place: drawn.length };
        drawn.push(candidate);
        return candidate;
      }, FRESH_RECENT);
      const gotPlace = best ? best.place : -1;
      const right = gotPlace === place && drawn.length === draws && (!best || best.score === scores[place]);
      if (!right) out.push('freshest, ' + what + ': place ' + gotPlace + ' after ' + drawn.length + ' draws, not ' + place + ' after ' + draws);
    }
    return out;
  }
  const recentCount = () => RECENT_CASES.length + FRESHEST_CASES.length;

  // The names whose fingerprint differs from the corpus, or that one side lacks.
  function differences(corpus, now) {
    const names = Object.keys(corpus);
    for (const name of Object.keys(now)) if (!Object.prototype.hasOwnProperty.call(corpus, name)) names.push(name);
    return names.filter((name) => corpus[name] !== now[name])
      .map((name) => name + ': corpus ' + (corpus[name] || 'none') + ', now ' + (now[name] || 'none'));
  }

  return {
    TRACK_SETS, cases, makeSong, songPrint, textPrint, fingerprint, fingerprints, allFingerprints, differences, hashText, hashBytes,
    recentDifferences, recentCount,
  };
});
