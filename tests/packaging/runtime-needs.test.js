'use strict';
// The README's list of what the built binaries need at run time, held to what they load: every
// library a binary names (readelf -d, NEEDED) must come from a Debian package that the list names for
// it, that one of those pulls in, or that every Debian system has (essential and required packages
// and what they pull in); and every package the list names must give the binary one of its libraries.
// Run by CTest, which passes the binaries' paths.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const BINARIES = [
  { entry: 'the plug-in', file: process.env.QM_PLUGIN_BINARY },
  { entry: 'the Standalone app', file: process.env.QM_STANDALONE_BINARY },
  { entry: 'the page helper', file: process.env.QM_WEBVIEW_HELPER },
];

const run = (command, args) => execFileSync(command, args, { encoding: 'utf8', maxBuffer: 64 << 20 });

// "- the plug-in: `a` (why), `b` ..." lines of the README's section on installing: entry -> packages.
function readmeLists() {
  const readme = fs.readFileSync(path.join(__dirname, '..', '..', 'README.md'), 'utf8');
  const lists = new Map();
  for (const { entry } of BINARIES) {
    const line = readme.split('\n').find((l) => l.startsWith('- ' + entry + ': '));
    assert.ok(line, 'the README has no line "- ' + entry + ': ..."');
    lists.set(entry, [...line.matchAll(/`([^`]+)`/g)].map((m) => m[1]));
  }
  return lists;
}

function neededLibraries(file) {
  return [...run('readelf', ['-d', file]).matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
}

// Library file name -> the installed packages that hold it in the system's library folders.
function packagesOf(libraries) {
  const owners = new Map(libraries.map((l) => [l, new Set()]));
  for (const line of run('dpkg', ['-S', ...libraries.map((l) => '*/' + l)]).split('\n')) {
    const at = line.lastIndexOf(': ');
    if (at < 0) continue;
    const file = line.slice(at + 2);
    if (!/^(\/usr)?\/lib\/x86_64-linux-gnu\/[^/]+$/.test(file) || !owners.has(path.basename(file))) continue;
    for (const p of line.slice(0, at).split(', ')) owners.get(path.basename(file)).add(p.replace(/:.*/, ''));
  }
  return owners;
}

// The installed packages with what each pulls in (Depends and Pre-Depends, every alternative).
function installedPackages() {
  const packages = new Map();
  const format = '${Package}\\t${Essential}\\t${Priority}\\t${Pre-Depends}, ${Depends}\\t${db:Status-Abbrev}\\n';
  for (const line of run('dpkg-query', ['-W', '-f=' + format]).split('\n')) {
    const [name, essential, priority, depends, status] = line.split('\t');
    if (!name || !/^.i/.test(status || '')) continue;
    const pulls = depends.split(/[,|]/).map((d) => d.trim().split(/[\s:(]/)[0]).filter(Boolean);
    packages.set(name, { base: essential === 'yes' || priority === 'required', pulls });
  }
  return packages;
}

function withWhatTheyPull(start, packages) {
  const seen = new Set();
  const todo = [...start];
  while (todo.length) {
    const name = todo.pop();
    if (seen.has(name) || !packages.has(name)) continue;
    seen.add(name);
    todo.push(...packages.get(name).pulls);
  }
  return seen;
}

test('the README names what each binary needs at run time, and nothing it does not', (t) => {
  if (BINARIES.some((b) => !b.file)) return t.skip('run by CTest, which names the built binaries');
  const lists = readmeLists();
  const packages = installedPackages();
  const everywhere = withWhatTheyPull([...packages].filter(([, p]) => p.base).map(([name]) => name), packages);

  for (const { entry, file } of BINARIES) {
    const listed = lists.get(entry);
    for (const name of listed) assert.ok(packages.has(name), entry + ': `' + name + '` is not an installed Debian package');
    const covered = new Set([...everywhere, ...withWhatTheyPull(listed, packages)]);
    const owners = packagesOf(neededLibraries(file));
    for (const [library, from] of owners) {
      assert.ok(from.size > 0, entry + ' needs ' + library + ', which no installed package holds');
      assert.ok([...from].some((p) => covered.has(p)),
        entry + ' needs ' + library + ' (Debian package ' + [...from].join(' or ') + '), which the README does not name');
    }
    const giving = new Set([...owners.values()].flatMap((from) => [...from]));
    for (const name of listed)
      assert.ok(giving.has(name), 'the README names `' + name + '` for ' + entry + ', which loads no library of it');
  }
});
