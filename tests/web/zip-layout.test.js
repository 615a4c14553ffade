'use strict';
// The song pack's archive, field by field, against the zip format: every local header, central
// directory entry and the end record, with the values the format and our stored, single-disk,
// UTF-8-named archives call for (not the values the writer happens to use). Unpacking programs
// tolerate many wrong fields, so reading the archive back is not enough; Debian's zipinfo and
// Python's zipfile then read each field back on their own.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { spawnSync } = require('node:child_process');
const Engine = require('../../web/engine.js');

const SIGNATURE = { local: 0x04034B50, central: 0x02014B50, end: 0x06054B50 };
const VERSION_2_0 = 20; // stored files with UTF-8 names need nothing later; high byte 0: made on MS-DOS
const UTF8_NAME_FLAG = 0x0800; // bit 11; nothing else (no encryption, no data descriptor)
const STORED = 0;
const MIDNIGHT = 0;
const JANUARY_1_1980 = (0 << 9) | (1 << 5) | 1; // DOS date: years since 1980, month, day

// [field, offset, bytes] of each record, as the format lays them out.
const LOCAL_HEADER = [['signature', 0, 4], ['version needed', 4, 2], ['flags', 6, 2], ['method', 8, 2],
  ['time', 10, 2], ['date', 12, 2], ['crc', 14, 4], ['compressed size', 18, 4], ['size', 22, 4],
  ['name length', 26, 2], ['extra length', 28, 2]];
const CENTRAL_ENTRY = [['signature', 0, 4], ['version made by', 4, 2], ['version needed', 6, 2], ['flags', 8, 2],
  ['method', 10, 2], ['time', 12, 2], ['date', 14, 2], ['crc', 16, 4], ['compressed size', 20, 4],
  ['size', 24, 4], ['name length', 28, 2], ['extra length', 30, 2], ['comment length', 32, 2],
  ['disk number start', 34, 2], ['internal attributes', 36, 2], ['external attributes', 38, 4],
  ['local header offset', 42, 4]];
const END_RECORD = [['signature', 0, 4], ['this disk', 4, 2], ['central directory disk', 6, 2],
  ['entries on this disk', 8, 2], ['entries', 10, 2], ['central directory size', 12, 4],
  ['central directory offset', 16, 4], ['comment length', 20, 2]];
const LOCAL_FIXED = 30;
const CENTRAL_FIXED = 46;
const END_FIXED = 22;

function readRecord(bytes, at, layout) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out = {};
  for (const [field, offset, size] of layout) {
    out[field] = size === 2 ? view.getUint16(at + offset, true) : view.getUint32(at + offset, true);
  }
  return out;
}

// What each record must hold for files [{name, data}] stored one after another in that order.
function expectedRecords(files) {
  const entries = [];
  let offset = 0;
  for (const f of files) {
    const name = Buffer.from(f.name, 'utf8');
    const data = Buffer.from(f.data);
    const shared = { 'version needed': VERSION_2_0, flags: UTF8_NAME_FLAG, method: STORED, time: MIDNIGHT,
      date: JANUARY_1_1980, crc: zlib.crc32(data), 'compressed size': data.length, size: data.length,
      'name length': name.length, 'extra length': 0 };
    entries.push({
      name, data, offset,
      local: { signature: SIGNATURE.local, ...shared },
      central: { signature: SIGNATURE.central, 'version made by': VERSION_2_0, ...shared, 'comment length': 0,
        'disk number start': 0, 'internal attributes': 0, 'external attributes': 0, 'local header offset': offset },
    });
    offset += LOCAL_FIXED + name.length + data.length;
  }
  const centralSize = entries.reduce((sum, e) => sum + CENTRAL_FIXED + e.name.length, 0);
  const end = { signature: SIGNATURE.end, 'this disk': 0, 'central directory disk': 0,
    'entries on this disk': files.length, entries: files.length, 'central directory size': centralSize,
    'central directory offset': offset, 'comment length': 0 };
  return { entries, end, length: offset + centralSize + END_FIXED };
}

