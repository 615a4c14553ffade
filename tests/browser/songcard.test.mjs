// The song card with the fake native side: transport, tempo from the host, output mode, Keep, the
// guard, Try another, dragging and saving.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, calls, emit, sentSongs, ready, waitForCalls, statusText, editByHand } from './fixture.mjs';

let env;
before(async () => { env = await launch(); });
after(async () => { await env.close(); });

const pos = (o) => Object.assign({ tick: 0, playing: false, host: false, bpm: 0 }, o);
const transport = async (page) => (await calls(page, 'qmTransport')).map((c) => c.params);
const partNotes = (song, role) => song.parts.find((p) => p.role === role).notes;
const lastSong = async (page) => (await sentSongs(page)).at(-1);
const bytesOf = (b64) => Buffer.from(b64, 'base64');

test('Play and Stop follow the position events, own and host playback', async () => {
  const page = await openPage(env, { answers: { qmHostName: 'REAPER' } });
  await ready(page);
  await page.click('#play');
  assert.deepEqual(await transport(page), [[true, 0]]);
  assert.equal(await page.textContent('#playTxt'), 'Play');
  await emit(page, 'qmPos', pos({ playing: true, tick: 1920 }));
  assert.equal(await page.textContent('#playTxt'), 'Stop');
  assert.equal(await page.getAttribute('#playIcon', 'd'), 'M3 3h8v8H3z');
  await page.click('#play');
  assert.deepEqual((await transport(page)).at(-1), [false, 0]);
  await emit(page, 'qmPos', pos({ playing: false, host: true }));
  assert.equal(await page.textContent('#playTxt'), 'REAPER is playing');
  assert.equal(await page.getAttribute('#play', 'title'), 'Stop REAPER to hear ideas here');
  assert.equal(await page.isDisabled('#play'), true);
  await page.click('#follow button[data-v="along"]');
  await emit(page, 'qmPos', pos({ playing: true, host: true }));
  assert.equal(await page.textContent('#playTxt'), 'Playing with REAPER');
  assert.equal(await page.getAttribute('#play', 'title'), null);
  await emit(page, 'qmPos', pos({ playing: false, host: false }));
  assert.equal(await page.textContent('#playTxt'), 'Play');
  assert.equal(await page.isDisabled('#play'), false);
  await page.close();
});

test('a jump during playback stops, then starts 60 ms later at the bar; nothing while the host plays', async () => {
  const page = await openPage(env);
  await ready(page);
  await emit(page, 'qmPos', pos({ playing: true, tick: 0 }));
  const jump = page.locator('#jumps button').nth(1);
  const bar = Number((await jump.getAttribute('title')).replace('Play from bar ', '')) - 1;
  await jump.click();
  await waitForCalls(page, 'qmTransport', 2);
  const sent = await calls(page, 'qmTransport');
  assert.deepEqual(sent.map((c) => c.params), [[false, 0], [true, bar * 1920]]);
  const gap = sent[1].at - sent[0].at;
  assert.ok(gap >= 55 && gap < 400, 'gap ' + gap);
  await emit(page, 'qmPos', pos({ playing: true, host: true }));
  await jump.click();
  await page.click('#pbar');
  await page.waitForTimeout(120);
  assert.equal((await calls(page, 'qmTransport')).length, 2);
  await page.close();
});

