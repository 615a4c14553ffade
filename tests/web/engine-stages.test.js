'use strict';
// The note stages of the song engine: drums, chords/keys/pad/arp, bass, melody and counter-melody,
// with their pitch helpers and motif tools.
const test = require('node:test');
const assert = require('node:assert/strict');
const Engine = require('../../web/engine.js');

const { rng } = Engine._testHooks;
const BAR = 1920;
const STEP = 120;
const ALL_ROLES = ['drums', 'kick', 'snare', 'hats', 'perc', 'bass', 'chords', 'keys', 'pad', 'melody', 'counter', 'arp'];
const SEEDS = { song: 101, chords: 202, drums: 303, bass: 404, melody: 505 };

// A stream that replays the given draws (the last one forever) and counts how many were taken.
function scripted(values) {
  const r = () => values[Math.min(r.count++, values.length - 1)];
  r.count = 0;
  return r;
}

// A song without humanizing, so the stages' own notes come out as made.
function song(opts) {
  return Engine.generate({ seeds: SEEDS, humanize: 0, ...opts });
}
const tracks = (roles) => roles.map((role, i) => ({ id: role + '-' + i, role }));
const partOf = (s, role) => s.parts.find((p) => p.role === role);
const notesOf = (s, role) => (partOf(s, role) ? partOf(s, role).notes : []);
const sectionAtBar = (s, bar) => s.sections.find((sec) => bar >= sec.start && bar < sec.start + sec.bars);

// ---- pitch helpers ----

test('voice gives the worked voicings', () => {
  const cases = [
    // key, sym, lo, hi, prev, spread, voicing
    [9, 'i', 52, 79, null, false, [60, 64, 69]], // chords part, A minor
    [9, 'bVI', 52, 79, [60, 64, 69], false, [60, 65, 69]], // following the i
    [9, 'i', 48, 84, null, true, [52, 69, 72]], // pad, open
    [9, 'i', 55, 84, null, false, [64, 69, 72]], // keys
    [9, 'i', 60, 84, null, false, [69, 72, 76]], // arp
    [0, 'Imaj9', 52, 79, null, false, [60, 62, 64, 71]], // fifth dropped from a five-tone chord
  ];
  for (const [key, sym, lo, hi, prev, spread, want] of cases) {
    assert.deepEqual(Engine.voice(key, sym, lo, hi, prev, spread), want, `${sym} in ${key}, ${lo}..${hi}`);
  }
});

test('voice answers null when no voicing fits the range', () => {
  assert.equal(Engine.voice(0, 'I', 60, 62, null, false), null);
  assert.equal(Engine.voice(0, 'Imaj7', 60, 69, null, true), null);
});

test('every chord symbol has a voicing in each range the stages use', () => {
  const symbols = [];
  for (const acc of ['', 'b', '#']) {
    for (const numeral of ['I', 'II', 'III', 'IV', 'V', 'VI', 'VII', 'i', 'ii', 'iii', 'iv', 'v', 'vi', 'vii']) {
      for (const deco of ['', '°', 'ø', '+']) {
        for (const suffix of ['', '7', 'maj7', 'maj9', '9', '7b9', 'add9', '6', 'sus2', 'sus4', 'sus47']) {
          symbols.push(acc + numeral + deco + suffix);
        }
      }
    }
  }
  // lo, hi, open voicing
  const ranges = [[52, 79, false], [55, 84, false], [48, 84, true], [60, 84, false]];
  for (let key = 0; key < 12; key++) {
    for (const sym of symbols) {
      for (const [lo, hi, spread] of ranges) {
        const v = Engine.voice(key, sym, lo, hi, null, spread);
        assert.ok(v, `${sym} in key ${key} within ${lo}..${hi}`);
        assert.ok(v[0] >= lo && v[v.length - 1] <= hi && v.length >= 3 && v.length <= 4);
        if (spread) assert.ok(v[1] - v[0] >= 12, `${sym} opens its lowest note`);
      }
    }
  }
});

