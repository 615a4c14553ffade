// Song engine foundation and frame: random source, chord symbols, styles and loops, form and bar chords.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const Engine = require('../../web/engine.js');

const H = Engine._testHooks;
const TWO_32 = 2 ** 32;
const SEEDS = { song: 1234, chords: 5678, drums: 1, bass: 2, melody: 3 };
// With these seeds the pop form has pre-choruses.
const PRE_SEEDS = { ...SEEDS, song: 1 };

// A stream that plays back the given draws and counts how many were taken.
function scripted(draws) {
  const r = () => {
    if (r.used >= draws.length) throw new Error('stream ran out after ' + r.used + ' draws');
    return draws[r.used++];
  };
  r.used = 0;
  return r;
}

// Counts the draws of a real stream.
function counted(seed) {
  const inner = H.rng(seed);
  const r = () => { r.used++; return inner(); };
  r.used = 0;
  return r;
}

// Mulberry32 written out step by step with BigInt, as the published algorithm states it.
function referenceMulberry32(seed) {
  const M = 2n ** 32n;
  let state = ((BigInt(Math.trunc(seed)) % M) + M) % M;
  return () => {
    state = (state + 0x6D2B79F5n) % M;
    let t = ((state ^ (state >> 15n)) * (state | 1n)) % M;
    const m = ((t ^ (t >> 7n)) * (t | 61n)) % M;
    t = ((t + m) % M) ^ t;
    return Number(t ^ (t >> 14n)) / TWO_32;
  };
}

test('rng is Mulberry32: first outputs pinned and equal to a step-by-step reference', () => {
  const pinned = [
    [0, [0.26642920868471265, 0.0003297457005828619, 0.2232720274478197]],
    [1, [2693262067, 11749833, 2265367787].map((k) => k / TWO_32)],
    [42, [2581720956, 1925393290, 3661312704].map((k) => k / TWO_32)],
    [4294967295, [3850105811, 813802916, 3073704848].map((k) => k / TWO_32)],
  ];
  for (const [seed, first] of pinned) {
    const r = H.rng(seed);
    assert.deepEqual([r(), r(), r()], first, 'seed ' + seed);
  }
  for (const seed of [0, 1, 7, 2 ** 31 - 1, 2 ** 31, 4294967295, 123456789]) {
    const r = H.rng(seed);
    const ref = referenceMulberry32(seed);
    for (let i = 0; i < 2000; i++) assert.equal(r(), ref(), 'seed ' + seed + ' draw ' + i);
  }
});

test('rng reduces its seed to the low 32 bits; non-numbers give seed 0', () => {
  const firstOf = (seed) => H.rng(seed)();
  assert.equal(firstOf(5 + TWO_32), firstOf(5));
  assert.equal(firstOf(-1), firstOf(TWO_32 - 1));
  assert.equal(firstOf(7.9), firstOf(7));
  assert.equal(firstOf(-7.9), firstOf(-7));
  for (const bad of [NaN, Infinity, undefined, 'x']) assert.equal(firstOf(bad), firstOf(0));
});

test('derived seeds are exact low-32-bit results even past 2^53', () => {
  for (const seed of [0, 1, 2 ** 31 - 1, 4294967295, 3000000000]) {
    for (const [mul, add] of [[7, 3], [5, 1], [3, 9], [11, 5], [13, 7], [17, 3], [31, 977]]) {
      const exact = Number((BigInt(seed) * BigInt(mul) + BigInt(add)) % 2n ** 32n);
      assert.equal(H.mulAdd32(seed, mul, add), exact, `${seed} * ${mul} + ${add}`);
    }
  }
  const F = H.frame({ seeds: { drums: 4294967295, chords: 4294967295, melody: 4294967295 } });
  assert.equal(F.seedFor('perc'), 4294967292); // (2^32 - 1) * 7 + 3 = -4 mod 2^32
  assert.equal(F.seedFor('counter'), 4294967290);
  assert.equal(F.seedFor('arp'), 4294967290);
  assert.equal(F.seedFor('kick'), 4294967295);
});

test('seedFor: own seed first, then the derived rule, then the hash of the kind', () => {
  const F = H.frame({ seeds: { ...SEEDS, arp: 9, drums: null } });
  assert.equal(F.seedFor('arp'), 9);
  assert.equal(F.seedFor('keys'), 5678 * 5 + 1);
  assert.equal(F.seedFor('pad'), 5678 * 3 + 9);
  assert.equal(F.seedFor('counter'), 3 * 13 + 7);
  assert.equal(F.seedFor('chords'), 5678);
  assert.equal(F.seedFor('drums'), H.hashStr('drums'));
  assert.equal(F.seedFor('hats'), H.hashStr('hats'));
  assert.equal(F.seedFor('perc'), H.hashStr('perc'));
});

