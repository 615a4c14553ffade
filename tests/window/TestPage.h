#pragma once

// The page the window tests load. It drives the bridge the way the real page's
// wrapper does and reports what it saw through the native function "report".
inline constexpr const char* testPage = R"page(<!doctype html>
<html><head><meta charset="utf-8">
<style>
  html, body { margin: 0; height: 100%; background: #2a7f62; color: #ffffff; font: 40px sans-serif; }
  h1 { margin: 0; padding: 80px 60px; }
</style>
<script>
const storeAtStart = (typeof window.QM_NATIVE_STORE === 'object' && window.QM_NATIVE_STORE !== null)
  ? window.QM_NATIVE_STORE.greeting : null;
const backend = window.__JUCE__.backend;
let next = 0;
const waiting = new Map();
backend.addEventListener('__juce__complete', ({ promiseId, result }) => {
  const resolve = waiting.get(promiseId);
  if (resolve) { waiting.delete(promiseId); resolve(result); }
});
function call(name, ...params) {
  return new Promise(resolve => {
    const id = ++next;
    waiting.set(id, resolve);
    backend.emitEvent('__juce__invoke', { name, params, resultId: id });
  });
}
const heard = [];
backend.addEventListener('qmTick', v => heard.push(v));
const sleep = ms => new Promise(r => setTimeout(r, ms));

async function bridge() {
  let unknownAnswered = false;
  call('qmNoSuchFunction').then(() => { unknownAnswered = true; });
  const echo = await call('echo', 1, 'two', { three: [3, 3.5] }, null, true, 'é<"\\\u2028\u0007');
  await call('sendEvents');
  const late = [];
  backend.addEventListener('qmUnheard', v => late.push(v));
  await call('echo');
  const status = async path => (await fetch(path)).status;
  const statuses = [await status('/index.html?x=1'), await status('/'), await status('/INDEX.html'), await status('/other.js')];
  await call('report', { storeAtStart, echo, heard, late, statuses, unknownAnswered, text: document.querySelector('h1').textContent });
}

async function reload(mode) {
  if (mode === 'reload-first') {
    call('hold');
    await call('echo');
    location.reload();
  } else {
    await call('report', { echo: await call('echo', 'fresh') });
  }
}

async function navigate() {
  location.href = 'https://example.invalid/';
  const opened = window.open('https://example.invalid/');
  await sleep(700);
  await call('report', { href: location.href, opened: opened === null });
}

// The largest answer the page is ever given (a 16 MiB kit file), the largest call it makes (a song of
// 15 MiB of characters that take two bytes each in the message), and calls that cost more than a
// page message may: too many bytes, too many elements (arguments, array items, keys), a text holding
// U+0000, and one with a result id beyond 64 bits.
async function big() {
  const kit = await call('kit');
  const bytes = atob(kit.data);
  let sum = 0;
  for (let i = 0; i < bytes.length; ++i) sum = (sum * 31 + bytes.charCodeAt(i)) >>> 0;
  const tooBig = await call('echo', 'song.zip', 'A'.repeat(70000000));
  const largestSong = await call('measure', '"'.repeat(15 * 1024 * 1024));
  const atBound = (await call('echo', ...new Array(250).fill(0))).length;
  const overBound = await call('echo', ...new Array(251).fill(0));
  const manyItems = await call('echo', new Array(4000000).fill(0));
  const manyKeys = await call('echo', Object.fromEntries(Array.from({ length: 300 }, (_, i) => ['k' + i, i])));
  const withU0000 = await call('echo', 'a\u0000b');
  const largeId = await new Promise((resolve) => {
    waiting.set(1e19, resolve);
    backend.emitEvent('__juce__invoke', { name: 'echo', params: new Array(300).fill(0), resultId: 1e19 });
  });
  await call('report', { name: kit.name, length: kit.data.length, bytes: bytes.length, sum, tooBig,
    largestSong, atBound, overBound, manyItems, manyKeys, withU0000, largeId });
}

// Two of the largest answers at once, more than the channel holds while the helper is held up: each
// call still ends, the second with a refusal when there was no room for it.
async function twoBig() {
  const answers = await Promise.all([call('kit'), call('kit')]);
  await call('report', { lengths: answers.map((a) => (typeof a === 'string' ? a.length : -1)) });
}

// Reports, then keeps calling "chatter" and fetching an address of its own every millisecond, on every
// event it hears and as it is let go; told to wander, it also goes to another page every millisecond.
async function chatter() {
  await call('report', {});
  const chat = () => backend.emitEvent('__juce__invoke', { name: 'chatter', params: [], resultId: 0 });
  setInterval(chat, 1);
  setInterval(() => fetch('/from-let-go').catch(() => {}), 1); // seen by the window serving the page
  backend.addEventListener('qmTick', chat);
  backend.addEventListener('qmPing', () => fetch('/heard-by-old').catch(() => {})); // seen by the window serving the page
  backend.addEventListener('qmWander', () => setInterval(() => { location.href = '/?wander'; }, 1));
  window.addEventListener('pagehide', chat);
}

(async () => {
  const mode = await call('mode');
  if (mode === 'bridge') await bridge();
  else if (mode.startsWith('reload')) await reload(mode);
  else if (mode === 'navigate') await navigate();
  else if (mode === 'show') await call('report', {});
  else if (mode === 'big') await big();
  else if (mode === 'two big') await twoBig();
  else if (mode === 'chatter') await chatter();
})();
</script></head>
<body><h1>Quillmere ✓ page</h1></body></html>
)page";
