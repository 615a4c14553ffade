'use strict';
// Reading the page's font stacks and cutting the missing names from their fronts. Which names resolve
// is the engine's to say; tests/webkit/font-stacks-page.js asks WebKitGTK.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const F = require('../../web/font-stacks.js');

test('the style sheet names the three stacks the screen is designed with', () => {
  const sheet = fs.readFileSync(path.join(__dirname, '..', '..', 'web', 'style.css'), 'utf8');
  const stack = (name) => (new RegExp('^\\s*' + name + ':\\s*([^;]+);', 'm').exec(sheet) || [])[1];
  assert.equal(stack('--display'), '"Chakra Petch", "Bahnschrift", "Arial Narrow", system-ui, sans-serif');
  assert.equal(stack('--body'), '"IBM Plex Sans", "Segoe UI", system-ui, -apple-system, sans-serif');
  assert.equal(stack('--mono'), '"IBM Plex Mono", Consolas, ui-monospace, monospace');
});

test('a font-family list splits into its entries as written, commas inside quotes kept', () => {
  const cases = [
    ['"Chakra Petch", "Bahnschrift", "Arial Narrow", system-ui, sans-serif',
      ['"Chakra Petch"', '"Bahnschrift"', '"Arial Narrow"', 'system-ui', 'sans-serif']],
    [' "IBM Plex Mono",Consolas ,  ui-monospace, monospace ', ['"IBM Plex Mono"', 'Consolas', 'ui-monospace', 'monospace']],
    ["'A, B', \"C 'D'\", serif", ["'A, B'", "\"C 'D'\"", 'serif']],
    ['monospace', ['monospace']],
    ['', []],
    [' , ,', []],
  ];
  for (const [text, want] of cases) assert.deepEqual(F.splitStack(text), want, text);
});

test('a stack starts at its first name that resolves, and always keeps its generic family', () => {
  const stack = ['"A"', '"B"', 'system-ui', 'sans-serif'];
  const cases = [
    [[], ['sans-serif']],
    [['"A"'], stack],
    [['"B"'], ['"B"', 'system-ui', 'sans-serif']],
    [['system-ui', '"A"'], stack],
    [['system-ui'], ['system-ui', 'sans-serif']],
  ];
  for (const [resolving, want] of cases) {
    const asked = [];
    const got = F.fromFirstResolving(stack, (entry) => { asked.push(entry); return resolving.includes(entry); });
    assert.deepEqual(got, want, resolving.join());
    // Nothing after the first name that resolves is looked up, nor the generic family at the end.
    assert.deepEqual(asked, stack.slice(0, Math.min(stack.indexOf(want[0]) + 1, stack.length - 1)), resolving.join());
  }
});