test('pick never runs past the end; wpick sends an exact running total to the next item', () => {
  const justBelowOne = 1 - 1 / TWO_32;
  assert.equal(H.pick(scripted([justBelowOne]), ['a', 'b', 'c']), 'c');
  const oneItem = scripted([0.9]);
  assert.equal(H.pick(oneItem, ['only']), 'only');
  assert.equal(oneItem.used, 1);
  const quarters = [['a', 25], ['b', 25], ['c', 25], ['d', 25]];
  const cases = [[0, 'a'], [0.25, 'b'], [0.2499999, 'a'], [0.5, 'c'], [justBelowOne, 'd']];
  for (const [u, want] of cases) {
    const r = scripted([u]);
    assert.equal(H.wpick(r, quarters), want, 'u ' + u);
    assert.equal(r.used, 1);
  }
});

test('hashStr is 32-bit FNV-1a over characters', () => {
  assert.equal(H.hashStr('abc'), 0x1A47E90B);
  assert.equal(H.hashStr(''), 2166136261);
  assert.equal(H.hashStr(12), H.hashStr('12'));
  // A character outside the BMP counts once, by its first UTF-16 unit.
  assert.equal(H.hashStr('\u{1F600}'), H.hashStr('\uD83D'));
});

test('parseRoman reads numerals, accidentals, decorations and suffixes', () => {
  const cases = [
    ['I', 0, [0, 4, 7], ''],
    ['i', 0, [0, 3, 7], 'm'],
    ['iiø7', 2, [0, 3, 6, 10], 'm7b5'],
    ['viiø', 11, [0, 3, 6, 10], 'm7b5'],
    ['vii°', 11, [0, 3, 6], 'dim'],
    ['vii°7', 11, [0, 3, 6, 9], 'dim7'],
    ['III+', 4, [0, 4, 8], 'aug'],
    ['i9', 0, [0, 3, 7, 10, 14], 'm9'],
    ['bVImaj7', 8, [0, 4, 7, 11], 'maj7'],
    ['Imaj9', 0, [0, 4, 7, 11, 14], 'maj9'],
    ['V7b9', 7, [0, 4, 7, 10, 13], '7b9'],
    ['Vsus47', 7, [0, 5, 7, 10], 'sus47'],
    ['iisus2', 2, [0, 2, 7], 'sus2'],
    ['IVadd9', 5, [0, 4, 7, 14], 'add9'],
    ['vi6', 9, [0, 3, 7, 9], 'm6'],
    ['VIII', 11, [0, 4, 7], ''],
    ['V13', 7, [0, 4, 7], ''],
    ['#IV', 6, [0, 4, 7], ''],
    ['bI', 11, [0, 4, 7], ''],
    ['bII', 1, [0, 4, 7], ''],
  ];
  for (const [sym, root, tones, quality] of cases) {
    const c = Engine.parseRoman(sym);
    assert.deepEqual({ sym: c.sym, root: c.root, tones: [...c.tones], quality: c.quality },
      { sym, root, tones, quality }, sym);
  }
  assert.equal(Engine.parseRoman('V7'), Engine.parseRoman('V7'), 'parsed chords are cached');
  assert.throws(() => { Engine.parseRoman('I').tones.push(3); }, TypeError, 'cached chords cannot be changed');
});

test('parseRoman refuses bad symbols with "bad chord " and the text', () => {
  for (const bad of ['', 'x', 'bb', '#', 'IIIV\n', 'V\n7', 'Vmaj7\r', ' I']) {
    assert.throws(() => Engine.parseRoman(bad), { message: 'bad chord ' + bad }, JSON.stringify(bad));
  }
  assert.throws(() => Engine.parseRoman(5), { message: 'bad chord 5' });
});

test('chord names, pitch classes, degrees and labels', () => {
  const names = [
    [9, 'i', 'Am'], [9, 'bVImaj7', 'Fmaj7'], [9, 'iiø7', 'Bm7b5'], [9, 'bII', 'Bb'],
    [0, 'bVII', 'Bb'], [9, 'vii°', 'Abdim'], [0, 'V7', 'G7'], [4, 'IV', 'A'], [11, 'ii', 'C#m'],
  ];
  for (const [key, sym, name] of names) assert.equal(Engine.chordName(key, sym), name, key + ' ' + sym);
  assert.deepEqual(H.pcsOf(9, 'i9'), [9, 0, 4, 7, 11]);
  assert.deepEqual(H.pcsOf(0, 'Iadd9'), [0, 4, 7, 2]);
  const degrees = [[0, 'major', 'I'], [6, 'major', 'vii°'], [7, 'major', 'I'], [-1, 'minor', 'bVII'], [2, 'minor', 'bIII'], [1, 'dorian', 'ii°']];
  for (const [d, mode, numeral] of degrees) assert.equal(Engine.degToRoman(d, mode), numeral, d + ' ' + mode);
  assert.equal(Engine.chordLabel(9, 'minor', 5), 'F');
  assert.equal(Engine.chordLabel(0, 'major', 'ii7'), 'Dm7');
});

