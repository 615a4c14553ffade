'use strict';
// The update check: version text, vetted links, notes, the daily schedule and the whole run.
const test = require('node:test');
const assert = require('node:assert/strict');
const U = require('../../web/update.js');
const config = require('../../web/config.js');

const HOST = 'https://' + U.SITE_HOST;

test('the site host is the one configured setting', () => {
  assert.equal(U.SITE_HOST, config.siteHost);
  assert.equal(U.LATEST_URL, HOST + '/quillmere/api/latest');
  assert.equal(config.suggestUrl, HOST + '/quillmere/api/suggest');
  assert.equal(config.version, '0.5.1');
});

test('version text', () => {
  const cases = [['1.10.0', [1, 10, 0]], [' v2.0.3 ', [2, 0, 3]], ['1.2', null], ['01.2.3', null], ['1.2.3-beta', null],
    ['V1.2.3', null], ['10000.0.0', null], [7, null]];
  for (const [text, want] of cases) assert.deepEqual(U.parse(text), want, String(text));
  assert.equal(U.compare('0.10.0', '0.9.9'), 1);
  assert.equal(U.compare('0.5.1', 'v0.5.1'), 0);
  assert.equal(U.compare('x', '0.5.1'), null);
  assert.equal(U.isNewer('0.6', '0.5.1'), false);
});

test('download links stay on the site host, over https, under /quillmere/', () => {
  const ok = HOST + '/quillmere/download';
  assert.equal(U.safeUrl(ok), ok);
  assert.equal(U.safeUrl(HOST + ':443/quillmere/x'), HOST + '/quillmere/x');
  for (const bad of [HOST + ':8443/quillmere/x', 'https://evil.example/quillmere/x', 'http://' + U.SITE_HOST + '/quillmere/x',
    HOST + '/other/x', HOST + '/quillmere/' + 'a'.repeat(300), 'https://user:pw@' + U.SITE_HOST + '/quillmere/x',
    'https://' + U.SITE_HOST + '.evil.example/quillmere/x', 'javascript:alert(1)', 12]) {
    assert.equal(U.safeUrl(bad), null, String(bad));
  }
});

test('notes lose control characters and are cut to 500', () => {
  assert.equal(U.cleanNotes('a\r\nb\tc\rd\u0000'), 'a\nbcd');
  assert.equal(U.cleanNotes('x'.repeat(600)).length, 500);
  assert.equal(U.cleanNotes(null), '');
});

test('due once a day, or when the clock went back', () => {
  const now = 1e12;
  const h = 3600000;
  assert.equal(U.due(now - 25 * h, now), true);
  assert.equal(U.due(now - 23 * h, now), false);
  assert.equal(U.due(now + h, now), true);
  assert.equal(U.due(undefined, now), true);
  assert.equal(U.due('bad', now), true);
});

function fetchAnswer(status, body) {
  const seen = [];
  const fn = async (url, options) => {
    seen.push({ url, options });
    return { status, text: async () => (typeof body === 'string' ? body : JSON.stringify(body)) };
  };
  fn.seen = seen;
  return fn;
}

const entry = (version, url = HOST + '/quillmere/get', notes = 'New') => ({ plugin: { version, download_url: url, notes } });

test('run: a newer version found, saved and shown; dismissed or not newer stays hidden', async () => {
  const now = 1e12;
  const found = await U.run({ fetchFn: fetchAnswer(200, entry('v0.6.0')), settings: {}, product: 'plugin', current: '0.5.1', now });
  assert.deepEqual(found.found, { version: '0.6.0', url: HOST + '/quillmere/get', notes: 'New' });
  assert.equal(found.show, true);
  assert.deepEqual(found.patch, { updateLastCheck: now, updateLatest: found.found });
  const dismissed = await U.run({ fetchFn: fetchAnswer(200, entry('0.6.0')), settings: { updateDismissed: '0.6.0' }, product: 'plugin', current: '0.5.1', now });
  assert.equal(dismissed.show, false);
  const next = await U.run({ fetchFn: fetchAnswer(200, entry('0.6.1')), settings: { updateDismissed: '0.6.0' }, product: 'plugin', current: '0.5.1', now });
  assert.equal(next.show, true);
  const badLink = await U.run({ fetchFn: fetchAnswer(200, entry('0.6.0', 'http://' + U.SITE_HOST + '/quillmere/get')), settings: {}, product: 'plugin', current: '0.5.1', now });
  assert.equal(badLink.show, false);
  assert.deepEqual(badLink.patch, { updateLastCheck: now, updateLatest: null });
});

test('run: failures keep the saved find and save nothing; checks off ask nothing', async () => {
  const now = 1e12;
  const saved = { updateLatest: { version: '0.6.0', url: HOST + '/quillmere/get', notes: '' }, updateLastCheck: now - 2 * U.DAY_MS };
  for (const fetchFn of [fetchAnswer(500, entry('0.7.0')), fetchAnswer(200, 'not json'), fetchAnswer(200, 'x'.repeat(20001)),
    async () => { throw new Error('offline'); }]) {
    const r = await U.run({ fetchFn, settings: saved, product: 'plugin', current: '0.5.1', now });
    assert.equal(r.patch, null);
    assert.equal(r.show, true);
    assert.equal(r.found.version, '0.6.0');
  }
  const updated = await U.run({ fetchFn: async () => { throw new Error('offline'); }, settings: saved, product: 'plugin', current: '0.6.0', now });
  assert.equal(updated.show, false);
  const off = fetchAnswer(200, entry('0.7.0'));
  const r = await U.run({ fetchFn: off, settings: { updateCheck: false }, product: 'plugin', current: '0.5.1', now });
  assert.deepEqual(r, { found: null, show: false, reached: false, patch: null });
  assert.equal(off.seen.length, 0);
  const notDue = fetchAnswer(200, entry('0.7.0'));
  await U.run({ fetchFn: notDue, settings: { updateLastCheck: now - 1000 }, product: 'plugin', current: '0.5.1', now });
  assert.equal(notDue.seen.length, 0);
});

test('fetchLatest gives up after the time-out', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const pending = U.fetchLatest(() => new Promise(() => {}));
  t.mock.timers.tick(U.TIMEOUT_MS);
  assert.equal(await pending, null);
});
