'use strict';
// Golden songs: every style x length x track set (several seeds each, and a few hand-set choices)
// must make, note for note, the songs in tests/golden/corpus.json, in Node and in JavaScriptCore
// (the engine of the plug-in's web view), since every saved project is rebuilt from its seeds.
// After a deliberate change of the engine's songs, tests/golden/regenerate rewrites the corpus.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const Engine = require('../../web/engine.js');
const QMPlugin = require('../../web/plugin-core.js');
const Golden = require('../golden/songs.js');

const root = path.join(__dirname, '..', '..');
const corpusFile = path.join(root, 'tests', 'golden', 'corpus.json');
const corpus = JSON.parse(fs.readFileSync(corpusFile, 'utf8'));
const REGENERATE = 'After a deliberate change of the songs, run tests/golden/regenerate and note it.';

function findJsc() {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const file = path.join(dir || '.', 'jsc');
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return file;
    } catch (e) {
      // not in this folder
    }
  }
  return null;
}

// Started before the Node check so that both engines work at once.
function runJsc(jsc) {
  const files = ['web/engine.js', 'web/plugin-core.js', 'tests/golden/songs.js', 'tests/golden/jsc-check.js'];
  return new Promise((resolve, reject) => {
    const child = spawn(jsc, [...files.map((f) => path.join(root, f)), '--', corpusFile], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    child.on('error', reject);
    child.on('close', (code) => resolve({ code, out, err }));
  });
}

const jsc = findJsc();
const jscRun = jsc ? runJsc(jsc) : null;

test('the corpus covers every style, length and track set with several seeds', () => {
  const names = Object.keys(corpus);
  for (const genre of Object.keys(Engine.GENRES)) {
    for (const structure of ['loop', 'short', 'full']) {
      for (const set of Object.keys(Golden.TRACK_SETS)) {
        assert.ok(names.filter((n) => n.startsWith([genre, structure, set].join('/') + '/')).length >= 3, genre + ' ' + structure + ' ' + set);
      }
    }
  }
  assert.ok(names.filter((n) => n.startsWith('set/')).length >= 10);
});

test('every golden song comes out the same in Node', () => {
  const diffs = Golden.differences(corpus, Golden.fingerprints(Engine, QMPlugin));
  assert.deepEqual(diffs, [], diffs.length + ' songs changed. ' + REGENERATE);
});

test('a single changed note, tempo or section changes the fingerprint', () => {
  const c = Golden.cases(Engine).find((x) => x.name === 'pop/full/producer/0');
  const want = Golden.fingerprint(Engine, QMPlugin, c);
  assert.equal(want, corpus[c.name]);
  const changed = [
    (s) => { s.parts[7].notes[5].v += 1; },
    (s) => { s.parts[4].notes.at(-1).t += 1; },
    (s) => { s.bpm += 0.01; },
    (s) => { s.sections[2].type = 'verse'; },
  ];
  const print = (song) => [Golden.hashText(QMPlugin.songJson(song, { keys: QMPlugin.keyMap(song, true), ui: null })), Golden.hashBytes(Engine.toMidi(song))];
  const base = print(Golden.makeSong(Engine, QMPlugin, c));
  for (const change of changed) {
    const song = Golden.makeSong(Engine, QMPlugin, c);
    change(song);
    const now = print(song);
    assert.ok(now[0] !== base[0] || now[1] !== base[1], String(change));
  }
});

test('every golden song comes out the same in JavaScriptCore (jsc)', async (t) => {
  if (!jscRun) {
    t.skip('jsc is not installed (Debian package libjavascriptcoregtk-4.0-bin; scripts/setup installs it)');
    return;
  }
  const { code, out, err } = await jscRun;
  assert.equal(code, 0, err);
  const lines = out.trim().split('\n');
  assert.equal(lines[0], 'golden songs: ' + Object.keys(corpus).length + ' checked, 0 differ', lines.slice(0, 20).join('\n') + '\n' + err + REGENERATE);
});
