// Finishing the song (gate, strum, humanize, clamp, sort, assembly) and the variety helpers.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const Engine = require('../../web/engine.js');

const H = Engine._testHooks;
const SEEDS = { song: 1234, chords: 5678, drums: 1, bass: 2, melody: 3 };
const STYLES = Object.keys(Engine.GENRES);
const ALL_KINDS = Object.keys(Engine.ROLES);
const PRODUCER = ['kick', 'snare', 'hats', 'perc', 'bass', 'chords', 'pad', 'melody', 'counter', 'arp'];
const BAND = ['drums', 'bass', 'chords', 'keys', 'melody', 'counter'];
const tracksOf = (kinds) => kinds.map((role, i) => ({ id: role + '-' + i, role }));

// A frame with hand-made notes in place of the stages, finished as generate finishes a song.
function finishWith(opts, notesByKind) {
  const F = H.frame({ seeds: SEEDS, structure: 'loop', ...opts });
  for (const kind of Object.keys(notesByKind)) {
    for (const [t, d, n, v] of notesByKind[kind]) F.add(kind, { t, d, n, v });
  }
  return { F, song: H.finish(F) };
}
const rows = (notes) => notes.map((nt) => [nt.t, nt.d, nt.n, nt.v]);

test('every style and length generates, re-generates identically and stays inside the song', () => {
  for (const genre of STYLES) {
    for (const structure of ['loop', 'short', 'full']) {
      const opts = { genre, structure, seeds: SEEDS, key: 4, tracks: tracksOf(ALL_KINDS), adventure: 0.8 };
      const song = Engine.generate(opts);
      assert.equal(JSON.stringify(Engine.generate(opts)), JSON.stringify(song), genre + ' ' + structure);
      const end = song.bars * Engine.BAR;
      assert.equal(song.sections.reduce((n, s) => n + s.bars, 0), song.bars);
      assert.equal(song.barSyms.length, song.bars);
      let count = 0;
      for (const part of song.parts) {
        for (const nt of part.notes) {
          count++;
          const where = `${genre} ${structure} ${part.id} ${JSON.stringify(nt)}`;
          assert.ok(Number.isInteger(nt.t) && nt.t >= 0 && nt.t < end, where);
          assert.ok(Number.isInteger(nt.d) && nt.d >= 10, where);
          assert.ok(Number.isInteger(nt.n) && nt.n >= 0 && nt.n <= 127, where);
          assert.ok(Number.isInteger(nt.v) && nt.v >= 1 && nt.v <= 127, where);
        }
        for (let i = 1; i < part.notes.length; i++) {
          const a = part.notes[i - 1];
          const b = part.notes[i];
          assert.ok(a.t < b.t || (a.t === b.t && a.n <= b.n), 'sorted ' + part.id);
        }
      }
      assert.ok(count > 0, genre + ' ' + structure + ' has notes');
    }
  }
});

test('different seeds give different songs', () => {
  for (const genre of STYLES) {
    const a = Engine.generate({ genre, seeds: SEEDS });
    const b = Engine.generate({ genre, seeds: { song: 8, chords: 9, drums: 10, bass: 11, melody: 12 } });
    assert.notEqual(JSON.stringify(a.parts), JSON.stringify(b.parts), genre);
    assert.notDeepEqual(a.sig, b.sig, genre);
  }
});

test('keeping a part keeps its notes while the other parts change', () => {
  let seedCounter = 100;
  const newSeed = () => (seedCounter = (seedCounter * 7919 + 13) % 2147483647);
  for (const genre of STYLES) {
    for (const kinds of [PRODUCER, BAND]) {
      for (const kind of kinds) {
        const base = { genre, structure: 'short', key: 2, tracks: tracksOf(kinds) };
        const before = Engine.generate({ ...base, seeds: SEEDS });
        const keep = Engine.keptSeedGroups([kind], genre);
        const seeds = Engine.rerollSeeds(SEEDS, keep, newSeed);
        const after = Engine.generate({ ...base, seeds });
        const notesOf = (song, k) => JSON.stringify(song.parts.filter((p) => p.role === k).map((p) => p.notes));
        assert.equal(notesOf(after, kind), notesOf(before, kind), `${genre}: kept ${kind}`);
        const changed = kinds.filter((k) => notesOf(after, k) !== notesOf(before, k));
        assert.ok(changed.length > 0, `${genre}: keeping ${kind} changed nothing else`);
      }
    }
  }
});

