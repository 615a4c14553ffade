// Start-up with a stored song: the screen comes back as it was and sends nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, calls, sentSongs, ready, statusText, waitForCalls } from './fixture.mjs';

let env;
before(async () => { env = await launch(); });
after(async () => { await env.close(); });

const lastSong = async (page) => (await sentSongs(page)).at(-1);
const shownNotes = (page) => page.locator('#parts .psum').allTextContents();

async function songAfterChanges() {
  const page = await openPage(env);
  await ready(page);
  await page.click('#genres button[data-v="pop"]');
  await page.click('.prow[data-kind="bass"] .keep');
  await page.click('.prow[data-kind="melody"] button[aria-label="Lower"]');
  await page.click('#out button[data-v="midi"]');
  const text = (await calls(page, 'qmSetSong')).at(-1).params[0];
  const title = await page.textContent('#title');
  const summary = await shownNotes(page);
  await page.close();
  return { text, title, summary };
}

test('a reopened window shows the same song, settings and notes, and sends nothing', async () => {
  const saved = await songAfterChanges();
  const page = await openPage(env, { answers: { qmGetSong: saved.text } });
  await ready(page);
  await page.waitForTimeout(100);
  assert.equal((await calls(page, 'qmSetSong')).length, 0);
  assert.equal((await calls(page, 'qmStoreSet')).length, 0);
  assert.equal(await page.textContent('#title'), saved.title);
  assert.deepEqual(await shownNotes(page), saved.summary);
  assert.equal(await page.getAttribute('#genres button[data-v="pop"]', 'aria-pressed'), 'true');
  assert.equal(await page.getAttribute('.prow[data-kind="bass"] .keep', 'aria-pressed'), 'true');
  assert.equal(await page.getAttribute('#out button[data-v="midi"]', 'aria-pressed'), 'true');
  assert.equal(await statusText(page), '');
  // The first change sends the song again, with the same notes for the kept bass.
  await page.click('#reroll');
  const sent = await lastSong(page);
  const before = JSON.parse(saved.text);
  const bass = (s) => s.parts.find((p) => p.role === 'bass').notes;
  assert.deepEqual(bass(sent), bass(before));
  await page.close();
});

test("a reopened project's title of 15 M characters is held to the longest title the screen makes", async () => {
  // The longest title words are Midnight or Electric and Frequency: no title made here has more than 18
  // characters, and one taken from a project is cut there before the screen shows, sends or saves it.
  const held = 'Sunset Boulevard S';
  const saved = JSON.parse((await songAfterChanges()).text);
  saved.title = 'Sunset Boulevard '.repeat(900000);
  const page = await openPage(env, { answers: { qmGetSong: JSON.stringify(saved), qmSaveFile: '/tmp/x.zip' } });
  await ready(page);
  assert.equal(await page.textContent('#title'), held);
  await page.click('.prow[data-kind="bass"] .keep');
  await waitForCalls(page, 'qmSetSong');
  assert.equal((await lastSong(page)).title, held);
  await page.click('#save');
  const [name, zip64] = (await waitForCalls(page, 'qmSaveFile'))[0].params;
  assert.equal(name, held + ' - MIDI files.zip');
  // The full song's file comes first in the pack; its first track's name is the title.
  const zip = Buffer.from(zip64, 'base64');
  const track = zip.indexOf('MTrk');
  assert.deepEqual([...zip.subarray(track + 8, track + 12)], [0x00, 0xFF, 0x03, held.length]);
  assert.equal(zip.subarray(track + 12, track + 12 + held.length).toString('latin1'), held);
  await page.close();
});

test('the host name picks the hook-up key and the Studio One drop hints', async () => {
  for (const [desc, shown, studio] of [['Studio One', 'Studio One', true], ['Unknown', 'your music program', false],
    ['Steinberg Nuendo 5', 'Steinberg Nuendo 5', false], ['<i>Evil</i> DAW', '<i>Evil</i> DAW', false]]) {
    const page = await openPage(env, { answers: { qmHostName: desc } });
    await ready(page);
    const names = await page.locator('.hostName').allTextContents();
    assert.ok(names.every((n) => n === shown), desc);
    assert.equal(await page.isVisible('#dropWin'), studio);
    assert.equal(await page.isVisible('#dropWarn'), studio);
    assert.equal(await page.locator('.hostName i').count(), 0);
    await page.close();
  }
});