test('bassPitch is the lowest root at or above the floor', () => {
  const cases = [
    [9, 'i', 33, 33], [0, 'V', 28, 31], [0, 'I', 28, 36], [0, 'I', 33, 36], [9, 'bVII', 33, 43], [2, 'iv', 28, 31],
  ];
  for (const [key, sym, lo, want] of cases) assert.equal(Engine.bassPitch(key, sym, lo), want, `${sym} in ${key}`);
});

test('scaleFor bends the key scale to the chord', () => {
  const cases = [
    [0, 'major', 'I', [0, 2, 4, 5, 7, 9, 11]],
    [9, 'minor', 'V', [0, 2, 4, 5, 7, 8, 11]], // G# takes A's place: A comes first in scale order
    [0, 'major', 'bVII', [0, 2, 4, 5, 7, 10, 11]], // Bb takes A's place
    [0, 'minor', 'V', [2, 3, 5, 7, 8, 10, 11]], // B is a semitone from C (round the octave), C comes first
    [0, 'major', 'bII', [1, 2, 4, 5, 8, 9, 11]], // Db replaces C, Ab replaces G
    [0, 'major', 'V7b9', [0, 2, 4, 5, 8, 9, 11]], // the flat ninth Ab replaces G, the first neighbour
  ];
  for (const [key, mode, sym, want] of cases) assert.deepEqual(Engine.scaleFor(key, mode, sym), want, `${sym} in ${key} ${mode}`);
});

test('inScale, stepIn and nearestIn', () => {
  const cMajor = [0, 2, 4, 5, 7, 9, 11];
  assert.equal(Engine.inScale(72, cMajor), true);
  assert.equal(Engine.inScale(-1, cMajor), true); // pitch class 11
  assert.equal(Engine.inScale(61, cMajor), false);
  assert.equal(Engine.stepIn(60, 1, cMajor), 62);
  assert.equal(Engine.stepIn(60, -1, cMajor), 59);
  assert.equal(Engine.stepIn(64, 1, cMajor), 65);
  assert.equal(Engine.stepIn(61, -1, cMajor), 60);
  assert.equal(Engine.stepIn(60, 1, []), 60); // nothing to step to
  assert.equal(Engine.nearestIn(61, [0, 2]), 62); // a tie goes up
  assert.equal(Engine.nearestIn(60, [0, 2]), 60);
  assert.equal(Engine.nearestIn(59, [2]), 62);
  assert.equal(Engine.nearestIn(60, [7]), 55); // G below (5 away) beats G above (7 away)
  assert.equal(Engine.nearestIn(60, [6]), 66); // F# 6 away both ways: the higher one
  assert.equal(Engine.nearestIn(60, []), 60);
});

// ---- tables ----

test('every style has its chord rhythm and bass kind, and the rhythms fit a bar', () => {
  for (const [name, style] of Object.entries(Engine.GENRES)) {
    assert.ok(Object.prototype.hasOwnProperty.call(Engine.COMPS, style.comp), name);
    assert.equal(Engine.BASS_VARS[style.bass].length, 3, name);
  }
  for (const variants of Object.values(Engine.COMPS)) {
    assert.equal(variants.length, 4);
    for (const hits of variants) {
      hits.forEach(([s, len], i) => {
        assert.ok(s >= 0 && len >= 1 && s + len <= 16);
        if (i > 0) assert.ok(s > hits[i - 1][0]);
      });
    }
  }
  assert.ok(Object.isFrozen(Engine.COMPS.pad[0]) && Object.isFrozen(Engine.RHYTHMS.verse[0]));
});

// ---- motifs ----

test('a pre-chorus motif draws no shape, peak or height and climbs to 4', () => {
  const r = scripted([0.5]);
  const m = Engine.makeMotif(r, 'pre', 0.5, 0.55);
  assert.equal(m.tag, '2climb');
  assert.deepEqual(m.notes.map((nt) => nt.s), [0, 6, 8, 14, 16, 22, 24, 28]);
  assert.deepEqual(m.notes.map((nt) => nt.o), [2, 1, 1, 2, 2, 3, 3, 4]);
  assert.deepEqual(m.notes.map((nt) => nt.strong), [true, false, true, false, true, false, true, false]);
  // rhythm 1, then per note a length draw and an offset draw (two after the first: step, and no extra step)
  assert.equal(r.count, 1 + 8 + 1 + 7 * 2);
});