test('generate leaves its options as they were', () => {
  const opts = {
    genre: 'rnb', structure: 'full', seeds: { ...SEEDS, arp: 5 }, tracks: ['chords', { role: 'melody' }], progVerse: [0, 3, 4, 4],
    progChorus: ['i', 'iv', 'v', 'i'], chordOverrides: { '2.0': 'V7' }, octave: { chords: 1 }, gate: 0.5, strum: 20, humanize: 1.5,
  };
  const before = JSON.stringify(opts);
  Engine.generate(opts);
  assert.equal(JSON.stringify(opts), before);
});

test('new perc, keys or pad seeds change no note', () => {
  const opts = { genre: 'pop', structure: 'short', tracks: tracksOf(ALL_KINDS) };
  const a = Engine.generate({ ...opts, seeds: SEEDS });
  const b = Engine.generate({ ...opts, seeds: { ...SEEDS, perc: 77, keys: 88, pad: 99 } });
  assert.equal(JSON.stringify(b.parts), JSON.stringify(a.parts));
});

test('song object: fields, texts, signature, tracks and layers', () => {
  const song = Engine.generate({ genre: 'nope', seeds: SEEDS, structure: 'loop', key: 9, tracks: ['chords', 'chords', 'drums'] });
  assert.deepEqual(Object.keys(song), ['title', 'genre', 'genreName', 'key', 'keyName', 'mode', 'bpm', 'halfTime', 'swing',
    'bars', 'sections', 'parts', 'tracks', 'progText', 'barChords', 'barSyms', 'form', 'recs', 'sig', 'suggestBpm']);
  assert.equal(song.genre, 'nope');
  assert.equal(song.genreName, 'Trap');
  assert.equal(song.keyName, 'A minor');
  assert.deepEqual(song.recs, Engine.RECS.trap);
  assert.equal(song.form, 'chorus 8');
  assert.deepEqual(Object.keys(song.progText), ['verse', 'chorus', 'pre', 'bridge']);
  assert.equal(song.progText.pre.romans.length, 4);
  assert.deepEqual(song.progText.verse.names, song.progText.verse.romans.map((s) => Engine.chordName(9, s)));
  assert.deepEqual(song.barChords, song.barSyms.map((l) => l.map((c) => Engine.chordName(9, c.sym)).join(' / ')));
  assert.deepEqual(song.sig.map((t) => t.slice(0, t.indexOf(':'))),
    ['key', 'title', 'loopV', 'loopC', 'kickV', 'kickC', 'hat', 'bass', 'comp', 'melV', 'melC']);
  assert.equal(song.sig[0], 'key:9');
  assert.equal(song.sig[1], 'title:' + song.title);
  assert.match(song.sig[4], /^kickV:trap[x.o]{16}$/);
  assert.match(song.sig[7], /^bass:808(kick|long|bounce)$/);
  assert.match(song.sig[8], /^comp:pad[0-3]$/);
  assert.deepEqual(song.parts.map((p) => [p.id, p.role, p.ch, p.octave]), [['chords', 'chords', 0, 0], ['chords-1', 'chords', 1, 0], ['drums-2', 'drums', 9, 0]]);
  assert.deepEqual(song.parts[0].notes, song.parts[1].notes, 'layers hold equal notes');
  assert.notEqual(song.parts[0].notes, song.parts[1].notes, 'each layer its own copy');
  for (const p of song.parts) assert.equal(song.tracks[p.id], p.notes);
  assert.equal(song.suggestBpm, Engine.suggestBpm('nope', SEEDS.song));
  assert.ok(Engine.ADJ.includes(song.title.split(' ')[0]) && Engine.NOUN.includes(song.title.split(' ')[1]));
});

test('engine channels skip 9 and wrap after 15; drum kinds sit on 9', () => {
  const kinds = ['drums', ...new Array(17).fill('bass'), 'kick'];
  const { song } = finishWith({ tracks: kinds }, {});
  assert.deepEqual(song.parts.map((p) => p.ch), [9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 0, 1, 9]);
});

