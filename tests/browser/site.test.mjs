// The update notice and the suggestion form against a stand-in for the maker's site (no network).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, calls, ready, SITE } from './fixture.mjs';

let env;
before(async () => { env = await launch(); });
after(async () => {
  assert.deepEqual(env.strayRequests, [], 'the page reaches nothing but the site host');
  await env.close();
});

// Answers the site's endpoints; records every request.
function site(answers) {
  const seen = [];
  env.site = async (route, request) => {
    const path = new URL(request.url()).pathname;
    seen.push({ path, method: request.method(), body: request.postData(), headers: request.headers() });
    const answer = answers[path];
    if (!answer) return route.fulfill({ status: 404, body: '' });
    if (answer === 'offline') return route.abort();
    return route.fulfill({
      status: answer.status || 200, contentType: 'application/json', headers: { 'access-control-allow-origin': '*' },
      body: typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body),
    });
  };
  return seen;
}

const latest = (version, url, notes) => ({ body: { plugin: { version, download_url: url, notes }, app: { version: '9.9.9' } } });
const updateState = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('quillmere-plugin-update')));

test('a newer version shows the bar with its notes as text; Download and Not now', async () => {
  const seen = site({ '/quillmere/api/latest': latest('v0.6.0', SITE + '/quillmere/download', '<b>Faster</b>\r\nand\tbetter') });
  const page = await openPage(env);
  await ready(page);
  await page.waitForSelector('#updBar:not([hidden])', { timeout: 60000 });
  assert.deepEqual(seen.map((r) => [r.method, r.path]), [['GET', '/quillmere/api/latest']]);
  assert.equal(await page.textContent('#updText'), 'Quillmere plugin 0.6.0 is out.');
  assert.equal(await page.isVisible('#updNotes'), false);
  await page.click('#updWhat');
  assert.equal(await page.getAttribute('#updWhat', 'aria-expanded'), 'true');
  assert.equal(await page.textContent('#updNotes'), '<b>Faster</b>\nandbetter');
  assert.equal(await page.locator('#updNotes b').count(), 0);
  await page.click('#updGet');
  assert.deepEqual((await calls(page, 'qmOpenUrl')).map((c) => c.params), [[SITE + '/quillmere/download']]);
  const saved = await updateState(page);
  assert.equal(saved.updateLatest.version, '0.6.0');
  assert.ok(saved.updateLastCheck > 0);
  await page.click('#updLater');
  assert.equal(await page.isVisible('#updBar'), false);
  assert.equal((await updateState(page)).updateDismissed, '0.6.0');
  await page.close();
});

test('a link off the site host shows nothing and forgets the earlier find', async () => {
  site({ '/quillmere/api/latest': latest('0.7.0', 'https://elsewhere.example/quillmere/download', '') });
  const earlier = { updateLatest: { version: '0.6.0', url: SITE + '/quillmere/x', notes: '' }, updateLastCheck: 1 };
  const page = await openPage(env, { storage: { 'quillmere-plugin-update': JSON.stringify(earlier) } });
  await ready(page);
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('quillmere-plugin-update')).updateLastCheck > 1, null, { timeout: 60000 });
  assert.equal((await updateState(page)).updateLatest, null);
  assert.equal(await page.isVisible('#updBar'), false);
  await page.close();
});

test('checks turned off ask nothing', async () => {
  const seen = site({ '/quillmere/api/latest': latest('0.7.0', SITE + '/quillmere/download', '') });
  const page = await openPage(env, { storage: { 'quillmere-plugin-update': '{"updateCheck":false}' } });
  await ready(page);
  assert.equal(await page.isChecked('#updAuto'), false);
  await page.waitForTimeout(2300);
  assert.equal(seen.length, 0);
  assert.equal(await page.isVisible('#updBar'), false);
  await page.close();
});

async function openForm(page, text, email = '') {
  if (!(await page.isVisible('#suggestBack'))) await page.click('#suggestBtn');
  await page.fill('#sgText', text);
  await page.fill('#sgEmail', email);
}

const sgMsg = (page) => page.textContent('#sgMsg');
const sgBad = async (page) => /\bbad\b/.test(await page.getAttribute('#sgMsg', 'class'));

test('the suggestion form refuses short ideas and odd addresses before sending', async () => {
  const seen = site({});
  const page = await openPage(env);
  await ready(page);
  await openForm(page, '  ok  ');
  await page.click('#sgSend');
  assert.equal(await sgMsg(page), 'Type your idea first.');
  assert.equal(await sgBad(page), true);
  await openForm(page, 'More styles', 'me@mail.c');
  await page.click('#sgSend');
  assert.equal(await sgMsg(page), "That email address doesn't look right. Fix it, or leave it empty.");
  assert.equal(seen.filter((r) => r.path === '/quillmere/api/suggest').length, 0);
  await page.close();
});

test('a taken idea thanks with its reference and closes; one click, one request', async () => {
  const seen = site({ '/quillmere/api/suggest': { body: { ok: true, ref: 'Q-7' } } });
  const page = await openPage(env, { answers: { qmHostName: 'Bitwig Studio' } });
  await ready(page);
  await openForm(page, '  A harp sound  ', 'me@mail.com');
  await page.dblclick('#sgSend');
  await page.waitForFunction(() => document.getElementById('sgMsg').textContent.startsWith('Thanks'));
  assert.equal(await sgMsg(page), 'Thanks! Your idea is in (Q-7).');
  const posts = seen.filter((r) => r.path === '/quillmere/api/suggest');
  assert.equal(posts.length, 1);
  assert.equal(posts[0].method, 'POST');
  assert.equal(posts[0].headers['content-type'], 'text/plain;charset=UTF-8');
  const body = JSON.parse(posts[0].body);
  assert.deepEqual(Object.keys(body), ['text', 'email', 'source', 'version', 'host', 'style', 'website']);
  assert.deepEqual(body, { text: 'A harp sound', email: 'me@mail.com', source: 'plugin', version: '0.5.1', host: 'Bitwig Studio', style: 'Trap', website: '' });
  assert.equal(await page.inputValue('#sgText'), '');
  await page.waitForSelector('#suggestBack', { state: 'hidden', timeout: 60000 });
  await page.close();
});

test('refusals and failures keep the idea and say why', async () => {
  const page = await openPage(env);
  await ready(page);
  const cases = [
    [{ status: 500, body: { error: '<i>Server</i> busy' } }, '<i>Server</i> busy'],
    [{ body: { ok: false } }, "That didn't go through. Please try again in a minute."],
    [{ body: 'not json' }, "That didn't go through. Please try again in a minute."],
    ['offline', "Couldn't reach the internet. Your idea is still here; try again in a moment."],
  ];
  await openForm(page, 'Keep this idea');
  for (const [answer, text] of cases) {
    site({ '/quillmere/api/suggest': answer });
    await page.click('#sgSend');
    await page.waitForFunction(() => !document.getElementById('sgSend').disabled && document.getElementById('sgMsg').textContent !== 'Sending…');
    assert.equal(await sgMsg(page), text);
    assert.equal(await sgBad(page), true);
    assert.equal(await page.inputValue('#sgText'), 'Keep this idea');
  }
  assert.equal(await page.locator('#sgMsg i').count(), 0);
  await page.close();
});
