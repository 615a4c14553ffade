'use strict';
// Kit files with streams followed by more bytes, read in Node; the same cases run in WebKitGTK
// (tests/webkit).

const test = require('node:test');
const D = require('../../web/drummap.js');
const F = require('./kit-files.js');
const { cases } = require('./kit-stream-cases.js');

for (const c of cases) test(c.name, () => c.run(D, F, 'node'));
