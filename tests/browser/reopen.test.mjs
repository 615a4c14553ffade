// A reopened project is the same song: for each way of changing a song, the saved song text is
// reopened and must show the same jump row, meta line and parts, and the next song made from it
// (after a control that makes the song again) must be the saved one note for note.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, calls, emit, ready, waitForCalls, statusText } from './fixture.mjs';

let env;
before(async () => { env = await launch(); });
after(async () => { await env.close(); });

const lastText = async (page) => (await calls(page, 'qmSetSong')).at(-1).params[0];
const lastSong = async (page) => JSON.parse(await lastText(page));
const partNotes = (song, kind) => song.parts.find((p) => p.role === kind).notes;
const pos = (bpm) => ({ tick: 0, playing: false, host: false, bpm });

// What the screen shows of the song: title, meta line, jump buttons (with their bars) and part rows.
const shown = (page) => page.evaluate(() => ({
  title: document.getElementById('title').textContent,
  meta: document.getElementById('meta').textContent,
  jumps: [...document.querySelectorAll('#jumps button')].map((b) => b.textContent + ' @ ' + b.title),
  rows: [...document.querySelectorAll('#parts .psum')].map((n) => n.textContent),
}));

// Each action's sends are counted, so every step waits for the song it makes.
async function sends(page, action) {
  const count = (await calls(page, 'qmSetSong')).length;
  await action();
  await waitForCalls(page, 'qmSetSong', count + 1);
}

async function openMore(page) {
  if ((await page.getAttribute('#more', 'open')) === null) await page.click('#more summary');
}

async function chooseLength(page, structure) {
  await openMore(page);
  await sends(page, () => page.click('#structure button[data-v="' + structure + '"]'));
}

async function chooseTracks(page, set) {
  await openMore(page);
  await sends(page, () => page.selectOption('#tracks', set));
}

async function editMelody(page) {
  await page.click('.prow[data-kind="melody"] .edit');
  const box = await page.locator('#rollCanvas').boundingBox();
  await sends(page, () => page.mouse.click(box.x + 60, box.y + 10));
  await page.click('#rollDone');
}

async function changeChord(page, bar) {
  await page.locator('#chordStrip .cbar').nth(bar).locator('button').first().click();
  await sends(page, () => page.locator('#chordPickOpts button[aria-pressed="false"]').first().click());
}

// The host moves its tempo; the screen sends the song 500 ms after the last change.
async function hostTempo(page, bpm) {
  await sends(page, () => emit(page, 'qmPos', pos(bpm)));
  page.hostBpm = bpm;
}

async function keepThenTry(page, keep, other) {
  for (const kind of keep) await sends(page, () => page.click('.prow[data-kind="' + kind + '"] .keep'));
  await sends(page, () => page.click('#reroll'));
  await sends(page, () => page.click('.prow[data-kind="' + other + '"] .try'));
}

// Reopens on the saved text with the host at `hostBpm` (0: no host tempo) and compares.
async function reopenIsTheSame(saved, before, hostBpm, label) {
  const page = await openPage(env, { answers: { qmGetSong: saved, qmGetPos: pos(hostBpm) } });
  await ready(page);
  assert.deepEqual(await shown(page), before, label + ': shown on reopening');
  assert.equal((await calls(page, 'qmSetSong')).length, 0, label + ': nothing sent on reopening');
  // Choosing the vibe it already has makes the song again from its settings and seeds.
  await openMore(page);
  await sends(page, () => page.click('#vibe button[aria-pressed="true"]'));
  const want = JSON.parse(saved);
  const made = await lastSong(page);
  assert.equal(made.len, want.len, label + ': length');
  assert.equal(made.bpm, want.bpm, label + ': tempo');
  assert.equal(made.title, want.title, label + ': title');
  assert.deepEqual(made.ui.state.seeds, want.ui.state.seeds, label + ': seeds');
  assert.deepEqual(made.parts.map((p) => p.role), want.parts.map((p) => p.role), label + ': parts');
  made.parts.forEach((p, i) => assert.deepEqual(p.notes, want.parts[i].notes, label + ': notes of ' + p.role));
  assert.deepEqual(await shown(page), before, label + ': shown after the song is made again');
  assert.deepEqual(page.errors, []);
  await page.close();
}