test('motif density thresholds: 0.45 neither thins nor fills, 0.65 does not fill', () => {
  const draws = (density) => {
    const r = scripted([0.1]); // a low draw fills every gap it may and thins none below 0.45
    const m = Engine.makeMotif(r, 'verse', 0.5, density);
    return { count: r.count, starts: m.notes.map((nt) => nt.s) };
  };
  const plain = draws(0.5);
  assert.deepEqual(draws(0.45), plain);
  assert.deepEqual(draws(0.65), plain);
  assert.ok(draws(0.66).starts.length > plain.starts.length, 'filled above 0.65');
  assert.ok(draws(0.44).starts.length < plain.starts.length, 'thinned below 0.45');
  // a bridge is never filled
  const bridge = (d) => Engine.makeMotif(scripted([0.1]), 'bridge', 0.5, d).notes.length;
  assert.equal(bridge(0.9), bridge(0.5));
});

test('a leap sets the next note one step back without an offset draw', () => {
  // verse: rhythm 0 (11 notes), shape arch (0.1 < 40/100), peak, height, then per note draws;
  // the first offset pick 0.99 takes 4, a leap of 4 from 0.
  const r = scripted([0, 0.1, 0.5, 0.5, /* note 0 */ 0.5, 0.99, /* note 1: length only */ 0.5, /* note 2 */ 0.5, 0.5, 0.5]);
  const m = Engine.makeMotif(r, 'verse', 0.5, 0.55);
  assert.equal(m.notes[0].o, 4);
  assert.equal(m.notes[1].o, 3);
  assert.equal(m.tag, '0arch');
});

test('makeMotif refuses an unknown kind', () => {
  for (const kind of ['intro', 'constructor', '__proto__']) assert.equal(Engine.makeMotif(scripted([0.5]), kind, 0.5, 0.5), null);
});

const MOTIF = {
  tag: '1arch',
  notes: [
    { s: 0, len: 2, o: 0, strong: true }, { s: 4, len: 2, o: 2, strong: false }, { s: 8, len: 4, o: 3, strong: true },
    { s: 18, len: 2, o: 5, strong: false }, { s: 24, len: 4, o: 3, strong: true },
  ],
};
const frozenCopy = () => JSON.parse(JSON.stringify(MOTIF));

test('addOddity makes a leap, a repeated cell or a held peak on a copy', () => {
  const given = frozenCopy();
  const leap = Engine.addOddity(scripted([0, 0.5, 0.5]), given); // leap at note 1 + floor(0.5 * 3) = 2, +4
  assert.deepEqual(leap.notes.map((nt) => nt.o), [0, 2, 6, 5, 3]);
  assert.equal(leap.notes[2].odd, true);

  const cell = Engine.addOddity(scripted([0.5]), given);
  assert.deepEqual(cell.notes.map((nt) => [nt.s, nt.o]), [[0, 0], [4, 2], [8, 3], [16, 0], [20, 2], [24, 3]]);

  const held = Engine.addOddity(scripted([0.9]), given);
  assert.equal(held.notes[3].len, 6);
  assert.equal(held.notes[3].odd, true);

  const shortLeap = Engine.addOddity(scripted([0]), { tag: 'x', notes: [{ s: 0, len: 2, o: 1, strong: true }, { s: 8, len: 2, o: 3, strong: true }] });
  assert.deepEqual(shortLeap.notes.map((nt) => [nt.len, !!nt.odd]), [[2, false], [6, true]]);
  assert.deepEqual(Engine.addOddity(scripted([0.9]), { tag: 'x', notes: [] }).notes, []);
  assert.deepEqual(given, MOTIF, 'the given motif is unchanged');
});