test('default feel: humanize only, drawn note by note from the kind\'s own stream', () => {
  const input = { drums: [[0, 108, 36, 100], [240, 108, 38, 100], [480, 108, 42, 90]], bass: [[0, 228, 40, 100], [960, 228, 43, 90]] };
  const { song } = finishWith({ tracks: ['drums', 'bass'] }, input);
  const expect = (kind, drum) => {
    const r = H.rng((SEEDS.song ^ 0x5bd1e995 ^ H.hashStr(kind)) >>> 0);
    const jitter = (a) => Math.round((r() + r() + r() - 1.5) * a);
    return input[kind].map(([t, d, n, v]) => {
      const v2 = Math.max(1, Math.min(127, v + jitter(drum ? 12 : 9)));
      const t2 = drum && n === 36 ? t : Math.max(0, t + jitter(3));
      return [t2, d, n, v2];
    }).sort((a, b) => a[0] - b[0] || a[2] - b[2]);
  };
  assert.deepEqual(rows(song.parts[0].notes), expect('drums', true));
  assert.deepEqual(rows(song.parts[1].notes), expect('bass', false));
  assert.equal(song.parts[0].notes[0].t, 0, 'kicks keep their start');
  const quiet = finishWith({ tracks: ['bass'], humanize: 0 }, input).song;
  assert.deepEqual(rows(quiet.parts[0].notes), input.bass, 'humanize 0 leaves the notes alone');
  const tight = finishWith({ tracks: ['bass'], feel: 'tight' }, input).song;
  assert.deepEqual(rows(tight.parts[0].notes), input.bass, 'the tight feel defaults to no humanize');
});

test('gate scales tonal lengths within the song and never below 10 ticks; drums keep theirs', () => {
  const end = 8 * Engine.BAR;
  const input = { chords: [[0, 1000, 60, 80], [end - 100, 90, 64, 80], [480, 20, 67, 80]], drums: [[0, 108, 42, 80]] };
  const long = finishWith({ tracks: ['chords', 'drums'], gate: 2, humanize: 0 }, input).song;
  assert.deepEqual(rows(long.parts[0].notes), [[0, 2000, 60, 80], [480, 40, 67, 80], [end - 100, 100, 64, 80]]);
  assert.deepEqual(rows(long.parts[1].notes), [[0, 108, 42, 80]]);
  const short = finishWith({ tracks: ['chords'], gate: 0.1, humanize: 0 }, input).song;
  assert.deepEqual(rows(short.parts[0].notes).map((r) => r[1]), [250, 10, 23]);
  const blank = finishWith({ tracks: ['chords'], gate: '', humanize: 0 }, input).song;
  assert.deepEqual(rows(blank.parts[0].notes).map((r) => r[1]), [1000, 20, 90]);
});

test('strum rolls chords and keys upward by string, leaving other parts and single notes', () => {
  const input = {
    chords: [[0, 900, 67, 80], [0, 900, 60, 80], [0, 900, 64, 80], [960, 100, 62, 80], [1920, 50, 60, 80], [1920, 50, 60, 81]],
    melody: [[0, 400, 72, 90], [0, 400, 76, 90]],
  };
  const { song } = finishWith({ tracks: ['chords', 'melody'], strum: 80, bpm: 120, humanize: 0 }, input);
  // 80 ms at 120 BPM is 76.8, so 77 ticks a string.
  assert.deepEqual(rows(song.parts[0].notes), [
    [0, 900, 60, 80], [77, 823, 64, 80], [154, 746, 67, 80], [960, 100, 62, 80], [1920, 50, 60, 80], [1997, 10, 60, 81],
  ]);
  assert.deepEqual(rows(song.parts[1].notes), input.melody);
});

test('the end clamp runs only when a setting can push notes out', () => {
  const end = 8 * Engine.BAR;
  const input = { hats: [[end - 2, 500, 42, 80]], pad: [[end + 40, 500, 60, 80]] };
  const plain = finishWith({ tracks: ['hats', 'pad'], humanize: 0 }, input).song;
  assert.deepEqual(rows(plain.parts[0].notes), [[end - 2, 500, 42, 80]], 'no setting: no clamp');
  const atOne = finishWith({ tracks: ['hats'], humanize: 1 }, input).song;
  assert.equal(atOne.parts[0].notes[0].d, 500, 'humanize of exactly 1 does not clamp');
  const more = finishWith({ tracks: ['hats', 'pad'], humanize: 1.5 }, input).song;
  for (const p of more.parts) {
    for (const nt of p.notes) {
      assert.ok(nt.t <= end - 10 && nt.t + nt.d <= end && nt.d >= 10, JSON.stringify(nt));
    }
  }
  const gated = finishWith({ tracks: ['hats'], gate: 1.01, humanize: 0 }, input).song;
  assert.deepEqual(rows(gated.parts[0].notes), [[end - 10, 10, 42, 80]], 'drums are clamped too');
});

