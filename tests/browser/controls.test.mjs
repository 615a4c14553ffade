// More options, octave arrows, sounds and the tempo notice.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launch, openPage, emit, sentSongs, ready, statusText, outputDir, editByHand } from './fixture.mjs';

let env;
before(async () => { env = await launch(); });
after(async () => { await env.close(); });

const lastSong = async (page) => (await sentSongs(page)).at(-1);
const release = (page, id, value) => page.evaluate(([i, v]) => {
  const input = document.getElementById(i);
  input.value = String(v);
  input.dispatchEvent(new Event('input'));
  input.dispatchEvent(new Event('change'));
}, [id, value]);

test('sliders set the song settings and show their words', async () => {
  const page = await openPage(env);
  await ready(page);
  await page.click('#more summary');
  await release(page, 'swing', 49);
  assert.equal((await lastSong(page)).ui.state.swing, null);
  assert.equal(await page.textContent('#swingOut'), 'Style default');
  await release(page, 'swing', 50);
  assert.equal((await lastSong(page)).ui.state.swing, 50);
  await release(page, 'human', 0.5);
  assert.equal(await page.textContent('#humanOut'), 'Tighter');
  assert.deepEqual(await page.locator('#feel button').evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-pressed'))), ['false', 'false']);
  await page.click('#feel button[data-v="tight"]');
  assert.equal((await lastSong(page)).ui.state.humanize, 0);
  assert.equal(await statusText(page), 'Tight: notes sit right on the grid.');
  await release(page, 'gate', 1.5);
  assert.equal(await page.textContent('#gateOut'), '150%');
  await release(page, 'adv', 85);
  assert.equal((await lastSong(page)).ui.state.adventure, 0.85);
  assert.equal(await page.textContent('#advOut'), 'Wild');
  await page.close();
});

test('a style change keeps the host tempo and names itself', async () => {
  const page = await openPage(env, { answers: { qmGetPos: { tick: 0, playing: false, host: false, bpm: 97.5 } } });
  await ready(page);
  await page.click('#genres button[data-v="house"]');
  const sent = await lastSong(page);
  assert.equal(sent.bpm, 97.5);
  assert.equal(await statusText(page), 'House. Same song idea, new style.');
  assert.equal(await page.isVisible('#tempoNote'), true);
  assert.match(await page.textContent('#tempoNote'), /^House usually runs 120–128 BPM\. Your music program is at 97\.5, and Quillmere uses its tempo\./);
  await page.click('#reroll');
  assert.equal((await lastSong(page)).bpm, 97.5);
  await page.close();
});

test('octave arrows move a part and stop at two octaves', async () => {
  const page = await openPage(env);
  await ready(page);
  const lower = page.locator('.prow[data-kind="chords"] button[aria-label="Lower"]');
  await lower.click();
  assert.match(await statusText(page), /^Chords now plays 1 octave lower\.$/);
  const before = (await sentSongs(page)).at(-2).parts.find((p) => p.role === 'chords').notes;
  const after = (await lastSong(page)).parts.find((p) => p.role === 'chords').notes;
  assert.deepEqual(after.map((n) => n[2] + 12), before.map((n) => n[2]));
  if (!(await lower.isDisabled())) await lower.click();
  assert.equal(await lower.isDisabled(), true);
  assert.match(await lower.getAttribute('title'), /^Chords can't go any lower$/);
  assert.equal(await page.locator('.prow[data-kind="drums"] .octs button').count(), 0);
  assert.equal(await page.locator('.prow[data-kind="drums"] .edit').count(), 0);
  await page.close();
});

test('sound, tone and release choices reach the song JSON', async () => {
  const page = await openPage(env);
  await ready(page);
  await page.selectOption('.prow[data-kind="bass"] select', 'sub');
  assert.equal((await lastSong(page)).parts.find((p) => p.role === 'bass').sound, 'sub');
  assert.equal(await statusText(page), 'Bass / 808 now sounds like sub bass.');
  await page.locator('.prow[data-kind="bass"] input[aria-label^="Tone"]').evaluate((input) => {
    input.value = '50';
    input.dispatchEvent(new Event('change'));
  });
  assert.equal((await lastSong(page)).parts.find((p) => p.role === 'bass').bright, 2);
  assert.equal(await statusText(page), 'Bass / 808 tone: bright.');
  await page.locator('.prow[data-kind="bass"] input[aria-label^="Tone"]').evaluate((input) => {
    input.value = '0';
    input.dispatchEvent(new Event('change'));
  });
  assert.equal((await lastSong(page)).parts.find((p) => p.role === 'bass').bright, 1);
  assert.equal((await lastSong(page)).ui.tone.bass, undefined);
  await page.selectOption('.prow[data-kind="bass"] select', '');
  assert.equal(await statusText(page), "Bass / 808 is back on the style's sound.");
  await page.close();
});

test('a host tempo near the suggested one shows the tempo idea only from 4 BPM apart', async () => {
  const page = await openPage(env);
  await ready(page);
  const suggested = (await lastSong(page)).ui.state.bpm;
  await emit(page, 'qmPos', { tick: 0, playing: false, host: false, bpm: suggested + 3 });
  const close = await page.isVisible('#tempoNote');
  await emit(page, 'qmPos', { tick: 0, playing: false, host: false, bpm: suggested + 6 });
  const far = await page.textContent('#tempoNote');
  const inRange = suggested + 6 <= 160;
  assert.equal(close, suggested + 3 > 160);
  if (inRange) assert.match(far, new RegExp('^Tempo idea: this song was written for about ' + suggested + ' BPM\\.'));
  assert.match(await page.textContent('#bpmHint'), /^Follows your music program's tempo\. Change it there\. This song suggests \d+ BPM\.$/);
  await page.close();
});

test('the native settings copy wins, and local storage fills the keys it lacks', async () => {
  const page = await openPage(env, {
    nativeStore: { 'quillmere-plugin-follow': 'along' },
    storage: { 'quillmere-plugin-follow': 'quiet', 'quillmere-plugin-out': 'midi' },
  });
  await ready(page);
  const sent = await lastSong(page);
  assert.equal(sent.follow, true);
  assert.equal(sent.out, 'midi');
  await page.close();
});

test('every style, length and track set makes, shows and sends a song; every part can be tried again', async () => {
  const page = await openPage(env);
  await ready(page);
  await page.click('#more summary');
  await page.selectOption('#tracks', 'producer');
  assert.equal((await lastSong(page)).parts.length, 10);
  for (const structure of ['loop', 'full', 'short']) {
    await page.click(`#structure button[data-v="${structure}"]`);
    for (const genre of ['trap', 'hiphop', 'rnb', 'pop', 'house', 'lofi', 'rock', 'country', 'reggaeton', 'afrobeats']) {
      await page.click(`#genres button[data-v="${genre}"]`);
    }
  }
  for (const set of ['beat', 'band', 'producer']) {
    await page.selectOption('#tracks', set);
    for (const button of await page.locator('#parts .try').all()) await button.click();
  }
  const sent = await lastSong(page);
  assert.equal(sent.parts.length, 10);
  assert.ok(sent.parts.every((p) => p.ch >= 1 && p.ch <= 16));
  assert.deepEqual(page.errors, []);
  await page.close();
});

// How a select and the summary lines show their values: the chosen text fits inside the select (the
// arrow's room left free) or is its tooltip, and every piece of a summary line lies inside its box.
function shownValues() {
  const ctx = document.createElement('canvas').getContext('2d');
  const select = (id) => {
    const s = document.getElementById(id);
    const css = getComputedStyle(s);
    ctx.font = css.font;
    const text = s.selectedOptions[0].textContent;
    const room = s.clientWidth - parseFloat(css.paddingLeft) - parseFloat(css.paddingRight) - 20;
    return { text, fits: ctx.measureText(text).width <= room, title: s.title };
  };
  const summaries = [...document.querySelectorAll('.prow')].map((row) => {
    const box = row.querySelector('.psum').getBoundingClientRect();
    const pieces = [...row.querySelectorAll('.psum span')].map((span) => span.getBoundingClientRect());
    return {
      kind: row.dataset.kind,
      text: row.querySelector('.psum').textContent,
      inside: pieces.every((r) => r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.bottom <= box.bottom + 0.5),
    };
  });
  return { key: select('key'), tracks: select('tracks'), verse: select('pvVerse'), summaries };
}

test('at the default and the smallest window every select and summary line shows its value', async () => {
  for (const viewport of [{ width: 1100, height: 760 }, { width: 720, height: 480 }]) {
    const page = await openPage(env, { viewport });
    await ready(page);
    await page.click('#out button[data-v="midi"]');
    await page.click('.prow[data-kind="melody"] button[aria-label="Higher"]');
    await editByHand(page, 'melody');
    await page.click('#more summary');
    const shown = await page.evaluate(shownValues);
    const where = viewport.width + ' px';
    assert.match(shown.key.text, /^New key each song \(now [A-G][#b]?\)$/);
    assert.ok(shown.key.fits, 'the key select shows "' + shown.key.text + '" at ' + where);
    for (const id of ['tracks', 'verse']) {
      assert.ok(shown[id].fits || shown[id].title === shown[id].text, id + ' shows "' + shown[id].text + '" at ' + where);
    }
    const melody = shown.summaries.find((x) => x.kind === 'melody');
    assert.match(melody.text, /^[\d,]+ notes · edited by hand · 1 octave higher · MIDI output \d+$/);
    for (const summary of shown.summaries) assert.ok(summary.inside, summary.kind + ' summary "' + summary.text + '" at ' + where);
    await page.screenshot({ path: path.join(outputDir(), `layout-${viewport.width}x${viewport.height}.png`), fullPage: true });
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});
