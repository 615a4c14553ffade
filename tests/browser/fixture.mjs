// Shared browser fixture: builds the page into a temp folder, launches Debian's Chromium through
// playwright-core with a fresh profile, serves the page from a made-up origin with no network at all,
// and installs a fake `window.__JUCE__.backend` that records every native call and answers it later
// (or never, for held names).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const ORIGIN = 'http://qm.test';
export const SITE = 'https://quillmere.tarvenhold.com';

export function buildPage() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-page-'));
  try {
    const file = path.join(dir, 'index.html');
    const run = spawnSync(process.execPath, [path.join(root, 'web', 'build'), file], { encoding: 'utf8' });
    if (run.status !== 0) throw new Error('page build failed: ' + run.stderr);
    return fs.readFileSync(file, 'utf8');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// One browser per test file. `site` answers requests to the maker's site: (route, request) => handled.
export async function launch() {
  const html = buildPage();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    viewport: { width: 1100, height: 760 },
  });
  const env = { context, site: null, strayRequests: [] };
  await context.route('**/*', async (route) => {
    const url = route.request().url();
    if (url === ORIGIN + '/index.html') return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: html });
    if (url.startsWith(SITE + '/') && env.site) return env.site(route, route.request());
    env.strayRequests.push(url);
    return route.abort();
  });
  env.close = async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return env;
}

// The fake native side, run in the page before its own scripts (shared with the WebKitGTK page runner).
const FAKE_BRIDGE = fs.readFileSync(path.join(root, 'tests', 'webkit', 'fake-bridge.js'), 'utf8');

// A new page with the fake bridge; options: answers, hold, storage, nativeStore, noBridge, viewport.
export async function openPage(env, options = {}) {
  const page = await env.context.newPage();
  if (options.viewport) await page.setViewportSize(options.viewport);
  await page.addInitScript({ content: 'window.QM_FAKE_OPTIONS = ' + JSON.stringify(options) + ';\n' + FAKE_BRIDGE });
  // Waits for the page's events only: the ceiling allows for a machine loaded several times over.
  page.setDefaultTimeout(60000);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.errors = errors;
  // The first page of each file loads while the other files start their browsers: allow it more time.
  await page.goto(ORIGIN + '/index.html', { timeout: 120000 });
  return page;
}

export const calls = (page, name) => page.evaluate((n) => window.__fake.calls.filter((c) => !n || c.name === n), name);

export async function waitForCalls(page, name, count = 1) {
  await page.waitForFunction(([n, c]) => window.__fake.calls.filter((x) => x.name === n).length >= c, [name, count]);
  return calls(page, name);
}

export const emit = (page, id, payload) => page.evaluate(([i, p]) => window.__fake.emit(i, p), [id, payload]);

export const sentSongs = async (page) => (await calls(page, 'qmSetSong')).map((c) => JSON.parse(c.params[0]));

export const statusText = (page, id = 'status') => page.locator('#' + id).textContent();

// Waits until the first song is on screen (start-up finished).
export async function ready(page) {
  await page.waitForFunction(() => document.querySelectorAll('#parts .prow').length > 0);
}

// Adds one note to a part in the note editor, so its kind has notes edited by hand, and closes the editor.
export async function editByHand(page, kind) {
  await page.click(`.prow[data-kind="${kind}"] .edit`);
  const box = await page.locator('#rollCanvas').boundingBox();
  await page.mouse.click(box.x + 60, box.y + 10);
  await page.waitForFunction(() => /is edited/.test(document.getElementById('status').textContent));
  await page.click('#rollDone');
}

export function outputDir() {
  const dir = path.join(root, 'test-output');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}