// Walks the archive from its first byte: every local header with its name and data, every central
// entry with its name, the end record, and nothing after it.
function checkLayout(archive, files, label) {
  const want = expectedRecords(files);
  const bytes = Buffer.from(archive);
  assert.equal(bytes.length, want.length, label + ': archive length');
  let at = 0;
  for (const [i, e] of want.entries.entries()) {
    const where = label + ', local header ' + i;
    assert.equal(at, e.offset, where + ': offset');
    assert.deepEqual(readRecord(bytes, at, LOCAL_HEADER), e.local, where);
    at += LOCAL_FIXED;
    assert.deepEqual(bytes.subarray(at, at + e.name.length), e.name, where + ': name');
    at += e.name.length;
    assert.deepEqual(bytes.subarray(at, at + e.data.length), e.data, where + ': data');
    at += e.data.length;
  }
  assert.equal(at, want.end['central directory offset'], label + ': the central directory follows the last file');
  for (const [i, e] of want.entries.entries()) {
    const where = label + ', central entry ' + i;
    assert.deepEqual(readRecord(bytes, at, CENTRAL_ENTRY), e.central, where);
    at += CENTRAL_FIXED;
    assert.deepEqual(bytes.subarray(at, at + e.name.length), e.name, where + ': name');
    at += e.name.length;
  }
  assert.deepEqual(readRecord(bytes, at, END_RECORD), want.end, label + ': end record');
  assert.equal(at + END_FIXED, bytes.length, label + ': nothing after the end record');
}

// A generated song with many parts: its pack holds the full song, every part and the read-me.
function generatedPack() {
  const song = Engine.generate({ genre: 'rock', structure: 'full', seeds: { song: 21, chords: 22, drums: 23, bass: 24, melody: 25 },
    tracks: ['drums', 'bass', 'chords', 'keys', 'pad', 'melody', 'counter', 'arp'] });
  return Engine.midiPack(song);
}

// Names outside ASCII (their lengths count bytes, not characters), an empty file, a one-byte file.
const SMALL_FILES = [{ name: 'Ünïcode ☃.mid', data: Uint8Array.from([0x4D, 0x54, 0x68, 0x64]) },
  { name: 'empty.txt', data: new Uint8Array(0) }, { name: 'a', data: Uint8Array.from([0]) }];

test('the song pack and small archives hold every zip field the format calls for', () => {
  const pack = generatedPack();
  assert.ok(pack.files.length >= 10, 'a pack of ' + pack.files.length + ' files');
  checkLayout(pack.zip, pack.files, 'song pack');
  checkLayout(Engine.zip(SMALL_FILES), SMALL_FILES, 'small archive');
  checkLayout(Engine.zip([]), [], 'empty archive');
});

function tool(command, args) {
  const r = spawnSync(command, args, { encoding: 'utf8', env: { ...process.env, LC_ALL: 'C.UTF-8', PYTHONIOENCODING: 'utf-8' },
    maxBuffer: 64 << 20 });
  return r.error ? null : r;
}

// zipinfo -v prints each central entry and the end record as "label: value" lines.
function zipinfoEntries(text) {
  return text.split(/\nCentral directory entry #\d+:\n-+\n/).slice(1).map((block) => {
    const fields = {};
    for (const line of block.split('\n')) {
      const m = /^ {2}(\S[^:]*):\s+(.*)$/.exec(line);
      if (m) fields[m[1]] = m[2].trim();
    }
    return fields;
  });
}

test('zipinfo reads every central entry and the end record back as a single-disk stored archive', (t) => {
  const probe = tool('zipinfo', ['-h']);
  if (!probe || probe.status !== 0) return t.skip('zipinfo is not installed (Debian package unzip)');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-zip-layout-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const cases = [['song pack', generatedPack().files], ['small archive', SMALL_FILES]];
  for (const [label, files] of cases) {
    const file = path.join(dir, 'archive.zip');
    fs.writeFileSync(file, Engine.zip(files));
    const r = tool('zipinfo', ['-v', file]);
    assert.equal(r.status, 0, label + ': ' + r.stdout + r.stderr);
    const want = expectedRecords(files);
    const endOffset = want.length - END_FIXED;
    assert.match(r.stdout, new RegExp('Actual end-cent-dir record offset: +' + endOffset + ' '), label);
    assert.match(r.stdout, new RegExp('Expected end-cent-dir record offset: +' + endOffset + ' '), label);
    assert.match(r.stdout, new RegExp('This zipfile constitutes the sole disk of a single-part archive; its\\s+' +
      'central directory contains ' + files.length + ' entries\\.'), label);
    assert.match(r.stdout, /There is no zipfile comment\./, label);
    const read = zipinfoEntries(r.stdout);
    assert.equal(read.length, files.length, label);
    read.forEach((fields, i) => {
      const e = want.entries[i];
      assert.deepEqual({
        offset: fields['offset of local header from start of archive'],
        origin: fields['file system or operating system of origin'],
        made: fields['version of encoding software'],
        needed: fields['minimum software version required to extract'],
        method: fields['compression method'],
        security: fields['file security status'],
        descriptor: fields['extended local header'],
        modified: fields['file last modified on (DOS date/time)'],
        crc: fields['32-bit CRC value (hex)'],
        compressed: fields['compressed size'],
        size: fields['uncompressed size'],
        extra: fields['length of extra field'],
        comment: fields['length of file comment'],
        disk: fields['disk number on which file begins'],
        type: fields['apparent file type'],
        external: fields['non-MSDOS external file attributes'],
        dos: fields['MS-DOS file attributes (00 hex)'],
      }, {
        offset: String(e.offset), origin: 'MS-DOS, OS/2 or NT FAT', made: '2.0', needed: '2.0',
        method: 'none (stored)', security: 'not encrypted', descriptor: 'no', modified: '1980 Jan 1 00:00:00',
        crc: zlib.crc32(e.data).toString(16).padStart(8, '0'), compressed: e.data.length + ' bytes',
        size: e.data.length + ' bytes', extra: '0 bytes', comment: '0 characters', disk: 'disk 1',
        type: 'binary', external: '000000 hex', dos: 'none',
      }, label + ', entry ' + i);
    });
  }
});

