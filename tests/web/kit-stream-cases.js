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
  ];

  return { cases, check };
});
