// Kit files whose group data sits in compressed streams followed by more bytes, read through the
// page's own decompressor. Engines differ here, so the same cases run in Node (drummap-streams.test.js)
// and in WebKitGTK (tests/webkit). Loads in Node (require) and as a page script (global
// `QMKitStreamCases`); each case's run(D, F, engine) resolves when it holds and throws what went wrong.
(function (root, factory) {
  const api = factory();
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.QMKitStreamCases = api;
})(typeof globalThis !== 'undefined' ? globalThis : this, function () {
  'use strict';

  function check(holds, text) {
    if (!holds) throw new Error(text);
  }

  function isPrefix(part, whole) {
    if (part.length > whole.length) return false;
    for (let i = 0; i < part.length; i++) if (part[i] !== whole[i]) return false;
    return true;
  }

  // What is read from the start of one stream.
  async function outputOf(D, bytes, kind, maxOut) {
    try {
      return await D.browserInflate(bytes, kind, maxOut);
    } catch (e) {
      return e && e.tooBig ? 'too big' : new Uint8Array(0);
    }
  }

  // Bytes found after streams in real files, and some that look like the start of another stream.
  function tails(F) {
    return [
      ['nothing', []],
      ['one 00 byte', [0]],
      ['a text', F.ascii('Info trailer')],
      ['5000 bytes', new Array(5000).fill(0x77)],
      ['a gzip header', [0x1F, 0x8B, 0x08, 0x00, 0x01, 0x02, 0x03]],
      ['a zlib header', [0x78, 0x9C, 0x01, 0x02]],
      ["a preset's trailing data", F.presetTail()],
    ];
  }

  // The answer of `read` () and the longest time the page's timers stood still while it ran.
  async function withLongestHold(read) {
    let last = performance.now();
    let longestMs = 0;
    const ticker = setInterval(() => {
      const now = performance.now();
      longestMs = Math.max(longestMs, now - last);
      last = now;
    }, 5);
    const answer = await read();
    clearInterval(ticker);
    return { answer, longestMs: Math.max(longestMs, performance.now() - last) };
  }

  const TRIES = 3;

  const cases = [
    {
      name: 'a zlib or gzip stream followed by other bytes gives its whole output',
      async run(D, F, engine) {
        // Small enough for one piece of input, and large enough for many.
        const contents = [F.ascii('Snare Tight '.repeat(20)), F.concat(F.noise(150000, 3), F.ascii('kit '.repeat(30000)))];
        for (const kind of ['zlib', 'gzip']) {
          for (const content of contents) {
            const stream = await F.compress(content, kind);
            for (const [tailName, tail] of tails(F)) {
              const out = await outputOf(D, F.concat(stream, tail), kind);
              const label = kind + ' of ' + content.length + ' bytes followed by ' + tailName;
              // Node's own gzip reader drops its last output, up to all of it, when other bytes follow.
              const mayLoseEnd = engine === 'node' && kind === 'gzip' && tail.length > 0;
              check(out instanceof Uint8Array && isPrefix(out, content), label + ': not a start of the content');
              check(mayLoseEnd || out.length === content.length, label + ': ' + out.length + ' of ' + content.length + ' bytes');
            }
          }
        }
      },
    },
    {
      name: 'a cut or damaged stream keeps what came out before the fault',
      async run(D, F) {
        const content = F.ascii('Kick Deep Snare Tight Closed HH OpenHH Clap 1 '.repeat(4000));
        const stream = await F.compress(content, 'zlib');
        const cut = await outputOf(D, stream.subarray(0, stream.length >> 1), 'zlib');
        check(cut.length > content.length / 4 && isPrefix(cut, content), 'a stream cut in half gave ' + cut.length + ' bytes');
        const damaged = stream.slice();
        damaged.fill(0xFF, damaged.length >> 1, (damaged.length >> 1) + 16);
        const out = await outputOf(D, damaged, 'zlib');
        check(out.length > content.length / 4 && isPrefix(out.subarray(0, content.length >> 2), content),
          'a damaged stream gave ' + out.length + ' bytes');
      },
    },
    {
      name: 'the budget: exactly maxOut bytes come out; one more is too big',
      async run(D, F) {
        const content = F.noise(100000, 5);
        for (const kind of ['zlib', 'gzip']) {
          const stream = F.concat(await F.compress(content, kind), [0]);
          check((await outputOf(D, stream, kind, content.length)).length === content.length, kind + ': the exact size was refused');
          check((await outputOf(D, stream, kind, content.length - 1)) === 'too big', kind + ': one byte over was allowed');
        }
      },
    },
    {
      name: 'group data behind trailing bytes is found at both depths, and a preset gives its layout',
      async run(D, F, engine) {
        const kit = F.kitBytes(F.KIT);
        const zlibKit = await F.compress(kit, 'zlib');
        // [label, file, whether a gzip stream in it is followed by other bytes]: Node's own gzip reader
        // loses the end of such a stream, up to all of it and the group with it, so Node skips those.
        const files = [
          ['the stream and one 00 byte', F.concat(zlibKit, [0]), false],
          ['a preset with the group in zlib', F.presetFile(zlibKit), false],
          ['a preset with the group in gzip', F.presetFile(await F.compress(kit, 'gzip')), true],
          ['zlib inside gzip, both followed by more',
            F.presetFile(await F.compress(F.concat(F.wrapHidden(zlibKit), F.presetTail()), 'gzip')), true],
          ['gzip inside zlib, both followed by more',
            F.presetFile(await F.compress(F.concat(F.wrapHidden(await F.compress(kit, 'gzip')), [0]), 'zlib')), true],
        ].filter(([, , gzipFollowed]) => !(gzipFollowed && engine === 'node'));
        for (const [label, bytes] of files) {
          const layout = await D.layoutFromFileAsync(bytes, 'Presets/Dusty Kit.vstpreset');
          check(layout.ok === true && layout.mode === 'maschine' && layout.name === 'Dusty Kit', label + ': ' + JSON.stringify(layout));
          const roles = layout.pads.map((p) => p.role).join(' ');
          check(roles === F.KIT.map((s) => s.role).join(' '), label + ': pads ' + roles);
        }
        const deeper = F.presetFile(await F.compress(F.wrapHidden(await F.compress(F.wrapHidden(zlibKit), 'zlib')), 'gzip'));
        check((await D.layoutFromFileAsync(deeper, 'Deep.vstpreset')).ok === false, 'a third depth was opened');
      },
    },
    {
      // Against the same group read at once on the same machine, so that a busy machine, slowing both,
      // does not fail it; a read that held the page for a whole scan of the data always does. A read
      // that holds it too long is tried again, up to three times: a busy machine pauses one now and then.
      name: 'a read lets the page\'s timers run: it never holds them for half of what reading its group at once takes',
      async run(D, F) {
        // The largest file the screen takes, of sound records that fail only at their last byte: a scan
        // of it at once takes a few hundred milliseconds.
        const data = F.headThenRepeated(F.NEAR_MISS_RECORD, 16 << 20);
        const refusal = JSON.stringify({ ok: false, error: D.NO_READ, name: 'Near' });
        let seen = '';
        let fastestMs = Infinity; // the reading at once least slowed down by other work
        for (let i = 0; i < TRIES; i++) {
          const { answer, longestMs } = await withLongestHold(() => D.layoutFromFileAsync(data, 'Near.mxgrp'));
          const start = performance.now(); // after the read, so the engine has compiled what both run
          const atOnce = D.parseGroup(data);
          fastestMs = Math.min(fastestMs, performance.now() - start);
          check(atOnce.ok === false && JSON.stringify(answer) === refusal, 'read otherwise: ' + JSON.stringify(answer));
          if (longestMs < fastestMs / 2) return;
          seen += ' ' + longestMs.toFixed(0) + ' of ' + fastestMs.toFixed(0) + ' ms;';
        }
        check(false, 'the timers stood still for (longest of the read, of the read at once):' + seen);
      },
    },
  ];

  return { cases, check };
});
