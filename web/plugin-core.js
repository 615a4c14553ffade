// Quillmere hand-over helpers: a song turned into what the native half plays (song JSON with sounds,
// levels and channels, and the keyboard-play table), plus the channel list and the keyboard chords.
// Loads unchanged as a browser script (global `QMPlugin`, after `QMValues` and `Engine`) and as a Node module.
(function (root, factory) {
  const engine = root.Engine || (typeof require === 'function' ? require('./engine.js') : undefined);
  const values = root.QMValues || (typeof require === 'function' ? require('./values.js') : undefined);
  const api = factory(engine, values);
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.QMPlugin = api;
})(typeof globalThis !== 'undefined' ? globalThis : this, function (Engine, Values) {
  'use strict';

  const { own } = Values;
  const pitchClass = (n) => ((n % 12) + 12) % 12;

  // Built-in sound per style for the four base kinds.
  const FLAVOR = {
    trap: { drums: 'electronic', bass: '808', chords: 'pad', melody: 'bell' },
    hiphop: { drums: 'electronic', bass: 'electric', chords: 'ep', melody: 'flute' },
    rnb: { drums: 'electronic', bass: '808', chords: 'ep', melody: 'soft' },
    pop: { drums: 'electronic', bass: 'synth', chords: 'piano', melody: 'lead' },
    house: { drums: 'electronic', bass: 'synth', chords: 'stab', melody: 'lead' },
    lofi: { drums: 'electronic', bass: 'electric', chords: 'ep', melody: 'bell' },
    rock: { drums: 'acoustic', bass: 'electric', chords: 'guitar', melody: 'lead' },
    country: { drums: 'acoustic', bass: 'electric', chords: 'guitar', melody: 'fiddle' },
    reggaeton: { drums: 'electronic', bass: '808', chords: 'stab', melody: 'lead' },
    afrobeats: { drums: 'electronic', bass: 'synth', chords: 'ep', melody: 'bell' },
  };

  const ROLE_BASE = {
    drums: 'drums', kick: 'drums', snare: 'drums', hats: 'drums', perc: 'drums',
    bass: 'bass', chords: 'chords', keys: 'chords', pad: 'chords', melody: 'melody', counter: 'melody', arp: 'melody',
  };

  const ROLE_SOUND = { keys: 'piano', pad: 'pad', counter: 'soft', arp: 'bell' };

  const LEVEL = { chords: 1, keys: 0.7, pad: 0.6, melody: 1, counter: 0.55, arp: 0.5, bass: 1 };

  const DRUM_SOUNDS = [['electronic', 'Electronic drums'], ['acoustic', 'Acoustic drums']];
  const TONE_SOUNDS = [
    ['808', '808 bass'], ['synth', 'Synth bass'], ['electric', 'Electric bass'], ['sub', 'Sub bass'],
    ['piano', 'Piano'], ['ep', 'Electric piano'], ['organ', 'Organ'], ['pad', 'Pad'], ['strings', 'Strings'],
    ['stab', 'Stab'], ['guitar', 'Guitar'], ['pluck', 'Pluck'], ['bell', 'Bell'], ['lead', 'Lead'],
    ['soft', 'Soft lead'], ['flute', 'Flute'], ['fiddle', 'Fiddle'],
  ];
  const SOUND_NAMES = [...DRUM_SOUNDS, ...TONE_SOUNDS].map(([name]) => name);
  const DRUM_SOUND_NAMES = DRUM_SOUNDS.map(([name]) => name);
  const TONE_SOUND_NAMES = TONE_SOUNDS.map(([name]) => name);

  const ROLE_CH = { bass: 1, chords: 2, melody: 3, keys: 4, pad: 5, counter: 6, arp: 7 };
  const DRUM_CH = 10;
  const SPARE_CHANNELS = [8, 9, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7];
  const MAX_SENT_PARTS = 16;

  const CHORD_KEYS = [48, 50, 52, 53, 55, 57, 59];
  const CHORD_KINDS = ['chords', 'keys', 'pad'];
  const MELODY_KINDS = ['melody', 'counter', 'arp'];
  const FIRST_MELODY_KEY = 60;

  const isDrumKind = (kind) => own(ROLE_BASE, kind) && ROLE_BASE[kind] === 'drums';

  function soundFor(style, kind) {
    const row = own(FLAVOR, style) ? FLAVOR[style] : FLAVOR.trap;
    const base = own(ROLE_BASE, kind) ? ROLE_BASE[kind] : kind;
    if (base === 'drums') return row.drums;
    if (own(ROLE_SOUND, kind)) return ROLE_SOUND[kind];
    return own(row, base) ? row[base] : 'lead';
  }

  function partSound(song, kind, picked) {
    const choice = own(picked, kind) ? picked[kind] : undefined;
    const family = isDrumKind(kind) ? DRUM_SOUND_NAMES : TONE_SOUND_NAMES;
    return family.includes(choice) ? choice : soundFor(song.genre, kind);
  }

  // Tone and release multipliers: 0.25..4, 1 when missing or not a number.
  function multiplier(values, kind) {
    if (!own(values, kind) || values[kind] === undefined) return 1;
    const x = Number(values[kind]);
    return Number.isFinite(x) ? Math.max(0.25, Math.min(4, x)) : 1;
  }

  function sentParts(song) {
    return (song.parts || []).slice(0, MAX_SENT_PARTS);
  }

  function songJson(song, opts) {
    const o = opts || {};
    const seenKinds = new Set();
    const parts = sentParts(song).map((p) => {
      const kind = p.role;
      const preview = !seenKinds.has(kind);
      seenKinds.add(kind);
      return {
        ch: p.ch + 1,
        role: kind,
        name: p.name,
        sound: partSound(song, kind, o.sounds),
        level: own(LEVEL, kind) ? LEVEL[kind] : 1,
        bright: multiplier(o.tone, kind),
        rel: multiplier(o.release, kind),
        preview,
        muted: !!(o.muted && own(o.muted, p.id) && o.muted[p.id]),
        notes: (p.notes || []).map((n) => [n.t, Math.max(10, n.d), n.n, n.v]),
      };
    });
    const doc = {
      v: 2,
      len: song.bars * 1920,
      bpm: song.bpm,
      out: o.out === 'midi' ? 'midi' : 'builtin',
      follow: !!o.follow,
      title: song.title,
      parts,
    };
    if (o.keys !== undefined) doc.keys = o.keys;
    doc.ui = o.ui !== undefined ? o.ui : null;
    return JSON.stringify(doc);
  }

  // Every kind keeps its channel from song to song; layers and kinds without one take spare channels.
  function assignChannels(song, isDrum) {
    const drum = typeof isDrum === 'function' ? isDrum : isDrumKind;
    const parts = song.parts || [];
    const taken = new Set([DRUM_CH]);
    const chosen = parts.map((p) => {
      if (drum(p.role)) return DRUM_CH;
      const wanted = own(ROLE_CH, p.role) ? ROLE_CH[p.role] : 0;
      if (!wanted || taken.has(wanted)) return 0;
      taken.add(wanted);
      return wanted;
    });
    parts.forEach((p, i) => {
      if (!chosen[i]) {
        chosen[i] = SPARE_CHANNELS.find((c) => !taken.has(c)) || 16;
        taken.add(chosen[i]);
      }
      p.ch = chosen[i] - 1;
    });
    return song;
  }

  function channelList(song) {
    const entries = [];
    const byChannel = new Map();
    for (const p of song.parts || []) {
      const ch = p.ch + 1;
      if (!byChannel.has(ch)) {
        const entry = { ch, names: [] };
        byChannel.set(ch, entry);
        entries.push(entry);
      }
      byChannel.get(ch).names.push(p.name);
    }
    return entries;
  }

  // The channel of the first audible part among the kinds, in the kinds' order; 0 when none.
  function partChannel(song, kinds, muted) {
    const parts = sentParts(song);
    for (const kind of kinds) {
      const first = parts.find((p) => p.role === kind);
      if (first && !(muted && own(muted, first.id) && muted[first.id])) return first.ch + 1;
    }
    return 0;
  }

  function voice(key, sym) {
    const chord = Engine.parseRoman(sym);
    const root = 48 + pitchClass(key + chord.root - 48);
    let notes = [...new Set(chord.tones.map((t) => root + t))].sort((a, b) => a - b).slice(0, 6);
    const mean = notes.reduce((sum, n) => sum + n, 0) / notes.length;
    if (mean > 64 && notes[0] - 12 >= 36) notes = notes.map((n) => n - 12);
    return notes;
  }

  function parsedOrNull(sym) {
    try {
      return Engine.parseRoman(sym);
    } catch (e) {
      return null;
    }
  }

  function chordKeys(song) {
    const symbols = [];
    for (const bar of song.barSyms || []) for (const chord of bar || []) symbols.push(chord && chord.sym);
    for (let d = 0; d < 7; d++) symbols.push(Engine.degToRoman(d, song.mode));
    const seen = new Set();
    const keys = [];
    for (const sym of symbols) {
      if (keys.length === CHORD_KEYS.length) break;
      const chord = typeof sym === 'string' ? parsedOrNull(sym) : null;
      if (!chord) continue;
      const identity = chord.root + ':' + chord.tones.slice(0, 3).join(',');
      if (seen.has(identity)) continue;
      seen.add(identity);
      keys.push({ key: CHORD_KEYS[keys.length], sym, name: Engine.chordName(song.key, sym), notes: voice(song.key, sym) });
    }
    return keys;
  }

  function snapToScale(note, key, mode) {
    const steps = Engine.SCALES[mode === 'major' ? 'major' : 'minor'];
    const inScale = (n) => steps.includes(pitchClass(n - key));
    for (let d = 0; d <= 6; d++) {
      if (note - d >= 0 && inScale(note - d)) return note - d;
      if (note + d <= 127 && inScale(note + d)) return note + d;
    }
    return note;
  }

  function keyMap(song, on, muted) {
    const table = { on: on === undefined ? true : !!on, keys: [] };
    const chordCh = partChannel(song, CHORD_KINDS, muted);
    const melodyCh = partChannel(song, MELODY_KINDS, muted);
    if (chordCh) for (const c of chordKeys(song)) table.keys.push([c.key, chordCh, ...c.notes]);
    if (melodyCh) {
      for (let k = FIRST_MELODY_KEY; k <= 127; k++) table.keys.push([k, melodyCh, snapToScale(k, song.key, song.mode)]);
    }
    return table;
  }

  return {
    FLAVOR, ROLE_BASE, LEVEL, DRUM_SOUNDS, TONE_SOUNDS, SOUND_NAMES, CHORD_KEYS,
    soundFor, songJson, assignChannels, channelList, chordKeys, snapToScale, voice, keyMap,
  };
});