test('colorize adds the seventh the rule asks for', () => {
  const cases = [
    ['i', 'minor', 'i7'], ['bVI', 'minor', 'bVImaj7'], ['bIII', 'minor', 'bIIImaj7'], ['bVII', 'minor', 'bVII'],
    ['I', 'major', 'Imaj7'], ['IV', 'major', 'IVmaj7'], ['bVII', 'major', 'bVIImaj7'], ['vi', 'major', 'vi7'],
    ['V', 'minor', 'V7'], ['ii°', 'minor', 'ii°'], ['V7', 'major', 'V7'], ['Vsus4', 'major', 'Vsus4'], ['III+', 'major', 'III+'],
  ];
  for (const [sym, mode, want] of cases) assert.equal(H.colorize(sym, mode), want, sym + ' ' + mode);
});

test('pickLoop draws from the style palette, or from the general one coloured by the style', () => {
  // u = 0 takes the first loop of whichever palette is used.
  const firstLoop = [
    ['trap', 'minor', 'i bVI bIII bVII'], ['trap', 'major', 'I V vi IV'],
    ['hiphop', 'minor', 'i7 i7 iv7 iv7'], ['hiphop', 'major', 'Imaj7 V7 vi7 IVmaj7'],
    ['rnb', 'major', 'IVmaj7 iii7 ii7 Imaj7'], ['rnb', 'minor', 'i7 iv7 bVIImaj7 bIIImaj7'],
    ['pop', 'major', 'I V vi IV'], ['pop', 'minor', 'i bVI bIII bVII'],
    ['house', 'minor', 'i7 bVImaj7 bIIImaj7 bVII'], ['house', 'major', 'Imaj7 V7 vi7 IVmaj7'],
    ['lofi', 'major', 'ii7 V7 Imaj7 vi7'], ['lofi', 'minor', 'bVImaj7 i7 V7 i7'],
    ['rock', 'major', 'I IV I V'], ['rock', 'minor', 'i bVI bIII bVII'],
    ['country', 'major', 'I IV I V'], ['country', 'minor', 'i bVI bIII bVII'],
    ['reggaeton', 'minor', 'i bVI bIII bVII'], ['reggaeton', 'major', 'I V vi IV'],
    ['afrobeats', 'major', 'IVmaj7 V iii7 vi7'], ['afrobeats', 'minor', 'i7 iv7 bVII7 bIIImaj7'],
    ['constructor', 'minor', 'i bVI bIII bVII'],
  ];
  for (const [genre, mode, want] of firstLoop) {
    const r = scripted([0]);
    const sev = (Object.hasOwn(Engine.GENRES, genre) ? Engine.GENRES[genre] : Engine.GENRES.trap).sev;
    assert.equal(H.pickLoop(r, genre, mode, sev).join(' '), want, genre + ' ' + mode);
    assert.equal(r.used, 1);
  }
  // Pinned picks for a seeded stream, one per style in its own mode.
  const pinned = {
    trap: 'i i bVI bVI', hiphop: 'i7 i7 iv7 iv7', rnb: 'bVImaj7 v7 i7 i7', pop: 'I V vi IV', house: 'i7 i7 iv7 iv7',
    lofi: 'IVmaj7 iii7 ii7 Imaj7', rock: 'I bVII IV I', country: 'I IV V I', reggaeton: 'i bVI bIII bVII', afrobeats: 'Imaj7 vi7 ii7 V',
  };
  for (const genre of Object.keys(Engine.GENRES)) {
    const g = Engine.GENRES[genre];
    assert.equal(H.pickLoop(H.rng(99), genre, g.mode, g.sev).join(' '), pinned[genre], genre);
  }
});

test('pickLoop redraws ten times to avoid a loop, then returns the eleventh draw uncoloured', () => {
  const same = scripted(new Array(11).fill(0));
  assert.deepEqual(H.pickLoop(same, 'hiphop', 'major', true, ['Imaj7', 'V7', 'vi7', 'IVmaj7']), ['I', 'V', 'vi', 'IV']);
  assert.equal(same.used, 11);
  const second = scripted([0, 0.5]);
  assert.deepEqual(H.pickLoop(second, 'pop', 'major', false, ['I', 'V', 'vi', 'IV']), ['I', 'vi', 'IV', 'V']);
  assert.equal(second.used, 2);
});