test('vary moves notes by one step on a copy, unclamped', () => {
  const given = frozenCopy();
  const r = scripted([0.1, 0.9, 0.5, 0.1, 0.1, 0.5, 0.5, 0.1, 0.4]);
  const varied = Engine.vary(r, given, 0.25);
  // note 0: 0.1 < 0.25 -> pick 0.9 -> +1; note 1: 0.5 stays; note 2: 0.1 -> pick 0.1 -> -1; note 3: 0.5; note 4: 0.5
  assert.deepEqual(varied.notes.map((nt) => nt.o), [1, 2, 2, 5, 3]);
  assert.equal(r.count, 7);
  const low = Engine.vary(scripted([0, 0]), { tag: 'x', notes: [{ s: 0, len: 1, o: -2, strong: true }] }, 1);
  assert.equal(low.notes[0].o, -3);
  assert.deepEqual(given, MOTIF);
});

test('cadence closes the last note on the root or the nearer third step', () => {
  const cases = [
    // last o, last s, toRoot, o after, len after
    [3, 24, true, 0, 8],
    [3, 24, false, 4, 8],
    [2, 24, false, 0, 8], // |2 - 4| is not below |2|
    [-1, 30, false, 0, 2],
    [6, 16, false, 4, 8],
  ];
  for (const [o, s, toRoot, wantO, wantLen] of cases) {
    const given = { tag: 't', notes: [{ s: 0, len: 2, o: 1, strong: true }, { s, len: 1, o, strong: s % 8 === 0 }] };
    const out = Engine.cadence(given, toRoot);
    assert.deepEqual([out.notes[1].o, out.notes[1].len, out.notes[1].cad], [wantO, wantLen, true]);
    assert.equal(given.notes[1].o, o, 'the given motif is unchanged');
  }
  assert.deepEqual(Engine.cadence({ tag: 't', notes: [] }, true).notes, []);
});

// ---- whole songs ----

const STYLES = Object.keys(Engine.GENRES);
const STRUCTURES = ['loop', 'short', 'full'];

test('asking for more or fewer parts never changes the parts that are present', () => {
  for (const genre of STYLES) {
    for (const structure of ['loop', 'short']) {
      const few = song({ genre, structure, tracks: tracks(['drums', 'bass', 'chords', 'melody']) });
      const many = song({ genre, structure, tracks: tracks(['drums', 'bass', 'chords', 'keys', 'pad', 'arp', 'melody', 'counter']) });
      for (const role of ['drums', 'bass', 'chords', 'melody']) {
        assert.deepEqual(notesOf(many, role), notesOf(few, role), `${genre} ${structure} ${role}`);
      }
      const lone = song({ genre, structure, tracks: tracks(['counter', 'arp', 'keys', 'pad']) });
      for (const role of ['counter', 'arp', 'pad']) {
        assert.deepEqual(notesOf(lone, role), notesOf(many, role), `${genre} ${structure} ${role}`);
      }
      // Tokens drawn by every stage do not depend on the track set.
      assert.deepEqual(lone.sig.slice(4), few.sig.slice(4), `${genre} ${structure} signature`);
    }
  }
});

test('split drum parts together hold exactly the notes of the one drums part', () => {
  const key = (n) => `${n.t}/${n.d}/${n.n}/${n.v}`;
  for (const genre of STYLES) {
    const whole = song({ genre, tracks: tracks(['drums']) });
    const split = song({ genre, tracks: tracks(['kick', 'snare', 'hats', 'perc']) });
    const joined = ['kick', 'snare', 'hats', 'perc'].flatMap((r) => notesOf(split, r)).map(key).sort();
    assert.deepEqual(joined, notesOf(whole, 'drums').map(key).sort(), genre);
    assert.ok(notesOf(split, 'kick').every((n) => n.n === 36));
    // With drums and perc asked for, the percussion leaves the drums part.
    const withPerc = song({ genre, tracks: tracks(['drums', 'perc']) });
    assert.equal(notesOf(withPerc, 'drums').length + notesOf(withPerc, 'perc').length, notesOf(whole, 'drums').length, genre);
  }
});

