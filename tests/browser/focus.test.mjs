// The page for a keyboard user in Chromium: the same script the WebKitGTK runner drives
// (tests/webkit/focus-page.js), here with Playwright's real key and pointer input and its pictures of
// the page, at the default window size and the smallest and largest the editor allows.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, openPage } from './fixture.mjs';

const webkitDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'webkit');
const RING = fs.readFileSync(path.join(webkitDir, 'focus-ring.js'), 'utf8');
const SCRIPT = fs.readFileSync(path.join(webkitDir, 'focus-page.js'), 'utf8');

// The runner's key names (X key names) as Playwright's.
const KEYS = { Return: 'Enter', Right: 'ArrowRight', Left: 'ArrowLeft', 'shift+Tab': 'Shift+Tab' };

// The runner's message handler, answered by Playwright: input, pixels, log and done.
const HANDLER = `window.webkit = { messageHandlers: { qm: { postMessage: async (m) => {
  const answer = await window.qmRunner(m);
  if (m.op !== 'pixels' || !answer) return answer;
  // The picture comes as PNG: its pixels, three bytes each, as the WebKitGTK runner answers them.
  const image = await createImageBitmap(new Blob([Uint8Array.from(atob(answer.png), (c) => c.charCodeAt(0))], { type: 'image/png' }));
  const canvas = document.createElement('canvas');
  canvas.width = image.width;
  canvas.height = image.height;
  const context = canvas.getContext('2d');
  context.drawImage(image, 0, 0);
  const rgba = context.getImageData(0, 0, image.width, image.height).data;
  let text = '';
  for (let i = 0; i < rgba.length; i += 4) text += String.fromCharCode(rgba[i], rgba[i + 1], rgba[i + 2]);
  return { x: answer.x, y: answer.y, width: image.width, height: image.height, rgb: btoa(text) };
} } } };`;

// The runner's answers, from Playwright: the driver's steps, pictures, log lines and the end of the run.
async function runnerAnswer(page, m, done) {
  if (m.op === 'log') console.log(m.text);
  if (m.op === 'done') done.set(page, m);
  if (m.op === 'input') {
    for (const [kind, a, b] of m.steps) {
      if (kind === 'key') await page.keyboard.press(KEYS[a] || a);
      else if (kind === 'move') await page.mouse.move(a, b);
      else if (kind === 'down' || kind === 'click') await page.mouse.down();
      if (kind === 'up' || kind === 'click') await page.mouse.up();
    }
    return true;
  }
  if (m.op === 'pixels') {
    const { width, height } = page.viewportSize();
    const x = Math.max(0, m.x);
    const y = Math.max(0, m.y);
    const clip = { x, y, width: Math.min(m.x + m.width, width) - x, height: Math.min(m.y + m.height, height) - y };
    if (clip.width <= 0 || clip.height <= 0) return null;
    return { x, y, png: (await page.screenshot({ clip })).toString('base64') };
  }
  return null;
}

let env;
const done = new Map();
before(async () => {
  env = await launch();
  await env.context.exposeBinding('qmRunner', ({ page }, m) => runnerAnswer(page, m, done));
});
after(async () => { await env.close(); });

// The three sizes at once, each in its own page: a picture of every Tab stop twice over takes a while.
describe('the page for a keyboard user', { concurrency: true }, () => {
  for (const [width, height] of [[1100, 760], [720, 480], [2400, 1800]]) {
    test(`every Tab stop shows its whole ring and every dialog gives the focus back at ${width}x${height}`, async () => {
      const page = await openPage(env, { viewport: { width, height } });
      await page.evaluate(HANDLER);
      await page.evaluate(RING);
      await page.evaluate(SCRIPT);
      assert.ok(done.has(page), 'the script ended without a result');
      assert.ok(done.get(page).ok, done.get(page).text);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
});
