// Songs made by the page's engine and turned into song JSON by the hand-over helpers must be read by
// the processor's reader with every note kept; a broken text must be refused.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const Engine = require('../../web/engine.js');
const QMPlugin = require('../../web/plugin-core.js');

const checker = process.env.QM_SONG_JSON_CHECK;
const styles = Object.keys(Engine.GENRES);
const allKinds = Object.keys(Engine.ROLES);

function songFor(genre, structure) {
  const tracks = allKinds.map((role, i) => ({ id: role + '-' + i, role }));
  return Engine.generate({ genre, structure, tracks, seeds: { song: 101, chords: 202, drums: 303, bass: 404, melody: 505 } });
}

function noteCount(song) {
  return song.parts.slice(0, 16).reduce((sum, p) => sum + p.notes.length, 0);
}

test('the processor reads every style\'s song JSON with all its notes', { skip: !checker && 'QM_SONG_JSON_CHECK not set' }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-roundtrip-'));
  const files = [];
  const expected = [];
  for (const genre of styles) {
    for (const structure of ['loop', 'full']) {
      const song = songFor(genre, structure);
      QMPlugin.assignChannels(song);
      const json = QMPlugin.songJson(song, { out: 'builtin', follow: true, keys: QMPlugin.keyMap(song, true), ui: null });
      const file = path.join(dir, genre + '-' + structure + '.json');
      fs.writeFileSync(file, json);
      files.push(file);
      expected.push('accepted ' + noteCount(song));
    }
  }
  const broken = path.join(dir, 'broken.json');
  fs.writeFileSync(broken, fs.readFileSync(files[0], 'utf8').slice(0, -20));
  files.push(broken);
  expected.push('refused');

  const lines = execFileSync(checker, files, { encoding: 'utf8' }).trim().split('\n');
  assert.deepStrictEqual(lines, expected);
  fs.rmSync(dir, { recursive: true, force: true });
});