test('every stage keeps its notes in range and inside the song', () => {
  const drumNotes = new Set([36, 37, 38, 39, 42, 46, 49, 51, 54, 63, 70, 82]);
  const ranges = {
    // melody: folded to anchor - 7 .. anchor + 14 with anchors 64..75, doubled up to 91;
    // counter: answers start near 62..67 and step at most 7 times a run, held thirds lie near 57
    bass: [24, 60], chords: [52, 79], keys: [43, 84], pad: [48, 84], arp: [60, 96], melody: [57, 91], counter: [42, 89],
  };
  for (const genre of STYLES) {
    for (const structure of STRUCTURES) {
      for (const [i, vibe] of ['chill', 'dark', 'hype'].entries()) {
        const s = song({
          genre, structure, vibe, key: i * 5, adventure: i / 2, mode: i === 1 ? 'minor' : 'major', tracks: tracks(ALL_ROLES),
        });
        const end = s.bars * BAR;
        // Swing and the country strum may carry a note's end a few ticks past the bar line.
        const spill = Math.round((s.swing - 50) * 2.4) + (genre === 'country' ? 42 : 0);
        for (const part of s.parts) {
          for (const n of part.notes) {
            const where = `${genre} ${structure} ${part.role} ${JSON.stringify(n)}`;
            assert.ok(Number.isInteger(n.t) && Number.isInteger(n.d) && Number.isInteger(n.n) && Number.isInteger(n.v), where);
            assert.ok(n.t >= 0 && n.t < end && n.d >= 10 && n.t + n.d <= end + spill, where);
            assert.ok(n.v >= 1 && n.v <= 127, where);
            if (Engine.ROLES[part.role].drum) assert.ok(drumNotes.has(n.n), where);
            else assert.ok(n.n >= ranges[part.role][0] && n.n <= ranges[part.role][1], where);
          }
        }
      }
    }
  }
});

test('the same options give the same notes', () => {
  const opts = { genre: 'afrobeats', structure: 'full', tracks: tracks(ALL_ROLES), seeds: SEEDS };
  assert.deepEqual(Engine.generate(opts), Engine.generate(opts));
});

test('chord rhythm variant is the first draw of the chords seed', () => {
  for (const genre of STYLES) {
    const s = song({ genre });
    const variant = Math.floor(rng(SEEDS.chords)() * 4);
    assert.equal(s.sig[8], 'comp:' + Engine.GENRES[genre].comp + variant);
  }
});

test('a loop in A minor voices the worked chords, pad, keys and arp', () => {
  const s = song({
    genre: 'trap', structure: 'loop', key: 9, mode: 'minor', progVerse: ['i', 'bVI', 'bIII', 'bVII'],
    tracks: tracks(['chords', 'keys', 'pad', 'arp', 'bass']),
  });
  const atBar = (role, bar) => [...new Set(notesOf(s, role).filter((n) => Math.floor(n.t / BAR) === bar && n.d > 200).map((n) => n.n))].sort((a, b) => a - b);
  assert.deepEqual(atBar('chords', 0), [60, 64, 69]);
  assert.deepEqual(atBar('chords', 1), [60, 65, 69]);
  assert.deepEqual(notesOf(s, 'pad').filter((n) => n.t === 0).map((n) => n.n), [52, 69, 72]);
  assert.deepEqual(atBar('keys', 0).filter((n) => n >= 55), [64, 69, 72]);
  assert.ok(notesOf(s, 'arp').filter((n) => n.t < BAR).every((n) => [69, 72, 76, 81, 84, 88].includes(n.n)));
});

test('keys add a left-hand root only when no bass part is asked for', () => {
  const low = (s) => notesOf(s, 'keys').filter((n) => n.n <= 54);
  const without = song({ genre: 'pop', tracks: tracks(['keys']) });
  const withBass = song({ genre: 'pop', tracks: tracks(['keys', 'bass']) });
  assert.equal(low(withBass).length, 0);
  assert.ok(low(without).length > 0);
  assert.ok(low(without).every((n) => n.n >= 43 && n.n <= 54));
});

test('country chords roll upward by 14 ticks a voice', () => {
  const s = song({ genre: 'country', structure: 'loop' });
  const chords = notesOf(s, 'chords');
  for (let i = 0; i < chords.length; i += 3) {
    const group = chords.slice(i, i + 3);
    assert.deepEqual(group.map((n) => n.t - group[0].t), [0, 14, 28]);
    assert.ok(group[0].n < group[1].n && group[1].n < group[2].n);
  }
});