test('the surprise order is an insertion sort of bars 1.. with one draw per comparison', () => {
  const cases = [
    // [chords, draws, order, draws used]
    [1, [], [], 0],
    [2, [], [1], 0],
    [4, [0.1, 0.1], [1, 2, 3], 2],
    [4, [0.5, 0.5], [1, 2, 3], 2], // exactly 0.5 is equal: present order kept
    [4, [0.7, 0.5], [2, 1, 3], 2], // 2 moves in front of 1; then 3 stays behind 1
    [4, [0.9, 0.9, 0.9], [3, 2, 1], 3],
    [4, [0.2, 0.9, 0.3], [1, 3, 2], 3],
    [5, [0.9, 0.2, 0.9, 0.9, 0.9], [4, 2, 1, 3], 5],
  ];
  for (const [count, draws, order, used] of cases) {
    const r = scripted(draws);
    assert.deepEqual(H.surpriseOrder(r, count), order, JSON.stringify(draws));
    assert.equal(r.used, used, 'draws for ' + JSON.stringify(draws));
  }
  // A seeded stream: order and draw count pinned, since every later draw of the stream depends on them.
  const r = counted(7);
  assert.deepEqual(H.surpriseOrder(r, 8), [4, 1, 2, 3, 5, 6, 7]);
  assert.equal(r.used, 8);
});

test('surprise: budget, first bar kept, options and their draws', () => {
  const prog = ['i', 'bVI', 'bIII', 'bVII'];
  const quiet = counted(3);
  assert.deepEqual(H.surprise(quiet, prog, 'minor', 0.29, 'i'), prog);
  const shuffleOnly = counted(3);
  H.surpriseOrder(shuffleOnly, 4);
  assert.equal(quiet.used, shuffleOnly.used, 'a zero budget still shuffles');

  // Minor, v before i: options V or V7, drawn while listing, then the swap draw.
  const r = scripted([0.9, 0]);
  assert.deepEqual(H.surprise(r, ['i', 'v'], 'minor', 0.5, 'i'), ['i', 'V7']);
  assert.equal(r.used, 2, 'no shuffle draw for two chords; one option draw, one swap draw');

  assert.deepEqual(H.surprise(scripted([]), ['I'], 'major', 1, 'I'), ['I'], 'one chord: no draw');

  // Major, IV before V: options II7 (dominant of V) then iv (minor four).
  const cases = [
    [['I', 'IV', 'V'], [0.1, 0.99], ['I', 'iv', 'V'], 2],
    [['I', 'IV', 'V'], [0.1, 0.1], ['I', 'II7', 'V'], 2],
    [['I', 'IVmaj7', 'V'], [0.1, 0.99], ['I', 'II7', 'V'], 2], // no minor four on IVmaj7
    [['I', 'I', 'vi7'], [0.1, 0], ['I', 'III7', 'vi7'], 2], // digits ignored on the following vi
    [['I', 'ii', 'I'], [0.9, 0], ['I', 'ii', 'I7'], 2], // the last bar looks ahead to nextFirst (IV)
    [['I', 'vi', 'I'], [0.1, 0.99, 0], ['I', 'bVII', 'I'], 3], // vi before I: bVI or bVII drawn while listing
  ];
  for (const [prog, draws, want, used] of cases) {
    const rr = scripted(draws);
    assert.deepEqual(H.surprise(rr, prog, 'major', 0.5, 'IV'), want, prog.join(' '));
    assert.equal(rr.used, used, 'draws for ' + prog.join(' '));
  }
});

test('surprise swaps at most two chords and never touches bar 0', () => {
  for (let seed = 0; seed < 200; seed++) {
    const prog = ['IV', 'V', 'IV', 'V', 'I', 'IV', 'vi', 'V'];
    const out = H.surprise(H.rng(seed), prog, 'major', 1, 'I');
    assert.equal(out[0], 'IV');
    assert.ok(out.filter((s, i) => s !== prog[i]).length <= 2);
  }
});

test('pushInto picks a pair by the target root, or draws nothing', () => {
  const none = scripted([]);
  assert.equal(H.pushInto(none, 'major', 'iii'), null);
  assert.equal(H.pushInto(none, 'minor', 'v'), null);
  const cases = [
    ['major', 'I', 0, ['IV', 'V']], ['major', 'Imaj7', 0.99, ['bVI', 'bVII']], ['major', 'vi', 0.6, ['ii', 'V']],
    ['major', 'IV', 0, ['I', 'I7']], ['major', 'V', 0.5, ['vi', 'ii']], ['major', 'ii', 0.9, ['IV', 'VI7']],
    ['minor', 'i', 0.5, ['iv', 'V']], ['minor', 'bVI', 0, ['bVII', 'bIII']], ['minor', 'iv', 0.99, ['bVII', 'i']],
    ['minor', 'bVII', 0, ['iv', 'bVI']], ['minor', 'bIII', 0.7, ['bVI', 'bVII']], ['dorian', 'i', 0, ['bVI', 'bVII']],
  ];
  for (const [mode, target, u, pair] of cases) {
    const r = scripted([u]);
    assert.deepEqual(H.pushInto(r, mode, target), pair, mode + ' ' + target);
    assert.equal(r.used, 1);
  }
});