const ZIPFILE_READER = `
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
out = []
for i in z.infolist():
    data = z.read(i)  # reads the local header too: its signature and name must agree
    out.append({"name": i.filename, "made": [i.create_system, i.create_version], "needed": i.extract_version,
                "flags": i.flag_bits, "method": i.compress_type, "when": list(i.date_time), "crc": i.CRC,
                "sizes": [i.compress_size, i.file_size, len(data)], "disk": i.volume,
                "attributes": [i.internal_attr, i.external_attr], "offset": i.header_offset,
                "extra": i.extra.hex(), "comment": i.comment.hex()})
print(json.dumps({"entries": out, "comment": z.comment.hex()}))
`;

test('Python\'s zipfile reads every central entry back with the format\'s values', (t) => {
  const probe = tool('python3', ['-c', 'import zipfile']);
  if (!probe || probe.status !== 0) return t.skip('python3 is not installed');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-zip-layout-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  for (const [label, files] of [['song pack', generatedPack().files], ['small archive', SMALL_FILES]]) {
    const file = path.join(dir, 'archive.zip');
    fs.writeFileSync(file, Engine.zip(files));
    const r = tool('python3', ['-c', ZIPFILE_READER, file]);
    assert.equal(r.status, 0, label + ': ' + r.stderr);
    const read = JSON.parse(r.stdout);
    assert.equal(read.comment, '', label);
    assert.deepEqual(read.entries, expectedRecords(files).entries.map((e) => ({
      name: e.name.toString('utf8'), made: [0, VERSION_2_0], needed: VERSION_2_0, flags: UTF8_NAME_FLAG,
      method: STORED, when: [1980, 1, 1, 0, 0, 0], crc: zlib.crc32(e.data),
      sizes: [e.data.length, e.data.length, e.data.length], disk: 0, attributes: [0, 0], offset: e.offset,
      extra: '', comment: '',
    })), label);
  }
});

test('an entry name longer than 255 bytes keeps its start and its extension, cut at a character', () => {
  const cases = [
    ['a' + 'x'.repeat(254), 'a' + 'x'.repeat(254)], // 255 bytes: kept whole
    ['a' + 'x'.repeat(255), 'a' + 'x'.repeat(254)], // no extension: nothing added
    ['a' + 'x'.repeat(300) + '.mid', 'a' + 'x'.repeat(250) + '.mid'],
    ['b' + '☃'.repeat(100) + '.txt', 'b' + '☃'.repeat(83) + '.txt'], // 84 snowmen would need 257 bytes
  ];
  for (const [name, want] of cases) {
    const archive = Buffer.from(Engine.zip([{ name, data: Buffer.from('hi') }]));
    const header = readRecord(archive, 0, LOCAL_HEADER);
    const stored = archive.subarray(LOCAL_FIXED, LOCAL_FIXED + header['name length']).toString('utf8');
    assert.equal(stored, want, name.slice(0, 8) + '… of ' + Buffer.byteLength(name) + ' bytes');
    checkLayout(archive, [{ name: want, data: Buffer.from('hi') }], 'the cut name');
  }
});