test('drum details of the styles', () => {
  // House: kick on every beat, claps instead of snares except in build-up rolls.
  const house = song({ genre: 'house', structure: 'full', tracks: tracks(['drums']) });
  const drums = notesOf(house, 'drums');
  for (const n of drums.filter((x) => x.n === 38)) {
    const sec = sectionAtBar(house, Math.floor(n.t / BAR));
    assert.equal(sec.type, 'build', 'a house snare only rolls in a build-up');
  }
  assert.ok(drums.some((n) => n.n === 39));

  // Lo-fi: every velocity scaled by 0.72 before the vibe: a grid kick of 114 is 79 in the dark vibe.
  const lofi = song({ genre: 'lofi', vibe: 'dark', adventure: 0.5, tracks: tracks(['kick']) });
  assert.ok(notesOf(lofi, 'kick').every((n) => n.v === 79), 'lo-fi kicks at 79');

  // A pre-chorus of four bars: a 16th roll at 85 in bar 2 and a 32nd roll at 97.5 in bar 3 (95 in the dark vibe).
  const pop = song({ genre: 'pop', vibe: 'dark', seeds: { ...SEEDS, song: 1 }, tracks: tracks(['snare']) });
  const pre = pop.sections.find((sec) => sec.type === 'pre');
  assert.ok(pre, 'a pop form with a pre-chorus');
  const rollIn = (bar, d) => notesOf(pop, 'snare').filter((n) => n.n === 38 && n.d === d && Math.floor(n.t / BAR) === bar);
  assert.deepEqual(rollIn(pre.start + 2, 112).map((n) => [n.t % BAR, n.v]), Array.from({ length: 16 }, (_, i) => [i * STEP, 82]));
  assert.deepEqual(rollIn(pre.start + 3, 52).map((n) => [n.t % BAR, n.v]), Array.from({ length: 32 }, (_, i) => [i * 60, 95]));
});

test('hi-hat rolls rise toward the next step', () => {
  // Roll lengths per subdivision, and velocities rising by 4 a hit.
  const lengths = { 54: 2, 34: 3, 24: 4, 14: 6 };
  const s = song({ genre: 'trap', structure: 'full', vibe: 'dark', tracks: tracks(['hats']) });
  const rolls = notesOf(s, 'hats').filter((n) => n.n === 42 && lengths[n.d]);
  assert.ok(rolls.length > 0);
  const groups = new Map();
  for (const n of rolls) {
    const step = Math.floor(n.t / STEP);
    if (!groups.has(step)) groups.set(step, []);
    groups.get(step).push(n);
  }
  for (const [step, group] of groups) {
    const sub = lengths[group[0].d];
    assert.equal(group.length, sub);
    const base = step % 4 === 0 ? 86 : 70;
    assert.deepEqual(group.map((n) => n.v), group.map((_, k) => base - 4 * (sub - k) - 3));
    assert.deepEqual(group.map((n) => n.t - step * STEP), group.map((_, k) => Math.round(k * STEP / sub)));
  }
});

test('bass: held roots in bridges and outros, the kick shape on the kick grid', () => {
  for (const genre of STYLES) {
    const s = song({ genre, structure: 'full', tracks: tracks(['bass']) });
    const bass = notesOf(s, 'bass');
    for (const sec of s.sections.filter((x) => x.type === 'bridge' || x.type === 'outro')) {
      for (let bar = sec.start; bar < sec.start + sec.bars; bar++) {
        const inBar = bass.filter((n) => Math.floor(n.t / BAR) === bar);
        const chords = s.barSyms[bar];
        assert.deepEqual(inBar.map((n) => n.d), chords.map((c) => c.len * STEP - 12), `${genre} bar ${bar}`);
      }
    }
  }
  // Find a trap song whose bass plays the kick shape, and check its verse against the kick grid.
  for (let bassSeed = 1; bassSeed < 50; bassSeed++) {
    const s = song({ genre: 'trap', seeds: { ...SEEDS, bass: bassSeed }, tracks: tracks(['bass']) });
    if (s.sig[7] !== 'bass:808kick') continue;
    const grid = s.sig[4].slice('kickV:trap'.length);
    const verse = s.sections.find((x) => x.type === 'verse');
    for (const n of notesOf(s, 'bass').filter((x) => sectionAtBar(s, Math.floor(x.t / BAR)) === verse)) {
      const step = Math.floor((n.t % BAR) / STEP);
      const chord = s.barSyms[Math.floor(n.t / BAR)].find((c) => step >= c.at && step < c.at + c.len);
      assert.ok(step === chord.at || grid[step] !== '.', `bass on step ${step} of ${grid}`);
    }
    return;
  }
  assert.fail('no trap song with the kick bass shape among the seeds tried');
});