test('a host tempo change sends the song once, 500 ms after the last change', async () => {
  const page = await openPage(env);
  await ready(page);
  const before = (await sentSongs(page)).length;
  // Three position events in a row: 120, a change too small to count, then 121.5.
  const changedAt = await page.evaluate((events) => {
    for (const e of events) window.__fake.emit('qmPos', e);
    return performance.now();
  }, [pos({ bpm: 120 }), pos({ bpm: 120.004 }), pos({ bpm: 121.5 })]);
  // Judged by the page's own clock, not by how long the test took to look (a loaded machine stretches
  // that): the one send (counted below) comes no sooner than 500 ms after the last change.
  await waitForCalls(page, 'qmSetSong', before + 1);
  const sends = await calls(page, 'qmSetSong');
  assert.ok(sends.at(-1).at - changedAt >= 490);
  await page.waitForTimeout(600);
  const songs = await sentSongs(page);
  assert.equal(songs.length, before + 1);
  assert.equal(songs.at(-1).bpm, 121.5);
  assert.match(await page.textContent('#meta'), /121\.5 BPM/);
  // Steps of one hundredth count, even where the difference of the two doubles falls just short of 0.01.
  await page.evaluate((events) => {
    for (const e of events) window.__fake.emit('qmPos', e);
  }, [pos({ bpm: 120.01 }), pos({ bpm: 120.02 })]);
  await waitForCalls(page, 'qmSetSong', before + 2);
  assert.equal((await lastSong(page)).bpm, 120.02);
  await page.close();
});

test('"My tracks" stores the output, sends midi and shows the hook-up steps for the host', async () => {
  const page = await openPage(env, { answers: { qmHostName: 'Studio One 6' }, nativeStore: {} });
  await ready(page);
  assert.equal(await page.isVisible('#hookup'), false);
  await page.click('#out button[data-v="midi"]');
  assert.equal((await lastSong(page)).out, 'midi');
  assert.equal(await page.evaluate(() => localStorage.getItem('quillmere-plugin-out')), 'midi');
  const stored = (await calls(page, 'qmStoreSet')).map((c) => c.params);
  assert.deepEqual(stored.at(-1), ['quillmere-plugin-out', 'midi']);
  assert.equal(await page.isVisible('#hookup'), true);
  const steps = await page.locator('#hookSteps li').allTextContents();
  assert.equal(steps.length, 4);
  assert.match(steps[1], /open the Inspector \(F4\)/);
  assert.deepEqual(await page.locator('#chanList .chanchip').allTextContents(),
    ['Drums → 10', 'Bass / 808 → 1', 'Chords → 2', 'Melody (hook) → 3']);
  assert.equal(await page.locator('.sndrow').count(), 0);
  assert.equal(await page.locator('.hostName').first().textContent(), 'Studio One');
  assert.equal(await page.isVisible('#dropWarn'), true);
  await page.close();
});

test('Keep holds the part\'s notes and seeds over "Make a song"', async () => {
  const page = await openPage(env);
  await ready(page);
  await page.click('.prow[data-kind="drums"] .keep');
  const kept = await lastSong(page);
  assert.deepEqual(kept.ui.locked, { drums: true });
  const sends = (await sentSongs(page)).length;
  await page.click('#reroll');
  await waitForCalls(page, 'qmSetSong', sends + 1);
  const next = await lastSong(page);
  assert.deepEqual(partNotes(next, 'drums'), partNotes(kept, 'drums'));
  assert.equal(next.ui.state.seeds.drums, kept.ui.state.seeds.drums);
  assert.equal(next.ui.state.seeds.song, kept.ui.state.seeds.song);
  assert.notEqual(next.ui.state.seeds.melody, kept.ui.state.seeds.melody);
  assert.match(await statusText(page), /^New song\. Kept your drums\.$/);
  await page.close();
});

const editMelody = (page) => editByHand(page, 'melody');

test('the guard asks before edited notes are replaced, and Escape keeps everything', async () => {
  const page = await openPage(env);
  await ready(page);
  await editMelody(page);
  const edited = await lastSong(page);
  assert.ok(edited.ui.edits.melody.length > 0);
  const sends = (await sentSongs(page)).length;
  await page.click('#genres button[data-v="house"]');
  assert.equal(await page.isVisible('#lossBack'), true);
  assert.match(await page.textContent('#lossTxt'), /^Changing the style will replace the notes you edited by hand \(melody\)\./);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'lossNo');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#lossBack'), false);
  assert.equal((await sentSongs(page)).length, sends);
  assert.equal(await page.getAttribute('#genres button[data-v="trap"]', 'aria-pressed'), 'true');
  await page.click('#reroll');
  assert.equal(await page.isVisible('#lossBack'), true);
  assert.match(await page.textContent('#lossTxt'), /^A new song will replace/);
  await page.click('#lossGo');
  const after = await lastSong(page);
  assert.equal(after.ui.edits.melody, undefined);
  await page.close();
});

