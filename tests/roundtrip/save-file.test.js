// The zip of a song's MIDI files, built by the page's engine and base64-encoded as the screen sends it,
// must come out of the native Save road as a sound zip holding exactly those bytes.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const Engine = require('../../web/engine.js');
const L = require('../../web/screen-logic.js');

const saver = process.env.QM_SAVE_FILE_CHECK;

function hasUnzip() {
  try { execFileSync('unzip', ['-v'], { stdio: 'ignore' }); return true; } catch (e) { return false; }
}

test('a saved song zip passes unzip\'s test with every file the page packed',
  { skip: (!saver && 'QM_SAVE_FILE_CHECK not set') || (!hasUnzip() && 'unzip is not installed') }, () => {
    const tracks = Object.keys(Engine.ROLES).map((role, i) => ({ id: role + '-' + i, role }));
    const song = Engine.generate({ genre: Object.keys(Engine.GENRES)[0], structure: 'full', tracks,
      seeds: { song: 11, chords: 22, drums: 33, bass: 44, melody: 55 } });
    const pack = Engine.midiPack(song);

    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-save-'));
    const text = path.join(dir, 'zip.b64');
    const target = path.join(dir, pack.base + ' - MIDI files.zip');
    fs.writeFileSync(text, L.b64(pack.zip));

    assert.strictEqual(execFileSync(saver, [text, target], { encoding: 'utf8' }), 'written ' + pack.zip.length + '\n');
    assert.deepStrictEqual(new Uint8Array(fs.readFileSync(target)), pack.zip);

    const report = execFileSync('unzip', ['-t', target], { encoding: 'utf8' });
    assert.match(report, /No errors detected/);
    for (const file of pack.files) assert.ok(report.includes('testing: ' + file.name), file.name + ' is in the zip:\n' + report);
    const listed = execFileSync('unzip', ['-Z1', target], { encoding: 'utf8' }).trim().split('\n');
    assert.deepStrictEqual(listed, pack.files.map(f => f.name));

    fs.writeFileSync(text, L.b64(pack.zip).slice(0, -1));
    assert.strictEqual(execFileSync(saver, [text, path.join(dir, 'broken.zip')], { encoding: 'utf8' }), 'refused\n');
    assert.ok(!fs.existsSync(path.join(dir, 'broken.zip')), 'broken base64 writes nothing');
    fs.rmSync(dir, { recursive: true, force: true });
  });
