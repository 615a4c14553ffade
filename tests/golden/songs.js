// Golden songs: a fixed list of song settings covering every style, length and track set (several
// seeds each, and a few hand-set choices), and the fingerprint of what each one makes: the song JSON
// the screen sends and the Standard MIDI File of the whole song. Every saved project is rebuilt from
// its seeds, so these fingerprints must never change unless the engine is changed on purpose.
// Loads unchanged in Node (module) and in a bare JavaScript shell after engine.js and plugin-core.js
// (global `QMGoldenSongs`): no TextEncoder, no console, no crypto.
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
    return list;
  }

  // What one case makes: the song as the screen makes it (channels given), its song JSON and its file.
  function makeSong(Engine, QMPlugin, c) {
    const opts = Object.assign({}, c.opts, { tracks: tracksOf(c.opts.trackSet) });
    delete opts.trackSet;
    const song = Engine.generate(opts);
    QMPlugin.assignChannels(song, (kind) => !!Engine.ROLES[kind].drum);
    return song;
  }

  // "bars notes songJsonHash midiHash": the counts make a changed song easy to read, the hashes catch
  // any single changed note, tempo, title, channel, section or keyboard-play entry.
  function fingerprint(Engine, QMPlugin, c) {
    const song = makeSong(Engine, QMPlugin, c);
    const text = QMPlugin.songJson(song, { out: 'builtin', follow: false, keys: QMPlugin.keyMap(song, true), ui: null });
    const notes = song.parts.reduce((sum, p) => sum + p.notes.length, 0);
    return [song.bars, notes, hashText(text), hashBytes(Engine.toMidi(song))].join(' ');
  }

  function fingerprints(Engine, QMPlugin) {
    const out = {};
    for (const c of cases(Engine)) out[c.name] = fingerprint(Engine, QMPlugin, c);
    return out;
  }

  // The names whose fingerprint differs from the corpus, or that one side lacks.
  function differences(corpus, now) {
    const names = Object.keys(corpus);
    for (const name of Object.keys(now)) if (!Object.prototype.hasOwnProperty.call(corpus, name)) names.push(name);
    return names.filter((name) => corpus[name] !== now[name])
      .map((name) => name + ': corpus ' + (corpus[name] || 'none') + ', now ' + (now[name] || 'none'));
  }

  return { TRACK_SETS, cases, makeSong, fingerprint, fingerprints, differences, hashText, hashBytes };
});