test('an older song form comes back with MIDI output, following, and its notice', async () => {
  const v1 = {
    len: 8 * 1920, bpm: 100, notes: { drums: [[0, 120, 36, 100]], bass: [[0, 480, 33, 90], [480, 480, 35, 90]], melody: [] },
    muted: [false, false, false, false], ui: { state: { genre: 'rock', structure: 'loop', key: 4 }, locked: { melody: true, constructor: true } },
  };
  const page = await openPage(env, { answers: { qmGetSong: JSON.stringify(v1) } });
  await ready(page);
  assert.equal(await statusText(page), 'This song was made with Quillmere 0.1 and plays as it was. Make a song or Try another uses the new song engine.');
  assert.equal(await page.getAttribute('#out button[data-v="midi"]', 'aria-pressed'), 'true');
  assert.equal(await page.getAttribute('#follow button[data-v="along"]', 'aria-pressed'), 'true');
  assert.deepEqual((await shownNotes(page)).map((t) => t.split(' ')[0]), ['1', '2', '0', '0']);
  assert.equal(await page.getAttribute('.prow[data-kind="melody"] .keep', 'aria-pressed'), 'true');
  assert.equal((await calls(page, 'qmSetSong')).length, 0);
  await page.close();
});

test('saved parts that no longer fit: the rebuilt song shows, with the saved hand edits on it', async () => {
  const edits = [[0, 480, 60, 100], [960, 480, 62, 100], [1920, 480, 64, 100]];
  const saved = {
    v: 2, len: 8 * 1920, bpm: 90, out: 'builtin', follow: false, title: 'Old', parts: [{ role: 'drums', ch: 10, notes: [] }],
    ui: { v: 2, engine: 2, state: { genre: 'hiphop', structure: 'loop' }, edits: { melody: edits, drums: edits, constructor: edits }, trackSet: 'constructor' },
  };
  const text = JSON.stringify(saved).replace('"edits":{', '"edits":{"__proto__":' + JSON.stringify(edits) + ',');
  const page = await openPage(env, { answers: { qmGetSong: text, qmGetPos: { tick: 0, playing: false, host: false, bpm: 128.004 } } });
  await ready(page);
  assert.match(await page.textContent('.prow[data-kind="melody"] .psum'), /^3 notes · edited by hand/);
  assert.doesNotMatch(await page.textContent('.prow[data-kind="drums"] .psum'), /edited/);
  assert.equal(await page.locator('#parts .prow').count(), 4);
  assert.match(await statusText(page), /^This song was made with an older Quillmere/);
  assert.match(await page.textContent('#meta'), /Tempo 128 BPM/);
  assert.equal((await calls(page, 'qmSetSong')).length, 0);
  await page.click('.prow[data-kind="drums"] .keep');
  const sent = (await sentSongs(page)).at(-1);
  assert.deepEqual(sent.ui.edits, { melody: edits });
  assert.equal(sent.bpm, 128);
  await page.close();
});

test('a stored text that is not JSON is replaced by a new song', async () => {
  const page = await openPage(env, { answers: { qmGetSong: '{broken' } });
  await ready(page);
  await page.waitForTimeout(50);
  assert.equal((await calls(page, 'qmSetSong')).length, 1);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('20,000 restored hand-edited notes open in the note editor', async () => {
  const edits = Array.from({ length: 25000 }, (_, i) => [i * 12, 60, 40 + (i % 48), 90]);
  const saved = { v: 2, len: 1920, bpm: 140, out: 'builtin', follow: false, parts: [], ui: { v: 2, engine: 3, state: { structure: 'full' }, edits: { melody: edits } } };
  const page = await openPage(env, { answers: { qmGetSong: JSON.stringify(saved) } });
  await ready(page);
  await page.click('.prow[data-kind="melody"] .edit');
  await page.evaluate(() => {
    const wrap = document.getElementById('rollWrap');
    wrap.scrollLeft = wrap.scrollWidth;
    wrap.dispatchEvent(new Event('scroll'));
  });
  const summary = await page.textContent('.prow[data-kind="melody"] .psum');
  assert.match(summary, /^[\d,.\s]+ notes · edited by hand/);
  assert.ok(Number(summary.split(' ')[0].replace(/\D/g, '')) <= 20000);
  assert.deepEqual(page.errors, []);
  await page.close();
});