test('tables: ten styles in screen order, named loops, roles', () => {
  assert.deepEqual(Object.keys(Engine.GENRES),
    ['trap', 'hiphop', 'rnb', 'pop', 'house', 'lofi', 'rock', 'country', 'reggaeton', 'afrobeats']);
  assert.deepEqual(Object.keys(Engine.GENRES).filter((k) => Engine.GENRES[k].loose), ['lofi']);
  assert.deepEqual(Object.keys(Engine.ROLES),
    ['drums', 'kick', 'snare', 'hats', 'perc', 'bass', 'chords', 'keys', 'pad', 'melody', 'counter', 'arp']);
  for (const mode of ['major', 'minor']) {
    assert.equal(Engine.PROG_CHOICES[mode].length, 9);
    for (const c of Engine.PROG_CHOICES[mode]) c.r.forEach((s) => Engine.parseRoman(s));
  }
  assert.equal(Engine.PROG_CHOICES.major[5].label, 'Rock (\u266DVII)');
  assert.equal(Engine.PROG_CHOICES.major[6].label, 'Smooth (ii\u2013V\u2013I)');
  assert.ok(Object.isFrozen(Engine.GENRES.trap.range), 'shared tables are frozen');
});

// Forms: stream draws forced where the family draws.
function formOf(genre, structure, formBpm, draws) {
  const r = scripted(draws || []);
  const f = H.buildForm(r, Engine.GENRES[genre], structure, formBpm, genre === 'trap' ? 0.1 : 0);
  return { text: f.map((s) => s.join(' ')).join(', '), bars: f.reduce((n, s) => n + s[1], 0), used: r.used };
}

test('short forms per family', () => {
  const cases = [
    ['trap', [0.39], 'intro 4, chorus 8, verse 16, chorus 8, outro 4', 40, 1],
    ['trap', [0.4], 'intro 4, verse 8, chorus 8, verse 8, chorus 8, outro 4', 40, 1],
    ['hiphop', [0.3], 'intro 4, verse 8, chorus 8, verse 8, chorus 8, outro 4', 40, 1],
    ['lofi', [], 'intro 4, verse 8, chorus 8, verse 8, chorus 8, outro 4', 40, 0],
    ['rock', [], 'intro 4, verse 8, chorus 8, verse 8, chorus 8, outro 4', 40, 0],
    ['pop', [0.35], 'intro 4, verse 8, chorus 8, verse 8, chorus 8, outro 4', 40, 1],
    ['house', [], 'intro 16, verse 16, build 8, drop 16, build 8, drop 16, outro 8', 88, 0],
    ['afrobeats', [], 'intro 4, chorus 8, verse 16, chorus 8, outro 4', 40, 0],
    ['pop', [0], 'intro 4, verse 8, pre 4, chorus 8, verse 8, pre 4, chorus 8, outro 4', 48, 1],
    ['pop', [0.6], 'chorus 8, verse 8, pre 4, chorus 8, outro 4', 32, 1],
    ['pop', [0.8], 'intro 4, verse 8, pre 4, chorus 8, post 4, verse 8, pre 4, chorus 8, outro 4', 52, 1],
  ];
  for (const [genre, draws, text, bars, used] of cases) {
    for (const bpm of [20, 140, 400]) {
      assert.deepEqual(formOf(genre, 'short', bpm, draws), { text, bars, used }, genre + ' ' + draws + ' at ' + bpm);
    }
  }
  assert.deepEqual(formOf('trap', 'loop', 140, []), { text: 'chorus 8', bars: 8, used: 0 });
});

test('full forms grow or shrink toward 160..225 seconds at the form tempo', () => {
  const cases = [
    // trap, hook first, 64 bars grows by four choruses after the last one
    ['trap', 140, [0.2], 'intro 4, chorus 8, verse 16, chorus 8, verse 16, chorus 8, chorus 8, chorus 8, chorus 8, chorus 8, outro 4', 96],
    ['pop', 118, [0], 'intro 4, verse 16, pre 4, chorus 8, verse 16, pre 4, chorus 8, bridge 8, chorus 8, outro 4', 80],
    ['lofi', 60, [], 'intro 4, verse 16, chorus 8, verse 16, chorus 8, outro 4', 56],
    ['house', 60, [], 'intro 16, verse 8, build 8, drop 16, build 8, drop 16, outro 8', 80],
    ['rock', 400, [], 'intro 4, verse 16, chorus 8, verse 16, chorus 8, bridge 8, chorus 8, chorus 8, chorus 8, chorus 8, chorus 8, chorus 8, chorus 8, outro 4', 120],
    ['house', 124, [], 'intro 16, verse 16, build 8, drop 16, breakdown 8, build 8, drop 16, outro 8', 96],
    ['rnb', 72, [0.4], 'intro 4, verse 16, chorus 8, verse 8, chorus 8, bridge 8, chorus 8, outro 4', 64],
    ['house', 150, [], 'intro 16, verse 16, build 8, drop 16, breakdown 8, build 8, drop 16, drop 8, outro 8', 104],
  ];
  for (const [genre, bpm, draws, text, bars] of cases) {
    const f = formOf(genre, 'full', bpm, draws);
    assert.equal(f.text, text, genre + ' at ' + bpm);
    assert.equal(f.bars, bars, genre + ' at ' + bpm);
  }
});

