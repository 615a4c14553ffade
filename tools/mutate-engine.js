#!/usr/bin/env node
// Mutation check of the song engine's safety net (not part of CI): plants one-line changes in
// web/engine.js, one at a time, each of the kind a careful developer can still make (a boundary < that
// becomes <=, a constant, a probability, a rounding, a draw order, a table entry, a signature token),
// and runs the page tests on each. A mutant is caught when `node --test tests/web` fails. The Node half
// of the golden check (the comparison tests/web/golden-songs.test.js makes: every golden song's
// fingerprints and the recent-songs table) is tried first, since a mutant that changes a golden song
// fails that test; only a mutant it lets through runs the whole folder, the jsc half included.
//
// The checked-out tree is never written: every worker copies the whole tree as it stands (every file
// git tracks or would add, uncommitted changes included; build outputs and node_modules left out) into
// a temporary folder, writes each mutant there, puts the original file back after each run and
// removes the folder when the script ends, whether it finishes, fails or is interrupted. Before any
// mutant is planted the unmutated copy must pass the golden check and the whole folder: a test that
// fails without a mutant would count every mutant as caught, so the script names the failing tests
// and stops.
//
//   tools/mutate-engine.js [--count N] [--jobs J] [--seed S] [--all] [--list] [--only ID,ID] [--match RE] [--json FILE]
//
// --count    how many mutants to plant, spread evenly over the kinds of change (default 120)
// --jobs     mutants run at once, each in its own copy (default 2; the machine may be shared)
// --seed     which mutants the sample takes (default 1); the same seed plants the same mutants
// --all      every mutant the operators make (thousands: slow)
// --list     print the sampled mutants and stop
// --only     run just these mutant ids (as printed), for instance after adding a golden song
// --match    every mutant of the lines this regular expression finds (an audit of chosen rules)
// --json     also write every result to FILE
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const vm = require('vm');
const { spawn, spawnSync } = require('child_process');

const ROOT = path.join(__dirname, '..');
const ENGINE = path.join('web', 'engine.js');
// Exit 1 when any golden song or recent-songs case differs, run in the copy's root.
const GOLDEN_CHECK = [
  "const fs = require('fs');",
  "const Engine = require('./web/engine.js');",
  "const Golden = require('./tests/golden/songs.js');",
  "const now = Golden.allFingerprints(Engine, require('./web/plugin-core.js'));",
  "const held = (f) => JSON.parse(fs.readFileSync('tests/golden/' + f, 'utf8'));",
  "const diffs = Golden.differences(held('corpus.json'), now.songs).length + Golden.differences(held('texts.json'), now.texts).length;",
  'process.exit(diffs + Golden.recentDifferences(Engine).length > 0 ? 1 : 0);',
].join('\n');
const RUN_LIMIT_MS = 240000;

function parseArgs(argv) {
  const args = { count: 120, jobs: 2, seed: 1, all: false, list: false, only: null, match: null, json: null };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(a + ' needs a value');
      return argv[++i];
    };
    if (a === '--count') args.count = Number(value());
    else if (a === '--jobs') args.jobs = Number(value());
    else if (a === '--seed') args.seed = Number(value());
    else if (a === '--all') args.all = true;
    else if (a === '--list') args.list = true;
    else if (a === '--only') args.only = new Set(value().split(',').map(Number));
    else if (a === '--match') args.match = new RegExp(value());
    else if (a === '--json') args.json = value();
    else throw new Error('unknown argument ' + a);
  }
  if (!(args.count > 0) || !(args.jobs > 0)) throw new Error('--count and --jobs must be positive');
  return args;
}

// ----- the operators: each gives the mutated versions of one line -----

// Every match of `re` in `line` replaced on its own by `to(match)`; `skip(line, index, match)` vetoes.
function eachMatch(line, re, to, skip) {
  const out = [];
  const g = new RegExp(re.source, 'g');
  let m;
  while ((m = g.exec(line)) !== null) {
    if (skip && skip(line, m.index, m[0])) continue;
    const replaced = to(m);
    if (replaced === null || replaced === m[0]) continue;
    out.push(line.slice(0, m.index) + replaced + line.slice(m.index + m[0].length));
  }
  return out;
}

// Inside a quoted string or after a line comment: no code to change there.
function inTextOrComment(line, index) {
  let quote = null;
  for (let i = 0; i < index; i++) {
    const c = line[i];
    if (quote) {
      if (c === '\\') i++;
      else if (c === quote) quote = null;
    } else if (c === "'" || c === '"' || c === '`') quote = c;
    else if (c === '/' && line[i + 1] === '/') return true;
  }
  return quote !== null;
}