const HOST = 140;
const CASES = [
  ...['full', 'short', 'loop'].map((structure) => ({
    label: 'a note edited in a ' + structure + ' song, then the host tempo moves', host: HOST,
    steps: async (page) => {
      await chooseLength(page, structure);
      await editMelody(page);
      await hostTempo(page, 128);
    },
  })),
  {
    label: 'the host tempo moves, then a note is edited in a full song', host: HOST,
    steps: async (page) => {
      await chooseLength(page, 'full');
      await hostTempo(page, 100);
      await editMelody(page);
    },
  },
  {
    label: 'a chord changed in a full song, then the host tempo moves', host: HOST,
    steps: async (page) => {
      await chooseLength(page, 'full');
      await changeChord(page, 9);
      await hostTempo(page, 128);
    },
  },
  // Every kind is kept once; the part tried is made by a group the kept ones leave free, or by one
  // of theirs, so pinned derived seeds part from their formulas.
  ...[['producer', ['kick', 'arp'], 'chords'], ['producer', ['snare', 'counter'], 'melody'], ['producer', ['hats', 'pad'], 'bass'],
    ['producer', ['perc', 'melody'], 'kick'], ['producer', ['bass', 'chords'], 'counter'], ['band', ['keys', 'drums'], 'chords'],
  ].map(([set, keep, other]) => ({
    label: 'Keep on ' + keep.join(' and ') + ' (' + set + '), a new song, then Try another on ' + other, host: 0,
    steps: async (page) => {
      await chooseTracks(page, set);
      await keepThenTry(page, keep, other);
    },
  })),
];

async function runCase(c) {
  const page = await openPage(env, { answers: { qmGetPos: pos(c.host) } });
  page.hostBpm = c.host;
  await ready(page);
  await c.steps(page);
  const host = page.hostBpm;
  const saved = await lastText(page);
  const before = await shown(page);
  assert.deepEqual(page.errors, [], c.label);
  await page.close();
  await reopenIsTheSame(saved, before, host, c.label);
}

test('a reopened project is the same song, note for note, in every case', async () => {
  for (const c of CASES) await runCase(c);
});

test('seeds above 2^31 - 1, pinned or not, come back as they were saved', async () => {
  const high = { song: 4294967295, chords: 300000000, drums: 2147483648, bass: 4000000000, melody: 250000000, title: 3000000001 };
  const start = {
    v: 2, len: 8 * 1920, bpm: 90, out: 'builtin', follow: false, title: '', parts: [],
    ui: { v: 2, engine: 3, state: { genre: 'lofi', structure: 'loop', seeds: high }, trackSet: 'producer' },
  };
  const page = await openPage(env, { answers: { qmGetSong: JSON.stringify(start) } });
  await ready(page);
  // Keep pins the arp and counter seeds to their formulas (above 2^31); new chords and melody then
  // leave them pinned to values no formula gives.
  await sends(page, () => page.click('.prow[data-kind="arp"] .keep'));
  await sends(page, () => page.click('.prow[data-kind="counter"] .keep'));
  await sends(page, () => page.click('#reroll'));
  await sends(page, () => page.click('.prow[data-kind="chords"] .try'));
  await sends(page, () => page.click('.prow[data-kind="melody"] .try'));
  const saved = await lastText(page);
  const seeds = JSON.parse(saved).ui.state.seeds;
  assert.equal(seeds.song, high.song);
  assert.equal(seeds.arp, 3300000005);
  assert.equal(seeds.counter, 3250000007);
  assert.notEqual(seeds.chords, high.chords);
  assert.notEqual(seeds.melody, high.melody);
  const before = await shown(page);
  await page.close();
  await reopenIsTheSame(saved, before, 0, 'pinned seeds above 2^31');
});

test('Try another on a counter-melody changes it and names the parts that changed with it', async () => {
  const page = await openPage(env);
  await ready(page);
  await chooseTracks(page, 'band');
  await chooseLength(page, 'full');
  for (let i = 0; i < 3; i++) {
    const before = await lastSong(page);
    await sends(page, () => page.click('.prow[data-kind="counter"] .try'));
    const after = await lastSong(page);
    assert.notDeepEqual(partNotes(after, 'counter'), partNotes(before, 'counter'));
    assert.notEqual(after.ui.state.seeds.chords, before.ui.state.seeds.chords);
    const moved = after.parts.filter((p) => p.role !== 'counter' && JSON.stringify(p.notes) !== JSON.stringify(partNotes(before, p.role)));
    assert.ok(moved.some((p) => p.role === 'chords'));
    const text = await statusText(page);
    assert.match(text, /^New counter-melody\. The .* changed with it to fit\.$/);
    for (const p of moved) assert.ok(text.includes(p.role), p.role + ' in ' + text);
  }
  await page.close();
});
