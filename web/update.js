// Quillmere update check: asks the maker's web site at most once a day which plug-in version is the
// newest, and vets the answer (version text, download link on the site's own host, plain notes).
// Loads unchanged as a browser script (global `QMUpdate`, after `QMValues`) and as a Node module.
(function (root, factory) {
  const config = root.QM_CONFIG || (typeof require === 'function' ? require('./config.js') : {});
  const values = root.QMValues || (typeof require === 'function' ? require('./values.js') : undefined);
  const api = factory(config, values);
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.QMUpdate = api;
})(typeof globalThis !== 'undefined' ? globalThis : this, function (config, Values) {
  'use strict';

  const SITE_HOST = String(config.siteHost || '').toLowerCase();
  const LATEST_URL = 'https://' + SITE_HOST + '/quillmere/api/latest';
  const DAY_MS = 24 * 60 * 60 * 1000;
  const TIMEOUT_MS = 8000;
  const MAX_NOTES = 500;
  const MAX_URL = 300;
  const MAX_ANSWER = 20000;

  const VERSION_RE = /^v?(0|[1-9]\d{0,3})\.(0|[1-9]\d{0,3})\.(0|[1-9]\d{0,3})$/;
  const { own, isObject } = Values;

  function parse(text) {
    if (typeof text !== 'string') return null;
    const m = VERSION_RE.exec(text.trim());
    return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
  }

  function compare(a, b) {
    const x = parse(a);
    const y = parse(b);
    if (!x || !y) return null;
    for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] > y[i] ? 1 : -1;
    return 0;
  }

  const isNewer = (latest, current) => compare(latest, current) === 1;

  function safeUrl(text) {
    if (typeof text !== 'string' || text.length > MAX_URL) return null;
    let url;
    try {
      url = new URL(text);
    } catch (e) {
      return null;
    }
    if (url.protocol !== 'https:' || url.hostname !== SITE_HOST) return null;
    if (url.port !== '' || url.username !== '' || url.password !== '') return null;
    if (!url.pathname.startsWith('/quillmere/')) return null;
    return url.href;
  }

  function cleanNotes(value) {
    if (typeof value !== 'string') return '';
    const text = value.replace(/\r\n/g, '\n').replace(/[\u0000-\u0009\u000B-\u001F\u007F]/g, '');
    return text.slice(0, MAX_NOTES).trim();
  }

  function pick(answer, product, current) {
    try {
      if (!isObject(answer) || !own(answer, product) || !isObject(answer[product])) return null;
      const entry = answer[product];
      const numbers = parse(entry.version);
      if (!numbers || !isNewer(entry.version, current)) return null;
      const url = safeUrl(entry.download_url);
      if (!url) return null;
      return { version: numbers.join('.'), url, notes: cleanNotes(entry.notes) };
    } catch (e) {
      return null;
    }
  }

  function due(lastCheck, now) {
    const n = Number(lastCheck);
    const last = lastCheck == null || !Number.isFinite(n) ? 0 : n;
    return last === 0 || now - last >= DAY_MS || now < last;
  }

  const shouldShow = (found, dismissedVersion) =>
    !!(found && typeof found.version === 'string' && found.version !== '' && found.version !== dismissedVersion);

  async function fetchLatest(fetchFunction) {
    const controller = typeof AbortController === 'function' ? new AbortController() : null;
    let timer = null;
    try {
      const timedOut = new Promise((resolve) => {
        timer = setTimeout(() => {
          if (controller) controller.abort();
          resolve(null);
        }, TIMEOUT_MS);
      });
      const request = (async () => {
        const response = await fetchFunction(LATEST_URL, controller ? { method: 'GET', signal: controller.signal } : { method: 'GET' });
        if (!response || !(response.status >= 200 && response.status <= 299)) return null;
        const text = await response.text();
        if (typeof text !== 'string' || text.length > MAX_ANSWER) return null;
        return JSON.parse(text);
      })().catch(() => null);
      return await Promise.race([request, timedOut]);
    } catch (e) {
      return null;
    } finally {
      clearTimeout(timer);
    }
  }

  function fromSaved(saved, product, current) {
    if (!isObject(saved)) return null;
    return pick({ [product]: { version: saved.version, download_url: saved.url, notes: saved.notes } }, product, current);
  }

  async function run(options) {
    const { fetchFn, product, current, now } = options || {};
    const settings = isObject(options && options.settings) ? options.settings : {};
    if (settings.updateCheck === false) return { found: null, show: false, reached: false, patch: null };
    let found = null;
    let reached = false;
    let patch = null;
    if (due(settings.updateLastCheck, now)) {
      const answer = await fetchLatest(fetchFn);
      if (answer) {
        reached = true;
        found = pick(answer, product, current);
        patch = { updateLastCheck: now, updateLatest: found };
      } else {
        found = fromSaved(settings.updateLatest, product, current);
      }
    } else {
      found = fromSaved(settings.updateLatest, product, current);
    }
    return { found, show: shouldShow(found, settings.updateDismissed), reached, patch };
  }

  return {
    LATEST_URL, SITE_HOST, DAY_MS, TIMEOUT_MS,
    parse, compare, isNewer, safeUrl, cleanNotes, pick, due, shouldShow, fetchLatest, fromSaved, run,
  };
});
