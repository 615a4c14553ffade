// Start-up, the first song sent, a held answer, and "Make a song" against the recent songs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launch, openPage, calls, sentSongs, ready, outputDir, waitForCalls, ORIGIN } from './fixture.mjs';

let env;
before(async () => { env = await launch(); });
after(async () => { await env.close(); });

test('start asks for host name, stored song and position strictly one after another', async () => {
  const page = await openPage(env);
  await ready(page);
  const log = await page.evaluate(() => window.__fake.log.filter((e) => /qm(HostName|GetSong|GetPos)$/.test(e)));
  assert.deepEqual(log, [
    'call:qmHostName', 'answer:qmHostName', 'call:qmGetSong', 'answer:qmGetSong', 'call:qmGetPos', 'answer:qmGetPos',
  ]);
  assert.equal(await page.evaluate(() => window.__fake.listenerCount('qmPos')), 1);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a fresh start sends exactly one song of four parts and stores the recent list', async () => {
  const page = await openPage(env, { nativeStore: {} });
  await ready(page);
  await page.waitForTimeout(100);
  const songs = await sentSongs(page);
  assert.equal(songs.length, 1);
  const [sent] = songs;
  assert.equal(sent.v, 2);
  assert.deepEqual(sent.parts.map((p) => [p.role, p.ch]), [['drums', 10], ['bass', 1], ['chords', 2], ['melody', 3]]);
  assert.equal(sent.ui.v, 2);
  assert.equal(sent.ui.engine, 3);
  assert.equal(sent.ui.trackSet, 'basic');
  assert.ok(sent.keys && Array.isArray(sent.keys.keys));
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('quillmere-plugin-recent')));
  assert.equal(stored.length, 1);
  assert.ok(stored[0].some((t) => t === 'key:' + sent.ui.state.key));
  const storeSets = (await calls(page, 'qmStoreSet')).map((c) => c.params[0]);
  assert.ok(storeSets.includes('quillmere-plugin-recent'));
  await page.close();
});

test('a held qmGetSong leaves the page responsive and sends nothing', async () => {
  const page = await openPage(env, { hold: ['qmGetSong'] });
  await waitForCalls(page, 'qmGetSong');
  await page.waitForTimeout(150);
  await page.click('#more summary');
  assert.equal(await page.locator('#more').evaluate((d) => d.open), true);
  await page.click('#suggestBtn');
  assert.equal(await page.locator('#suggestBack').isVisible(), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#suggestBack').isVisible(), false);
  await page.click('#reroll');
  await page.click('#play');
  assert.equal((await calls(page, 'qmSetSong')).length, 0);
  assert.equal((await calls(page, 'qmGetPos')).length, 0);
  assert.equal((await calls(page, 'qmTransport')).length, 0);
  assert.equal(await page.locator('#title').textContent(), '…');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('Make a song avoids the current key and the keys of the recent songs', async () => {
  const recent = [3, 5, 7].map((k) => ['key:' + k, 'title:Old ' + k]);
  const page = await openPage(env, { storage: { 'quillmere-plugin-recent': JSON.stringify(recent) } });
  await ready(page);
  for (let i = 0; i < 6; i++) {
    const before = (await sentSongs(page)).length;
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('quillmere-plugin-recent')));
    const current = (await sentSongs(page)).at(-1).ui.state.key;
    const avoid = [current, ...stored.map((sig) => Number(sig[0].slice(4)))].slice(0, 4);
    await page.click('#reroll');
    await waitForCalls(page, 'qmSetSong', before + 1);
    const key = (await sentSongs(page)).at(-1).ui.state.key;
    assert.ok(!avoid.includes(key), `key ${key} should avoid ${avoid}`);
  }
  await page.close();
});

test('screenshots at the default size and at the minimum size', async () => {
  const dir = outputDir();
  for (const [w, h] of [[1100, 760], [720, 480]]) {
    const page = await openPage(env, { viewport: { width: w, height: h } });
    await ready(page);
    await page.screenshot({ path: path.join(dir, `screen-${w}x${h}.png`), fullPage: true });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, 'no sideways scrolling at ' + w);
    await page.close();
  }
  const narrow = await openPage(env, { viewport: { width: 560, height: 700 } });
  await ready(narrow);
  await narrow.screenshot({ path: path.join(dir, 'screen-560-narrow.png'), fullPage: true });
  await narrow.close();
  const page = await openPage(env);
  await ready(page);
  await page.click('.prow[data-kind="melody"] .edit');
  await page.screenshot({ path: path.join(dir, 'note-editor.png') });
  await page.close();
});

test('the font stacks are settled before the body has any content, the configuration still first', async () => {
  const page = await env.context.newPage();
  // Notes, when the stacks change, whether the body's content has begun and the configuration is set.
  await page.addInitScript(() => {
    new MutationObserver(() => {
      window.__whenStacksSet ??= { content: document.querySelector('.wrap') !== null, config: 'QM_CONFIG' in window };
    }).observe(document, { subtree: true, attributes: true, attributeFilter: ['style'] });
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(ORIGIN + '/index.html');
  // The test machine has none of the named families, so each stack is cut down to what it can show.
  assert.deepEqual(await page.evaluate(() => window.__whenStacksSet), { content: false, config: true });
  assert.ok(await page.evaluate(() => document.documentElement.style.getPropertyValue('--display') !== ''));
  assert.deepEqual(errors, []);
  await page.close();
});