// A decimal literal nudged by one unit of its last place: 0.35 -> 0.36, 0.6 -> 0.7, 12 -> 13.
function nudge(text, dir) {
  const dot = text.indexOf('.');
  if (dot < 0) return String(Number(text) + dir);
  const places = text.length - dot - 1;
  const scaled = Math.round(Number(text) * 10 ** places) + dir;
  if (scaled < 0) return null;
  return (scaled / 10 ** places).toFixed(places);
}

const DRAW = /\b(r[A-Z]?\(\)|pick\(|wpick\()/;

const OPERATORS = {
  // a boundary: < and <=, > and >= (never =>, <<, >>)
  boundary: (line) => eachMatch(line, /<=|>=|<(?![<=])|>(?![>=])/, (m) => ({ '<=': '<', '>=': '>', '<': '<=', '>': '>=' }[m[0]]),
    (l, i, t) => inTextOrComment(l, i) || (t === '>' && (l[i - 1] === '=' || l[i - 1] === '>' || l[i - 1] === '-')) ||
      (t === '<' && l[i - 1] === '<')),
  // a constant of a rule or table, one unit of its last place up or down
  constant: (line) => [1, -1].flatMap((dir) => eachMatch(line, /(?<![\w.])\d+(\.\d+)?(?![\w.])/, (m) => nudge(m[0], dir),
    (l, i) => inTextOrComment(l, i) || /^\s*(const|let) \w+ = \[?['"]/.test(l))),
  // a rounding or a limit: floor, round, ceil, min and max swapped for their neighbour
  rounding: (line) => eachMatch(line, /Math\.(floor|round|ceil|min|max)\b/, (m) => 'Math.' + {
    floor: 'round', round: 'floor', ceil: 'floor', min: 'max', max: 'min',
  }[m[1]], (l, i) => inTextOrComment(l, i)),
  // a condition: && and ||, === and !==
  logic: (line) => eachMatch(line, /&&|\|\||===|!==/, (m) => ({ '&&': '||', '||': '&&', '===': '!==', '!==': '===' }[m[0]]),
    (l, i) => inTextOrComment(l, i)),
  // an arithmetic sign: a spaced + or - turned round (not ++, +=, unary)
  arithmetic: (line) => eachMatch(line, / [+-] /, (m) => (m[0] === ' + ' ? ' - ' : ' + '),
    (l, i) => inTextOrComment(l, i) || /['"]\s*$/.test(l.slice(0, i)) || /^\s*['"]/.test(l.slice(i + 3))),
  // a table entry: two neighbouring quoted texts (draw-order lists, loops, grids, words) swapped
  // (inside an array literal only: the order of a set's members or of a call's arguments is no draw order)
  entryOrder: (line) => eachMatch(line, /(?<=\[|, )'([^'\\]*)', '([^'\\]*)'/, (m) => "'" + m[2] + "', '" + m[1] + "'",
    (l) => /new Set\(|\.includes\(|_SECTIONS = /.test(l)),
  // a text of a table or a token: one character changed (a grid cell, a chord, a signature prefix)
  text: (line) => eachMatch(line, /'([^'\\]{2,})'/, (m) => {
    const t = m[1];
    const at = Math.floor(t.length / 2);
    const c = t[at];
    const swap = c === 'x' ? '.' : c === '.' ? 'x' : c === 'o' ? 'x' : c === c.toUpperCase() ? c.toLowerCase() : c.toUpperCase();
    return swap === c ? null : "'" + t.slice(0, at) + swap + t.slice(at + 1) + "'";
  }, (l, i) => /^\s*\/\//.test(l) || /throw new Error|Object\.assign\(Engine/.test(l) || l.slice(0, i).includes('//')),
};

// Draw order: a statement that draws from a random stream swapped with the next one that also draws.
function drawOrderMutants(lines, from, to) {
  const out = [];
  for (let i = from; i < to - 1; i++) {
    const a = lines[i];
    const b = lines[i + 1];
    if (!DRAW.test(a) || !DRAW.test(b) || !/;\s*$/.test(a) || !/;\s*$/.test(b)) continue;
    if (a.trim().startsWith('//') || b.trim().startsWith('//')) continue;
    out.push({ op: 'drawOrder', line: i + 1, lines: 2, before: a + '\n' + b, after: b + '\n' + a });
  }
  return out;
}

// Every mutant of the engine's code lines, numbered in file order.
function allMutants(source) {
  const lines = source.split('\n');
  const skipLine = (l) => {
    const t = l.trim();
    return t === '' || t.startsWith('//') || t.startsWith('*') || /Object\.assign\(Engine|deepFreeze|_testHooks/.test(l);
  };
  const found = [];
  lines.forEach((line, i) => {
    if (skipLine(line)) return;
    for (const [op, make] of Object.entries(OPERATORS)) {
      for (const after of make(line)) found.push({ op, line: i + 1, lines: 1, before: line, after });
    }
  });
  found.push(...drawOrderMutants(lines, 0, lines.length));
  found.sort((a, b) => a.line - b.line);
  return found.map((m, id) => ({ id, ...m }));
}

// A mutant that does not even parse tells nothing about the tests.
function compiles(source, m) {
  try {
    new vm.Script(apply(source.split('\n'), m).join('\n'));
    return true;
  } catch (e) {
    return false;
  }
}

function apply(lines, m) {
  const out = lines.slice();
  out.splice(m.line - 1, m.lines, ...m.after.split('\n'));
  return out;
}

// Mulberry32, for a sample that the same seed always repeats.
function stream(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6D2B79F5) >>> 0;
    let t = Math.imul(s ^ (s >>> 15), s | 1);
    t = (t + Math.imul(t ^ (t >>> 7), t | 61)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// `count` mutants that parse, taken in turn from each kind of change, each kind in a shuffled order.
function sample(source, mutants, count, seed) {
  const r = stream(seed);
  const byOp = new Map();
  for (const m of mutants) {
    if (!byOp.has(m.op)) byOp.set(m.op, []);
    byOp.get(m.op).push(m);
  }
  for (const list of byOp.values()) {
    for (let i = list.length - 1; i > 0; i--) {
      const j = Math.floor(r() * (i + 1));
      [list[i], list[j]] = [list[j], list[i]];
    }
  }
  const chosen = [];
  const queues = [...byOp.values()];
  while (chosen.length < count && queues.some((q) => q.length)) {
    for (const q of queues) {
      while (q.length && chosen.length < count) {
        const m = q.shift();
        if (compiles(source, m)) {
          chosen.push(m);
          break;
        }
      }
    }
  }
  return chosen.sort((a, b) => a.id - b.id);
}

// ----- running -----

const workDirs = [];
const children = new Set();

function removeWorkDirs() {
  for (const child of children) {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch (e) {
      // already gone
    }
  }
  for (const dir of workDirs.splice(0)) fs.rmSync(dir, { recursive: true, force: true });
}
process.on('exit', removeWorkDirs);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    removeWorkDirs();
    process.exit(130);
  });
}

// The tree's files as they stand: tracked ones (less any deleted in the working tree) and new ones git
// does not ignore. The page tests read more than web/ (web/build takes the version from CMakeLists.txt).
function treeFiles() {
  const listed = spawnSync('git', ['ls-files', '-z', '--cached', '--others', '--exclude-standard'],
    { cwd: ROOT, encoding: 'utf8', maxBuffer: 64 << 20 });
  if (listed.status !== 0) throw new Error('git ls-files failed in ' + ROOT + ': ' + listed.stderr);
  const files = [...new Set(listed.stdout.split('\0').filter(Boolean))];
  return files.filter((f) => fs.existsSync(path.join(ROOT, f)));
}

function makeCopy(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-mutants-'));
  workDirs.push(dir);
  for (const file of files) {
    fs.mkdirSync(path.dirname(path.join(dir, file)), { recursive: true });
    fs.copyFileSync(path.join(ROOT, file), path.join(dir, file));
  }
  return dir;
}

// Exit code of node with these arguments in dir, and its output when asked for; a run past the limit
// counts as failed (a mutant that hangs).
function runNode(dir, nodeArgs, keepOutput = false) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, nodeArgs, { cwd: dir, stdio: keepOutput ? ['ignore', 'pipe', 'pipe'] : 'ignore', detached: true });
    children.add(child);
    let output = '';
    if (keepOutput) {
      child.stdout.on('data', (chunk) => { output += chunk; });
      child.stderr.on('data', (chunk) => { output += chunk; });
    }
    const timer = setTimeout(() => {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch (e) {
        // already gone
      }
    }, RUN_LIMIT_MS);
    child.on('close', (code) => {
      clearTimeout(timer);
      children.delete(child);
      const result = code === null ? 'timeout' : code;
      resolve(keepOutput ? { code: result, output } : result);
    });
  });
}

// Why the unmutated copy in dir fails, or null when it passes the golden check and the whole folder.
async function unmutatedFailure(dir) {
  const golden = await runNode(dir, ['-e', GOLDEN_CHECK], true);
  if (golden.code !== 0) return 'the golden check fails (' + golden.code + '):\n' + golden.output;
  const page = await runNode(dir, ['--test', '--test-reporter=tap', path.join('tests', 'web')], true);
  if (page.code === 0) return null;
  const failed = page.output.split('\n').filter((l) => /^\s*not ok \d+ - /.test(l)).map((l) => '  ' + l.trim());
  return 'node --test tests/web fails (' + page.code + '), in:\n' + (failed.length ? failed.join('\n') : page.output);
}

async function runOne(dir, original, m) {
  const file = path.join(dir, ENGINE);
  const started = Date.now();
  try {
    fs.writeFileSync(file, apply(original.split('\n'), m).join('\n'));
    let verdict = 'survived';
    if ((await runNode(dir, ['-e', GOLDEN_CHECK])) !== 0) verdict = 'caught by the golden songs';
    else if ((await runNode(dir, ['--test', path.join('tests', 'web')])) !== 0) verdict = 'caught by other page tests';
    return { ...m, verdict, seconds: Math.round((Date.now() - started) / 100) / 10 };
  } finally {
    fs.writeFileSync(file, original);
  }
}

function describe(m) {
  const show = (text) => text.split('\n').map((l) => l.trim()).join(' | ');
  return '#' + m.id + ' ' + m.op + ' line ' + m.line + ': ' + show(m.before) + '  ->  ' + show(m.after);
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const original = fs.readFileSync(path.join(ROOT, ENGINE), 'utf8');
  const mutants = allMutants(original);
  let chosen;
  if (args.only) chosen = mutants.filter((m) => args.only.has(m.id));
  else if (args.match) chosen = mutants.filter((m) => args.match.test(m.before) && compiles(original, m));
  else if (args.all) chosen = mutants.filter((m) => compiles(original, m));
  else chosen = sample(original, mutants, args.count, args.seed);
  const kinds = {};
  for (const m of mutants) kinds[m.op] = (kinds[m.op] || 0) + 1;
  console.log(mutants.length + ' mutants possible before the parse check (' + Object.entries(kinds).map(([k, n]) => k + ' ' + n).join(', ') + '); planting ' + chosen.length);
  if (args.list) {
    for (const m of chosen) console.log(describe(m));
    return;
  }

  const files = treeFiles();
  const first = makeCopy(files);
  const failure = await unmutatedFailure(first);
  if (failure) {
    console.error('Nothing planted: without any mutant ' + failure);
    process.exitCode = 1;
    return;
  }
  console.log('The unmutated copy passes the golden check and node --test tests/web.');

  const verifyBefore = original;
  const results = [];
  let next = 0;
  const worker = async (index) => {
    const dir = index === 0 ? first : makeCopy(files);
    while (next < chosen.length) {
      const m = chosen[next++];
      const result = await runOne(dir, original, m);
      results.push(result);
      console.log('[' + results.length + '/' + chosen.length + '] ' + result.verdict + ' (' + result.seconds + ' s)  ' + describe(m));
    }
  };
  await Promise.all(Array.from({ length: Math.min(args.jobs, chosen.length) }, (_, index) => worker(index)));

  if (fs.readFileSync(path.join(ROOT, ENGINE), 'utf8') !== verifyBefore) {
    console.error('web/engine.js in the checked-out tree changed while the mutants ran: someone else wrote it.');
  }
  results.sort((a, b) => a.id - b.id);
  const count = (v) => results.filter((r) => r.verdict === v).length;
  const survivors = results.filter((r) => r.verdict === 'survived');
  console.log('\n' + results.length + ' planted: ' + count('caught by the golden songs') + ' caught by the golden songs, ' +
    count('caught by other page tests') + ' by other page tests, ' + survivors.length + ' survived');
  for (const r of survivors) console.log('  survived ' + describe(r));
  if (args.json) fs.writeFileSync(args.json, JSON.stringify(results, null, 1) + '\n');
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : e);
  process.exitCode = 2;
});