test('frame: each style\'s loops and form for fixed seeds', () => {
  const pinned = {
    trap: ['i i iv iv', 'i bVII bVI V', 'intro 4, verse 8, chorus 8, verse 8, chorus 8, outro 4'],
    hiphop: ['i7 bVImaj7 bVII i7', 'bVImaj7 bVII7 i7 i7', 'intro 4, verse 8, chorus 8, verse 8, chorus 8, outro 4'],
    rnb: ['i9 bVImaj7 iiø7 V7b9', 'iv9 bVII9 bIIImaj7 bVImaj7', 'intro 4, verse 8, chorus 8, verse 8, chorus 8, outro 4'],
    pop: ['I vi IV V', 'I V IV V', 'intro 4, verse 8, chorus 8, verse 8, chorus 8, outro 4'],
    house: ['i9 i9 bVImaj7 bVImaj7', 'i7 bIIImaj7 bVII iv7', 'intro 16, verse 16, build 8, drop 16, build 8, drop 16, outro 8'],
    lofi: ['Imaj7 vi7 ii7 V7', 'IVmaj7 V7 iii7 vi7', 'intro 4, verse 8, chorus 8, verse 8, chorus 8, outro 4'],
    rock: ['I V vi IV', 'I IV bVII IV', 'intro 4, verse 8, chorus 8, verse 8, chorus 8, outro 4'],
    country: ['I V vi IV', 'I vi IV V', 'intro 4, verse 8, chorus 8, verse 8, chorus 8, outro 4'],
    reggaeton: ['i bVII bVI bVII', 'i iv bVII bIII', 'intro 4, verse 8, chorus 8, verse 8, chorus 8, outro 4'],
    afrobeats: ['Imaj7 vi7 ii7 V', 'Imaj7 Imaj7 IVmaj7 IVmaj7', 'intro 4, chorus 8, verse 16, chorus 8, outro 4'],
  };
  for (const genre of Object.keys(pinned)) {
    const F = H.frame({ genre, seeds: SEEDS });
    const form = F.sections.map((s) => s.type + ' ' + s.bars).join(', ');
    assert.deepEqual([F.verseLoop.join(' '), F.chorusLoop.join(' '), form], pinned[genre], genre);
    assert.equal(F.barChords.length, F.totalBars, genre);
  }
});

test('frame: options, defaults and clamps', () => {
  const F = H.frame({});
  assert.equal(F.g, Engine.GENRES.trap);
  assert.deepEqual([F.mode, F.key, F.bpm, F.adv, F.structure, F.swing], ['minor', 9, 140, 0.5, 'short', 50]);
  assert.deepEqual(F.requests.map((r) => [r.id, r.role]), [['drums', 'drums'], ['bass', 'bass'], ['chords', 'chords'], ['melody', 'melody']]);
  assert.deepEqual([F.vel(100), F.vel(0), F.vel(200), F.vel(4.5)], [97, 1, 127, 2]);
  assert.equal(H.frame({ vibe: 'hype' }).vel(100), 108);
  assert.equal(H.frame({ vibe: 'chill' }).vel(100), 90);

  const swing = (opts) => H.frame({ genre: 'hiphop', ...opts }).swing;
  assert.deepEqual(
    [swing({ swing: 49 }), swing({ swing: '' }), swing({ swing: null }), swing({ swing: 75.4 }), swing({ swing: 61.5 }), swing({ feel: 'tight' }), swing({})],
    [50, 58, 58, 75, 62, 54, 58]);
  const sw = (percent) => H.frame({ swing: percent }).sw;
  assert.deepEqual([50, 54, 58, 60, 62, 75].map((p) => sw(p)(1)), [0, 10, 19, 24, 29, 60]);
  assert.equal(sw(75)(2), 0);

  assert.deepEqual([H.frame({ adventure: 2 }).adv, H.frame({ adventure: -1 }).adv, H.frame({ adventure: null }).adv], [1, 0, 0.5]);
  assert.equal(H.frame({ genre: 'rnb', bpm: 95 }).half, true);
  assert.equal(H.frame({ genre: 'rnb', bpm: 94.9 }).half, false);
  assert.equal(H.frame({ genre: 'trap', bpm: 0 }).bpm, 140);

  const req = H.frame({ tracks: ['bass', 'drums', 'nope', { role: 'pad' }, { id: 'x', role: 'arp' }, { role: 'toString' }] }).requests;
  assert.deepEqual(req.map((r) => [r.id, r.role]), [['bass', 'bass'], ['drums-1', 'drums'], ['pad-3', 'pad'], ['x', 'arp']]);
  const split = H.frame({ tracks: ['kick', 'bass'] });
  assert.equal(split.splitDrums, true);
  assert.equal(H.frame({ tracks: ['drums', 'perc'] }).splitDrums, false);
});

