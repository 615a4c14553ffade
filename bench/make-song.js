// Times "Make a song" as the screen runs it: up to eight candidates, each with new seeds, a new key
// and a suggested tempo, made with Engine.generate and judged by Engine.freshest against the last
// eight songs. Every style, full length, every part kind. Prints median and worst per make.
// Usage: node bench/make-song.js [makes per style, default 40]
'use strict';
const Engine = require('../web/engine.js');

const MAKES = Math.max(1, Number(process.argv[2]) || 40);
const WARM_UP = 10;
const CANDIDATES = 8;
const RECENT_KEPT = 8;
const TRACKS = Object.keys(Engine.ROLES).map((role, i) => ({ id: role + '-' + i, role }));

// The page's own random source, seeded so that runs are comparable.
const pageRandom = Engine._testHooks.rng(20240601);
const newSeed = () => Math.floor(pageRandom() * 2 ** 31);

function makeSong(state, recent) {
  let generated = 0;
  const draw = () => {
    generated++;
    const seeds = Engine.rerollSeeds(state.seeds, new Set(), newSeed);
    const key = Engine.pickKey(pageRandom, [state.key, ...state.recentKeys]);
    const bpm = Engine.suggestBpm(state.genre, seeds.song);
    const song = Engine.generate({ ...state, seeds, key, bpm, tracks: TRACKS });
    return { song, seeds, key, bpm };
  };
  const best = Engine.freshest(CANDIDATES, draw, recent);
  state.recentKeys.unshift(state.key);
  state.recentKeys.length = Math.min(state.recentKeys.length, 4);
  Object.assign(state, { seeds: best.seeds, key: best.key, bpm: best.bpm });
  recent.unshift(best.song.sig);
  recent.length = Math.min(recent.length, RECENT_KEPT);
  return generated;
}

const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };

const all = [];
let totalCandidates = 0;
console.log(`make a song: up to ${CANDIDATES} candidates, full length, ${TRACKS.length} parts, ${MAKES} makes per style`);
console.log('style        median ms   worst ms   candidates/make   ms/candidate');
for (const genre of Object.keys(Engine.GENRES)) {
  const g = Engine.GENRES[genre];
  const state = {
    genre, mode: g.mode, key: 9, bpm: g.bpm, vibe: 'dark', feel: 'human', humanize: 1, swing: null, strum: 0, gate: 1,
    chordOverrides: {}, formBpm: null, structure: 'full', adventure: 0.5, progVerse: null, progChorus: null, octave: {},
    seeds: { song: 1, chords: 2, drums: 3, bass: 4, melody: 5 }, recentKeys: [],
  };
  const recent = [];
  for (let i = 0; i < WARM_UP; i++) makeSong(state, recent);
  const times = [];
  let candidates = 0;
  for (let i = 0; i < MAKES; i++) {
    const start = process.hrtime.bigint();
    candidates += makeSong(state, recent);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  all.push(...times);
  totalCandidates += candidates;
  const sum = times.reduce((a, b) => a + b, 0);
  console.log(`${genre.padEnd(12)} ${median(times).toFixed(2).padStart(9)} ${Math.max(...times).toFixed(2).padStart(10)}` +
    `${(candidates / MAKES).toFixed(2).padStart(18)} ${(sum / candidates).toFixed(2).padStart(14)}`);
}
console.log(`all styles   ${median(all).toFixed(2).padStart(9)} ${Math.max(...all).toFixed(2).padStart(10)}` +
  `${(totalCandidates / all.length).toFixed(2).padStart(18)} ${(all.reduce((a, b) => a + b, 0) / totalCandidates).toFixed(2).padStart(14)}`);