test('final sort: by start, then pitch, equal notes in their order', () => {
  const input = { melody: [[480, 100, 72, 1], [0, 100, 64, 2], [480, 100, 60, 3], [480, 100, 60, 4]] };
  const { song } = finishWith({ tracks: ['melody'], humanize: 0 }, input);
  assert.deepEqual(rows(song.parts[0].notes).map((r) => r[3]), [2, 3, 4, 1]);
});

test('octave shifts: clamped to two, reduced until the part fits 12..115', () => {
  const cases = [
    [[[60], [110]], 1, 0], [[[60]], 3, 2], [[[60]], -5, -2], [[[20]], -1, 0], [[[30]], -2, -1],
    [[[60]], 'x', 0], [[[60]], undefined, 0], [[[60]], 0.5, 1], [[[60]], -0.5, 0], [[], 2, 2], [[[103]], 1, 1], [[[104]], 1, 0],
  ];
  for (const [ns, want, got] of cases) {
    assert.equal(Engine.octaveThatFits(ns.map(([n]) => ({ n })), want), got, JSON.stringify([ns, want]));
  }
  const { song } = finishWith({ tracks: ['pad', 'hats'], octave: { pad: 3, hats: 2 }, humanize: 0 }, { pad: [[0, 100, 80, 70]], hats: [[0, 100, 42, 70]] });
  assert.deepEqual(song.parts.map((p) => [p.octave, p.notes[0].n]), [[2, 104], [0, 42]]);
  const layers = finishWith({ tracks: ['pad', 'pad', 'pad'], octave: { pad: -1 }, humanize: 0 }, { pad: [[0, 100, 60, 70]] }).song;
  assert.deepEqual(layers.parts.map((p) => [p.octave, p.notes[0].n]), [[-1, 48], [-1, 48], [-1, 48]], 'every layer shifted once');
});

test('pickKey skips the first four keys to avoid with one draw', () => {
  const draws = (u) => { const r = () => { r.used++; return u; }; r.used = 0; return r; };
  const r = draws(0.999);
  assert.equal(Engine.pickKey(r, [3, 3, 5, 7, 9]), 11);
  assert.equal(r.used, 1);
  assert.equal(Engine.pickKey(draws(0), [0, 1, 2, 3, 4]), 4);
  assert.equal(Engine.pickKey(draws(0.5), null), 6);
  // Nine keys to pick from with avoid 3, 3, 5, 7, 9: 9 stays possible.
  const pool = new Set();
  for (let i = 0; i < 9; i++) pool.add(Engine.pickKey(draws(i / 9), [3, 3, 5, 7, 9]));
  assert.deepEqual([...pool], [0, 1, 2, 4, 6, 8, 9, 10, 11]);
});

test('suggestBpm stays in the style\'s range and depends on the song seed alone', () => {
  for (const genre of STYLES) {
    const [lo, hi] = Engine.GENRES[genre].range;
    for (let seed = 0; seed < 300; seed++) {
      const bpm = Engine.suggestBpm(genre, seed * 7919);
      assert.ok(Number.isInteger(bpm) && bpm >= lo && bpm <= hi, `${genre} ${seed}: ${bpm}`);
    }
  }
  assert.equal(Engine.suggestBpm('trap', 5), Engine.suggestBpm('constructor', 5));
  assert.equal(Engine.suggestBpm('pop', 5 + 2 ** 32), Engine.suggestBpm('pop', 5));
  const r = H.rng(H.mulAdd32(77, 31, 977));
  const x = r() + r() - 1;
  assert.equal(Engine.suggestBpm('house', 77), Math.round(x < 0 ? 124 + x * 4 : 124 + x * 4));
});

test('repeatScore weighs shared tokens, fading by 0.7 per place back over eight songs', () => {
  const sig = ['key:9', 'title:A B', 'loopV:i', 'loopC:i', 'kickV:x', 'kickC:x', 'hat:x', 'bass:x', 'comp:x', 'melV:x', 'melC:x'];
  assert.equal(Engine.repeatScore(sig, []), 0);
  assert.equal(Engine.repeatScore(sig, [sig]), 23);
  assert.equal(Engine.repeatScore(sig, [['other'], sig]), 23 * 0.7);
  assert.equal(Engine.repeatScore(sig, [['key:9', 'melC:x', 'odd:1']]), 6);
  assert.equal(Engine.repeatScore(['odd:1', 'odd'], [['odd:1', 'odd']]), 2, 'unknown prefixes weigh 1');
  const old = new Array(8).fill(['nothing']).concat([sig]);
  assert.equal(Engine.repeatScore(sig, old), 0, 'only the first eight count');
});