test('a drag the plug-in could not write says so', async () => {
  const page = await openPage(env, { answers: { qmStartDrag: false } });
  await ready(page);
  await page.locator('#dragAll').dispatchEvent('dragstart');
  await waitForCalls(page, 'qmStartDrag');
  await page.waitForFunction(() => document.getElementById('status3').textContent.startsWith("Couldn't write"));
  assert.equal(await statusText(page, 'status3'),
    "Couldn't write the file to drag: Quillmere has no private folder for it, or the disk is full. Use Save MIDI files instead.");
  await page.close();
});

test('a part\'s drag sends one MIDI file and Save sends a zip', async () => {
  const page = await openPage(env, { answers: { qmSaveFile: '/home/me/Music/x.zip' } });
  await ready(page);
  await page.locator('.prow[data-kind="bass"] .drag').dispatchEvent('dragstart');
  const [drag] = await waitForCalls(page, 'qmStartDrag');
  assert.match(drag.params[0], / - Bass 808\.mid$/);
  assert.equal(bytesOf(drag.params[1]).subarray(0, 4).toString('latin1'), 'MThd');
  assert.match(await statusText(page, 'status3'), /^Drop it on the track that has your bass sound, at bar 1\.$/);
  await page.locator('#dragAll').dispatchEvent('dragstart');
  const whole = (await waitForCalls(page, 'qmStartDrag', 2))[1];
  assert.match(whole.params[0], / - Full Song\.mid$/);
  await page.click('#save');
  const [save] = await waitForCalls(page, 'qmSaveFile');
  assert.match(save.params[0], / - MIDI files\.zip$/);
  const zip = bytesOf(save.params[1]);
  assert.equal(zip.subarray(0, 2).toString('latin1'), 'PK');
  await page.waitForFunction(() => document.getElementById('status3').textContent.startsWith('Saved to'));
  assert.equal(await statusText(page, 'status3'), 'Saved to /home/me/Music/x.zip. Unzip it to get each part as its own MIDI file.');
  await page.evaluate(() => { window.__fake.answers.qmSaveFile = ''; });
  await page.click('#save');
  await page.waitForFunction(() => document.getElementById('status3').textContent === 'Save cancelled.');
  assert.equal(await page.getAttribute('#status3', 'class'), 'status');
  // A file chosen but not written is a failure, in red.
  await page.evaluate(() => { window.__fake.answers.qmSaveFile = false; });
  await page.click('#save');
  await page.waitForFunction(() => document.getElementById('status3').textContent.startsWith("Couldn't write"));
  assert.equal(await page.getAttribute('#status3', 'class'), 'status bad');
  await page.evaluate(() => { window.__fake.answers.qmSaveFile = '/home/me/x.zip'; });
  await page.click('#save');
  await page.waitForFunction(() => document.getElementById('status3').textContent.startsWith('Saved to'));
  assert.equal(await page.getAttribute('#status3', 'class'), 'status');
  await page.close();
});

test('Try another on keys changes the keys part and keeps the chords picked by hand', async () => {
  const page = await openPage(env);
  await ready(page);
  await page.click('#more summary');
  await page.selectOption('#tracks', 'band');
  await page.locator('#chordStrip .cbar').nth(1).locator('button').first().click();
  await page.locator('#chordPickOpts button[aria-pressed="false"]').first().click();
  const before = await lastSong(page);
  assert.equal(Object.keys(before.ui.state.chordOverrides).join(), '1.0');
  assert.ok(before.parts.some((p) => p.role === 'keys'));
  await page.click('.prow[data-kind="keys"] .try');
  const after = await lastSong(page);
  assert.notDeepEqual(partNotes(after, 'keys'), partNotes(before, 'keys'));
  assert.notEqual(after.ui.state.seeds.chords, before.ui.state.seeds.chords);
  assert.deepEqual(after.ui.state.chordOverrides, before.ui.state.chordOverrides);
  assert.match(await statusText(page), /^New keys\. The .*chords.* changed with it to fit\.$/);
  await page.close();
});

