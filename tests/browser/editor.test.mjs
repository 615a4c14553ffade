// Chord strip, note editor, keyboard chord pads and the drum pads block.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, calls, emit, sentSongs, ready, waitForCalls, statusText } from './fixture.mjs';

let env;
before(async () => { env = await launch(); });
after(async () => { await env.close(); });

const lastSong = async (page) => (await sentSongs(page)).at(-1);

async function loopSong(page) {
  await page.click('#more summary');
  await page.click('#structure button[data-v="loop"]');
  await page.click('#more summary');
}

test('a picked chord is stored for its bar and slot, and Reset chords takes it back', async () => {
  const page = await openPage(env);
  await ready(page);
  await loopSong(page);
  assert.equal(await page.locator('#chordStrip .csec').count(), 1);
  assert.equal(await page.locator('#chordStrip .cbar').count(), 8);
  const cell = page.locator('#chordStrip .cbar').nth(4).locator('button').first();
  const before = await cell.textContent();
  await cell.click();
  assert.equal(await page.isVisible('#chordPick'), true);
  assert.match(await page.textContent('#chordPickTxt'), /^Bar 5: pick a chord that fits [A-G][#b]? (minor|major)\.$/);
  const sends = (await sentSongs(page)).length;
  await page.locator('#chordPickOpts button[aria-pressed="true"]').click();
  assert.equal((await sentSongs(page)).length, sends, 'the same chord changes nothing');
  await cell.click();
  const other = page.locator('#chordPickOpts button[aria-pressed="false"]').first();
  const name = await other.textContent();
  await other.click();
  const sent = await lastSong(page);
  assert.equal(Object.keys(sent.ui.state.chordOverrides).join(), '4.0');
  assert.equal(await page.locator('#chordStrip .cbar').nth(4).locator('button').first().textContent(), name);
  assert.notEqual(name, before);
  assert.match(await page.getAttribute('#chordStrip .cbar >> nth=4 >> button >> nth=0', 'class'), /changed/);
  assert.equal(await page.isVisible('#chordReset'), true);
  assert.match(await statusText(page), new RegExp('^Bar 5 is now ' + name + '\\. The bass and melody follow it\\.$'));
  await page.click('#chordReset');
  assert.deepEqual((await lastSong(page)).ui.state.chordOverrides, {});
  assert.equal(await page.isVisible('#chordReset'), false);
  await page.close();
});

// The page point of a tick and pitch (null: the second lowest row) in the open note editor, scrolled into view.
async function rollPoint(page, notes, tick, pitch) {
  return page.evaluate(([list, t, pitchOrNull]) => {
    const { lo, hi } = QMScreenLogic.rollRange(list.map((x) => ({ n: x[2] })));
    const n = pitchOrNull === null ? lo + 1 : pitchOrNull;
    const wrap = document.getElementById('rollWrap');
    wrap.scrollLeft = Math.max(0, 44 + t / 12 - wrap.clientWidth / 2);
    wrap.scrollTop = Math.max(0, (hi - n) * 14 - wrap.clientHeight / 2);
    const box = document.getElementById('rollCanvas').getBoundingClientRect();
    return { x: box.left + 44 + t / 12 - wrap.scrollLeft, y: box.top + (hi - n) * 14 - wrap.scrollTop + 7 };
  }, [notes, tick, pitch]);
}

test('the note editor adds, keeps cut lengths at the song end, deletes and draws at the pixel ratio', async () => {
  const page = await openPage(env);
  await ready(page);
  await loopSong(page);
  await page.click('.prow[data-kind="melody"] .edit');
  assert.equal(await page.isVisible('#rollBack'), true);
  assert.match(await page.textContent('#rollTitle'), /^Edit notes: Melody \(hook\)$/);
  const ratio = await page.evaluate(() => {
    const c = document.getElementById('rollCanvas');
    return { backing: c.width, css: c.getBoundingClientRect().width, dpr: window.devicePixelRatio };
  });
  assert.equal(ratio.backing, Math.round(ratio.css * ratio.dpr));
  await page.click('#rollDel');
  assert.equal(await page.textContent('#rollInfo'), 'Click a note first, then delete it.');
  const end = 8 * 1920;
  const melody = (await lastSong(page)).parts.find((x) => x.role === 'melody').notes;
  const p = await rollPoint(page, melody, end - 30, null);
  await page.mouse.click(p.x, p.y);
  await page.waitForFunction(() => /is edited/.test(document.getElementById('status').textContent));
  const edits = (await lastSong(page)).ui.edits.melody;
  const added = edits.filter((n) => n[0] === end - 120);
  assert.equal(added.length >= 1, true);
  for (const n of edits) assert.ok(n[0] + n[1] <= end, 'no edited note runs past the song end');
  assert.ok(added.some((n) => n[1] === 120));
  await page.click('#rollDone');
  assert.match(await page.textContent('.prow[data-kind="melody"] .psum'), /edited by hand/);
  assert.equal(await page.getAttribute('.prow[data-kind="melody"] .edit', 'aria-pressed'), 'true');
  await page.close();
});

test('a right-click removes a note, and Back to the made notes forgets the edits', async () => {
  const page = await openPage(env);
  await ready(page);
  await loopSong(page);
  await page.click('.prow[data-kind="melody"] .edit');
  const melody = (await lastSong(page)).parts.find((p) => p.role === 'melody').notes;
  const [t, d, n] = melody[0];
  const at = await rollPoint(page, melody, t, n);
  at.x += Math.min(2, d / 24);
  await page.mouse.click(at.x, at.y, { button: 'right' });
  await page.waitForFunction(() => /^Note removed from Melody/.test(document.getElementById('status').textContent));
  assert.equal((await lastSong(page)).ui.edits.melody.length, melody.length - 1);
  await page.click('#rollRevert');
  assert.equal((await lastSong(page)).ui.edits.melody, undefined);
  assert.equal(await statusText(page), 'Melody (hook) is back to the notes Quillmere made.');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#rollBack'), false);
  await page.close();
});

test('chord pads play and release through qmKey; blur lets go of a held pad', async () => {
  const page = await openPage(env);
  await ready(page);
  await page.click('#keysBtn');
  assert.equal((await lastSong(page)).keys.on, true);
  assert.equal(await page.locator('#pads .pad').count(), 7);
  const pad = page.locator('#pads .pad').first();
  const box = await pad.boundingBox();
  await page.mouse.move(box.x + 10, box.y + 10);
  await page.mouse.down();
  await waitForCalls(page, 'qmKey');
  assert.deepEqual((await calls(page, 'qmKey')).map((c) => c.params), [[true, 48, 100]]);
  await page.mouse.up();
  assert.deepEqual((await calls(page, 'qmKey')).map((c) => c.params).at(-1), [false, 48, 0]);
  await page.mouse.down();
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  assert.deepEqual((await calls(page, 'qmKey')).map((c) => c.params).slice(-2), [[true, 48, 100], [false, 48, 0]]);
  await page.mouse.up();
  assert.equal((await calls(page, 'qmKey')).length, 4);
  await page.close();
});

test('drum pads: standard pads map the MIDI drums, learning fills steps, kit names stay text', async () => {
  const evil = '<img src=x onerror="window.__bad=1">';
  const kits = { [evil]: { mode: 'learned', name: evil, map: { 36: 40 }, learned: { kick: 40 } } };
  const page = await openPage(env, { storage: { 'quillmere-plugin-drumkits': JSON.stringify(kits) } });
  await ready(page);
  assert.deepEqual(await page.locator('#kitMode optgroup option').allTextContents(), [evil]);
  await page.click('#out button[data-v="midi"]');
  await page.selectOption('#kitMode', 'standard');
  assert.match(await statusText(page, 'status3'), /Maschine/);
  assert.match(await page.getAttribute('#kitHint', 'class'), /warn/);
  const sent = await lastSong(page);
  assert.deepEqual(sent.ui.kit, { mode: 'standard' });
  assert.ok(sent.ui.gmDrums && sent.ui.gmDrums[0].length > 0);
  await page.selectOption('#kitMode', 'learned');
  assert.equal(await page.isVisible('#learnBack'), true);
  assert.deepEqual((await calls(page, 'qmLearn')).map((c) => c.params), [[true]]);
  assert.equal(await page.isDisabled('#learnSave'), true);
  // One flam (the same note twice at once), then another pad; sent together so a busy machine keeps them within 300 ms.
  await page.evaluate(() => {
    for (const value of [{ note: 36 }, { note: 36 }, 38]) window.__fake.emit('qmLearnNote', value);
  });
  assert.deepEqual(await page.locator('#learnList li b').allTextContents().then((l) => l.slice(0, 3)), ['C1 (36)', 'D1 (38)', 'waiting']);
  await page.click('#learnSave');
  assert.equal(await page.isVisible('#learnBack'), false);
  assert.deepEqual((await calls(page, 'qmLearn')).map((c) => c.params).at(-1), [false]);
  assert.equal(await page.inputValue('#kitMode'), 'learned');
  assert.equal(await page.isVisible('#kitLearn'), true);
  const stored = await page.evaluate(() => Object.keys(JSON.parse(localStorage.getItem('quillmere-plugin-drumkits'))));
  assert.deepEqual(stored, [evil, 'my pads']);
  assert.equal(await page.evaluate(() => window.__bad), undefined);
  await page.close();
});

test('bar numbers of two digits are drawn over the next grid line, not under it', async () => {
  const page = await openPage(env);
  await ready(page);
  assert.ok((await lastSong(page)).len >= 40 * 1920, 'a song of at least 40 bars');
  await page.click('.prow[data-kind="melody"] .edit');
  for (const bar of [36, 40]) {
    const ink = await page.evaluate(async (b) => {
      const wrap = document.getElementById('rollWrap');
      wrap.scrollLeft = (b - 1) * 160 - 100;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const canvas = document.getElementById('rollCanvas');
      const ratio = canvas.width / canvas.getBoundingClientRect().width;
      // The bar line's x, and the next 16th's line 10 px to its right, which the second digit crosses.
      const x = Math.floor(44 + (b - 1) * 160 - wrap.scrollLeft) + 10;
      const data = canvas.getContext('2d').getImageData(Math.round(x * ratio), 0, 1, Math.round(14 * ratio)).data;
      let brightest = 0;
      for (let i = 0; i < data.length; i += 4) brightest = Math.max(brightest, data[i]);
      return brightest;
    }, bar);
    assert.ok(ink > 0x60, 'bar ' + bar + ': the number shows across the next line (red ' + ink + ')');
  }
  await page.close();
});

test('a dragged note stays inside the rows shown, and a new note keeps its length when dragged', async () => {
  const page = await openPage(env);
  await ready(page);
  await loopSong(page);
  await page.click('.prow[data-kind="melody"] .edit');
  const melody = (await lastSong(page)).parts.find((p) => p.role === 'melody').notes;
  const { lo, hi } = await page.evaluate((list) => QMScreenLogic.rollRange(list.map((x) => ({ n: x[2] }))), melody);
  const end = 8 * 1920;
  const cases = [
    // A new note in the last 16th (cut to one 16th) dragged 20 steps left.
    { at: [end - 30, null], by: [-200, 0], want: (n) => n[0] === end - 120 - 20 * 120 && n[1] === 120 },
    // New notes dragged far above and below the rows shown land on the top and bottom rows.
    { at: [960, null], by: [0, -2000], want: (n) => n[0] === 960 && n[2] === hi && n[1] === 240 },
    { at: [1920, hi - 1], by: [0, 2000], want: (n) => n[0] === 1920 && n[2] === lo && n[1] === 240 },
  ];
  for (const c of cases) {
    const p = await rollPoint(page, melody, c.at[0], c.at[1]);
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.move(p.x + c.by[0] / 2, p.y + c.by[1] / 2, { steps: 4 });
    await page.mouse.move(p.x + c.by[0], p.y + c.by[1], { steps: 4 });
    await page.mouse.up();
    const edits = (await lastSong(page)).ui.edits.melody;
    assert.ok(edits.some(c.want), 'from ' + c.at + ' by ' + c.by + ': ' + JSON.stringify(edits.filter((n) => n[2] <= lo + 1 || n[2] >= hi - 1)));
    assert.ok(edits.every((n) => n[2] >= lo && n[2] <= hi));
  }
  await page.close();
});

test('Escape closes the learn dialog like Cancel in every step', async () => {
  const page = await openPage(env);
  await ready(page);
  const learnOff = async () => (await calls(page, 'qmLearn')).map((c) => c.params[0]).filter((on) => !on).length;
  // Waiting for the first pad; after skipping all seven (Skip hides while it has the focus); after seven pads.
  const fills = [async () => {}, async () => { for (let i = 0; i < 7; i++) await page.click('#learnSkip'); },
    () => page.evaluate(() => { for (const note of [36, 38, 42, 46, 49, 51, 39]) window.__fake.emit('qmLearnNote', note); })];
  for (const [i, fill] of fills.entries()) {
    await page.selectOption('#kitMode', 'gm');
    await page.selectOption('#kitMode', 'learned');
    assert.equal(await page.isVisible('#learnBack'), true);
    await fill();
    assert.equal(await page.evaluate(() => document.getElementById('learnBack').contains(document.activeElement)), true, 'step set ' + i);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#learnBack'), false, 'step set ' + i);
    assert.equal(await learnOff(), i + 1);
    assert.equal(await page.inputValue('#kitMode'), 'gm');
  }
  await page.close();
});