test('frame: track entries that are neither a kind name nor an object are dropped, and still count', () => {
  const req = H.frame({ tracks: [null, 'bass', 0, undefined, false, { role: 'pad' }] }).requests;
  assert.deepEqual(req.map((r) => [r.id, r.role]), [['bass-1', 'bass'], ['pad-5', 'pad']]);
});

test('frame: outside names are looked up as own entries only', () => {
  const F = H.frame({ genre: 'constructor', vibe: '__proto__' });
  assert.equal(F.g, Engine.GENRES.trap);
  assert.equal(F.vibe.vel, -3);
  assert.equal(F.genre, 'constructor');
  assert.throws(() => H.frame({ mode: 'constructor' }), /bad mode/);
  assert.throws(() => H.frame({ progVerse: [] }), /bad progression/);
  assert.throws(() => H.frame({ progVerse: ['I', 'Q'] }), { message: 'bad chord Q' });
  const seeds = JSON.parse('{"__proto__": 5, "song": 1}');
  assert.equal(H.frame({ seeds }).seedFor('song'), 1);
});

test('frame: the loop structure is one calm 8-bar chorus on the verse loop', () => {
  for (const genre of Object.keys(Engine.GENRES)) {
    const F = H.frame({ genre, structure: 'loop', adventure: 1, seeds: SEEDS });
    assert.deepEqual(F.sections, [{ type: 'chorus', start: 0, bars: 8, n: 1 }]);
    assert.equal(F.chorusLoop, F.verseLoop);
    const bars = F.barChords.map((list) => list.map((c) => c.sym).join('/'));
    assert.deepEqual(bars, [0, 1, 2, 3, 4, 5, 6, 7].map((b) => F.verseLoop[b % 4]), genre);
    // rC drew the verse loop, then the pre-chorus and bridge loops; no chorus loop.
    const rC = H.rng(SEEDS.chords);
    const g = Engine.GENRES[genre];
    const verse = H.pickLoop(rC, genre, g.mode, g.sev);
    assert.deepEqual(verse, F.verseLoop);
    H.wpick(rC, [[0, 1]]);
    H.wpick(rC, [[0, 1]]);
    const sameAfter = H.rng(SEEDS.chords);
    H.pickLoop(sameAfter, genre, g.mode, g.sev);
    sameAfter(); sameAfter();
    assert.equal(rC(), sameAfter());
  }
});

test('frame: pushes end pre-choruses; hand-picked loops get no surprise chords', () => {
  const F = H.frame({ genre: 'pop', structure: 'full', seeds: PRE_SEEDS, adventure: 1 });
  assert.ok(F.sections.some((s) => s.type === 'pre'));
  for (const s of F.sections) {
    const last = F.barChords[s.start + s.bars - 1];
    if (s.type === 'pre') {
      assert.equal(last.length, 2, 'pre at bar ' + s.start);
      assert.deepEqual(last.map((c) => [c.at, c.len]), [[0, 8], [8, 8]]);
      assert.equal(F.chordAt(s.start + s.bars - 1, 7), last[0].sym);
      assert.equal(F.chordAt(s.start + s.bars - 1, 8), last[1].sym);
    }
    if (s.type === 'intro' || s.type === 'outro') assert.ok(F.barChords.slice(s.start, s.start + s.bars).every((l) => l.length === 1));
  }

  const chorus = ['vi', 'IV', 'I', 'V'];
  const hand = H.frame({ genre: 'pop', structure: 'full', seeds: SEEDS, adventure: 1, progChorus: chorus, progVerse: [0, 3, 4, 4] });
  assert.deepEqual(hand.verseLoop, ['I', 'IV', 'V', 'V']);
  for (const s of hand.sections) {
    const syms = hand.barChords.slice(s.start, s.start + s.bars).map((l) => l[0].sym);
    if (s.type === 'chorus') assert.deepEqual(syms, syms.map((_, b) => chorus[b % 4]), 'chorus at bar ' + s.start);
  }
  const pre = H.frame({ genre: 'pop', seeds: PRE_SEEDS, progChorus: ['iii', 'IV', 'I', 'V'], structure: 'full' });
  for (const s of pre.sections) if (s.type === 'pre') assert.equal(pre.barChords[s.start + s.bars - 1].length, 1, 'no push into iii');
});