test('a loop song doubles its melody an octave up and plays the counter-melody from bar 0', () => {
  const s = song({ genre: 'pop', structure: 'loop', tracks: tracks(['melody', 'counter']) });
  const melody = notesOf(s, 'melody');
  const doubleOf = (n) => melody.find((m) => m.t === n.t && m.n === n.n + 12 && m.v === Math.max(1, n.v - 30));
  const doubles = new Set(melody.map(doubleOf).filter(Boolean));
  const originals = melody.filter((n) => !doubles.has(n));
  assert.ok(originals.length > 0 && doubles.size > 0);
  for (const n of originals) assert.equal(!!doubleOf(n), n.n + 12 <= 91, JSON.stringify(n));
  assert.equal(originals.length + doubles.size, melody.length);
  assert.ok(notesOf(s, 'counter').some((n) => n.t < BAR));

  const short = song({ genre: 'pop', structure: 'short', tracks: tracks(['counter']) });
  const firstChorus = short.sections.find((x) => x.type === 'chorus');
  assert.ok(!notesOf(short, 'counter').some((n) => sectionAtBar(short, Math.floor(n.t / BAR)) === firstChorus));
  const counter = notesOf(short, 'counter');
  assert.ok(counter.length > 0);
  // A counter bar holds answers two steps apart, or the chord's held third alone.
  for (const n of counter) assert.ok(n.d === 224 || (n.d === 1890 && n.t % BAR === 0), JSON.stringify(n));
});

test('a melody note ends by its bar line unless it closes a phrase', () => {
  for (const genre of STYLES) {
    const s = song({ genre, structure: 'full', tracks: tracks(['melody']) });
    const end = (n) => n.t + n.d + 18;
    const lastChorus = [...s.sections].reverse().find((x) => x.type === 'chorus' || x.type === 'drop');
    for (const n of notesOf(s, 'melody')) {
      const bar = Math.floor(n.t / BAR);
      const sec = sectionAtBar(s, bar);
      assert.ok(end(n) <= (sec.start + sec.bars) * BAR + 60, `${genre}: melody past its section`);
      if (sec !== lastChorus && end(n) > (bar + 1) * BAR + 60) {
        const phraseEnd = (sec.start + Math.floor((bar - sec.start) / 2) * 2 + 2) * BAR;
        assert.ok(end(n) <= phraseEnd + 60, `${genre}: a closing note rings into its phrase's second bar only`);
      }
    }
  }
});

test('a push bar strikes its second chord on step 8 and cuts the first there', () => {
  let pushBars = 0;
  for (const genre of STYLES) {
    const s = song({ genre, structure: 'full', tracks: tracks(['chords', 'bass']) });
    s.barSyms.forEach((list, bar) => {
      if (list.length !== 2) return;
      const sec = sectionAtBar(s, bar);
      const t0 = bar * BAR;
      const inBar = (role) => notesOf(s, role).filter((n) => n.t >= t0 && n.t < t0 + BAR);
      pushBars++;
      for (const n of inBar('chords').filter((x) => x.t < t0 + 8 * STEP)) {
        assert.ok(n.t - (n.t - t0) % STEP + n.d <= t0 + 8 * STEP - 12, `${genre} ${sec.type} bar ${bar}: first chord rings past step 8`);
      }
      assert.ok(inBar('chords').some((n) => n.t === t0 + 8 * STEP), `${genre} bar ${bar}: no chord on step 8`);
      assert.ok(inBar('bass').some((n) => n.t === t0 + 8 * STEP), `${genre} bar ${bar}: no bass on step 8`);
    });
  }
  assert.ok(pushBars > 0, 'some push bars among the styles');
});