test('outside the plug-in every native action says it works inside the music program', async () => {
  const page = await openPage(env, { noBridge: true });
  await ready(page);
  await page.click('#play');
  assert.equal(await statusText(page), 'Open Quillmere inside your music program to hear it.');
  await page.locator('#dragAll').dispatchEvent('dragstart');
  assert.equal(await statusText(page, 'status3'), 'Dragging works inside your music program.');
  const download = page.waitForEvent('download');
  await page.click('#save');
  assert.match((await download).suggestedFilename(), / - MIDI files\.zip$/);
  assert.match(await statusText(page, 'status3'), /^Saved ".* - MIDI files\.zip" to your Downloads folder\.$/);
  await page.close();
});

test('an unknown host starts a sentence with a capital; a host\'s own name stays as it is', async () => {
  const page = await openPage(env);
  await ready(page);
  await emit(page, 'qmPos', pos({ host: true, bpm: 97.5 }));
  assert.equal(await page.textContent('#playTxt'), 'Your music program is playing');
  assert.equal(await page.getAttribute('#play', 'title'), 'Stop your music program to hear ideas here');
  assert.match(await page.textContent('#tempoNote'), /BPM\. Your music program is at 97\.5, and Quillmere uses its tempo\. .* set your music program to /);
  await page.close();
  const named = await openPage(env, { answers: { qmHostName: 'energyXT' } });
  await ready(named);
  await emit(named, 'qmPos', pos({ host: true }));
  assert.equal(await named.textContent('#playTxt'), 'energyXT is playing');
  await named.close();
});

test('the guard names edited kinds that have no part on screen', async () => {
  const page = await openPage(env);
  await ready(page);
  await page.click('#more summary');
  await page.selectOption('#tracks', 'band');
  await editByHand(page, 'keys');
  await page.selectOption('#tracks', 'basic');
  assert.equal(await page.locator('.prow[data-kind="keys"]').count(), 0);
  await page.click('#reroll');
  assert.equal(await page.textContent('#lossTxt'),
    'A new song will replace the notes you edited by hand (keys). Keep my edits to leave things as they are.');
  await page.click('#lossNo');
  await editMelody(page);
  await page.click('#genres button[data-v="house"]');
  assert.match(await page.textContent('#lossTxt'), /^Changing the style will replace the notes you edited by hand \(melody, keys\)\./);
  await page.close();
});

test('with "My tracks" stored, the hook-up box stays hidden until the first song arrives', async () => {
  const storage = { 'quillmere-plugin-out': 'midi' };
  const waiting = await openPage(env, { storage, hold: ['qmGetSong'] });
  await waiting.waitForFunction(() => window.__fake.calls.some((c) => c.name === 'qmGetSong'));
  assert.equal(await waiting.getAttribute('#out button[data-v="midi"]', 'aria-pressed'), 'true');
  assert.equal(await waiting.isVisible('#hookup'), false);
  assert.equal(await waiting.locator('#hookSteps li').count(), 0);
  await waiting.close();
  const page = await openPage(env, { storage });
  await ready(page);
  assert.equal(await page.isVisible('#hookup'), true);
  assert.equal(await page.locator('#hookSteps li').count(), 3);
  await page.close();
});

test('Play with no audio running (a Standalone with no audio device) says so in red; a jump too', async () => {
  const page = await openPage(env, { answers: { qmTransport: false } });
  await ready(page);
  await page.click('#play');
  await page.waitForFunction(() => /no audio output is open/.test(document.getElementById('status').textContent));
  assert.equal(await statusText(page), 'Nothing can play: no audio output is open. Choose one under Options, Audio/MIDI Settings.');
  assert.equal(await page.evaluate(() => document.getElementById('status').classList.contains('bad')), true);
  await page.evaluate(() => { document.getElementById('status').textContent = ''; });
  await page.click('#jumps button');
  await page.waitForFunction(() => /no audio output is open/.test(document.getElementById('status').textContent));
  await page.close();
});