test('freshest keeps the least repetitive candidate and stops at a fresh one', () => {
  const recent = [['key:1', 'title:x']];
  const candidates = [['key:1', 'title:x'], ['key:1'], ['key:1'], ['title:y'], ['key:1']];
  let drawn = 0;
  const draw = () => ({ song: { sig: candidates[drawn++] } });
  const best = Engine.freshest(8, draw, recent);
  assert.equal(drawn, 4);
  assert.deepEqual(best, { song: { sig: ['title:y'] }, score: 0 });
  drawn = 0;
  const tie = Engine.freshest(3, draw, recent);
  assert.equal(drawn, 3);
  assert.equal(tie.song.sig, candidates[1], 'a tie keeps the earlier candidate');
  assert.equal(Engine.freshest(0, draw, recent), null);
  drawn = 0;
  Engine.freshest(8, draw, []);
  assert.equal(drawn, 1, 'with no recent songs the first candidate wins at once');
});

test('keptSeedGroups: each kept kind keeps what its notes depend on', () => {
  const cases = [
    [['counter'], 'pop', ['counter', 'song', 'chords', 'melody']],
    [['bass'], 'trap', ['bass', 'song', 'chords', 'drums']],
    [['bass'], 'hiphop', ['bass', 'song', 'chords', 'drums']],
    [['bass'], 'reggaeton', ['bass', 'song', 'chords', 'drums']],
    [['bass'], 'pop', ['bass', 'song', 'chords']],
    [['perc'], 'pop', ['perc', 'song', 'drums']],
    [['kick', 'hats'], 'pop', ['drums', 'song']],
    [['pad', 'nothing', 'constructor'], 'pop', ['pad', 'song', 'chords']],
    [[], 'pop', []],
    [['bass'], '__proto__', ['bass', 'song', 'chords', 'drums']],
  ];
  for (const [kinds, genre, groups] of cases) {
    assert.deepEqual([...Engine.keptSeedGroups(kinds, genre)].sort(), groups.slice().sort(), kinds + ' ' + genre);
  }
});

test('rerollSeeds renews what is not kept and pins kept derived groups', () => {
  const seeds = { song: 1, chords: 2, drums: 3, bass: 4, melody: 5, title: 6, arp: 70, keys: 80 };
  let n = 100;
  const newSeed = () => n++;
  const none = Engine.rerollSeeds(seeds, new Set(), newSeed);
  assert.deepEqual(none, { song: 101, chords: 102, drums: 103, bass: 104, melody: 105, title: 100 });
  assert.deepEqual(seeds, { song: 1, chords: 2, drums: 3, bass: 4, melody: 5, title: 6, arp: 70, keys: 80 }, 'input unchanged');

  n = 100;
  const all = Engine.rerollSeeds(seeds, new Set(['song', 'chords', 'drums', 'bass', 'melody', 'perc', 'keys', 'pad', 'arp', 'counter']), newSeed);
  assert.deepEqual(all, { song: 1, chords: 2, drums: 3, bass: 4, melody: 5, title: 100, arp: 70, keys: 80, perc: 24, pad: 15, counter: 72 });

  n = 100;
  const counter = Engine.rerollSeeds(seeds, Engine.keptSeedGroups(['counter'], 'pop'), newSeed);
  assert.deepEqual(counter, { song: 1, chords: 2, drums: 101, bass: 102, melody: 5, title: 100, counter: 5 * 13 + 7 });

  const big = Engine.rerollSeeds({ ...seeds, drums: 2147483647 }, ['perc'], () => 0);
  assert.equal(big.perc, Number((2147483647n * 7n + 3n) % 2n ** 32n));
});

test('seed groups per part kind', () => {
  assert.deepEqual(Engine.SEED_GROUP, {
    drums: 'drums', kick: 'drums', snare: 'drums', hats: 'drums', perc: 'perc', bass: 'bass',
    chords: 'chords', keys: 'keys', pad: 'pad', arp: 'arp', melody: 'melody', counter: 'counter',
  });
});