test('frame: post and drop sections still get surprise chords when the chorus is hand-picked', () => {
  let changed = 0;
  for (let seed = 0; seed < 40; seed++) {
    const F = H.frame({ genre: 'house', structure: 'short', adventure: 1, progChorus: ['i', 'bVII', 'bVI', 'v'], seeds: { ...SEEDS, chords: seed } });
    for (const s of F.sections) {
      if (s.type !== 'drop') continue;
      F.barChords.slice(s.start, s.start + s.bars).forEach((l, b) => { if (l[0].sym !== F.chorusLoop[b % 4]) changed++; });
    }
  }
  assert.ok(changed > 0);
});

test('frame: chords picked by hand replace a bar chord and keep its place', () => {
  const base = H.frame({ genre: 'pop', structure: 'full', seeds: PRE_SEEDS });
  const preEnd = base.sections.find((s) => s.type === 'pre');
  const pushed = preEnd.start + preEnd.bars - 1;
  const overrides = { 0: 'bVII', [pushed + '.1']: 'V7', '2.1': 'IV', 3: 'Q', '4.0': 7, '5.0': 'vi', '9999': 'I', '1.10': 'I', ' 1': 'I' };
  const F = H.frame({ genre: 'pop', structure: 'full', seeds: PRE_SEEDS, chordOverrides: overrides });
  assert.deepEqual(F.barChords[0], [{ sym: 'bVII', at: 0, len: 16 }]);
  assert.deepEqual(F.barChords[pushed], [base.barChords[pushed][0], { sym: 'V7', at: 8, len: 8 }]);
  assert.deepEqual(F.barChords[2], base.barChords[2], 'slot 1 of a one-chord bar is skipped');
  assert.deepEqual(F.barChords[3], base.barChords[3], 'a symbol that does not parse is skipped');
  assert.deepEqual(F.barChords[4], base.barChords[4], 'a value that is not text is skipped');
  assert.equal(F.barChords[5][0].sym, 'vi');
  assert.deepEqual(F.barChords[1], base.barChords[1]);
});

test('frame: which parts play where', () => {
  const F = H.frame({ genre: 'pop', structure: 'full', seeds: SEEDS });
  const sec = (type, n) => ({ type, n, start: 0, bars: 8 });
  const cases = [
    [sec('intro', 1), 'drums', 'part'], [sec('breakdown', 1), 'drums', 0], [sec('verse', 1), 'pad', 0],
    [sec('verse', 2), 'pad', 1], [sec('verse', 2), 'perc', 1], [sec('verse', 2), 'keys', 1], [sec('verse', 1), 'arp', 0],
    [sec('chorus', 1), 'counter', 0], [sec('chorus', 2), 'counter', 1], [sec('post', 1), 'counter', 1],
    [sec('odd', 1), 'melody', 1], [sec('odd', 1), 'pad', 0], [sec('outro', 1), 'bass', 1], [sec('build', 1), 'bass', 0],
  ];
  for (const [s, kind, want] of cases) assert.equal(F.on(s, kind), want, s.type + s.n + ' ' + kind);
  const L = H.frame({ structure: 'loop' });
  assert.equal(L.on(sec('chorus', 1), 'counter'), 1);
  assert.equal(L.on(sec('intro', 1), 'melody'), 1);
  assert.equal(L.on(sec('intro', 1), 'drums'), 'part');
});

test('frame: the same seeds give the same frame, other seeds another', () => {
  const snapshot = (opts) => {
    const F = H.frame(opts);
    return JSON.stringify([F.title, F.verseLoop, F.chorusLoop, F.preLoop, F.bridgeLoop, F.sections, F.barChords]);
  };
  for (const genre of Object.keys(Engine.GENRES)) {
    for (const structure of ['loop', 'short', 'full']) {
      const opts = { genre, structure, adventure: 0.9, seeds: SEEDS };
      assert.equal(snapshot(opts), snapshot(opts));
    }
    const a = snapshot({ genre, structure: 'full', adventure: 0.9, seeds: SEEDS });
    const b = snapshot({ genre, structure: 'full', adventure: 0.9, seeds: { ...SEEDS, song: 99, chords: 77 } });
    assert.notEqual(a, b, genre);
  }
  // The title comes from the title seed when there is one.
  assert.equal(H.frame({ seeds: { song: 5 } }).title, H.frame({ seeds: { song: 6, title: 5 } }).title);
});
