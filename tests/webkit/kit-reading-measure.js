// Reads a kit file in the page while watching what the reading costs the page: how long it takes, how
// long the page's timers stand still, and how far the web process grows (asked of the page script
// runner). Shared by the WebKitGTK test and the benchmark; global `QMKitReadingMeasure`.
(function (root) {
  'use strict';
  const post = (message) => root.webkit.messageHandlers.qm.postMessage(message);

  // A file that inflates to 1 GiB of zeros before the group data it also holds.
  async function bombFile(F) {
    return F.presetFile(F.concat(F.zerosZlib(1 << 30), F.FILL, await F.compress(F.kitBytes(F.KIT), 'zlib')));
  }

  // The sixteen sounds by name alone: no module slot or sample ends any sound's search early.
  const namesOnly = (F) => F.kitBytes(F.KIT.map((sound) => ({ name: sound.name })));

  // A preset of about 31 KB: sixteen sounds, then 31 MiB of zeros, in one zlib stream. Every sound's
  // search for its module and sample starts in front of those zeros.
  async function zerosAfterSoundsFile(F) {
    return F.presetFile(await F.compress(F.concat(namesOnly(F), new Uint8Array(31 << 20)), 'zlib'));
  }

  // The largest file the screen takes, uncompressed: sixteen sounds, then zeros up to 16 MiB.
  function zerosAfterSoundsPlain(F) {
    const kit = namesOnly(F);
    const out = new Uint8Array(16 << 20);
    out.set(kit);
    return out;
  }

  // Files crafted to cost work without output, each [label, bytes, whether it reads as its sounds]: gzip
  // headers nested in one another's extra field and followed by empty stored blocks, plain in chains of
  // 1, 4 and 16 MiB and inflated from one 47 KB zlib stream to 31 MiB; group data of 31 MiB in one zlib
  // stream, made of sound records that fail only at their last byte (79 KB) or of string heads whose
  // text is ".wav" (47 KB); and a 1 MiB group file whose pads' windows are all ".wav".
  async function workFiles(F) {
    const MiB = 1 << 20;
    const zlibPreset = async (bytes) => F.presetFile(await F.compress(bytes, 'zlib'));
    return [
      ['47 KB zlib of 63 nested headers, 31 MiB', await zlibPreset(F.headerChain(63, 31 * MiB)), false],
      ['1 MiB chain of 64 nested headers', F.headerChain(64, MiB), false],
      ['4 MiB chain of 64 nested headers', F.headerChain(64, 4 * MiB), false],
      ['16 MiB chain of 64 nested headers', F.headerChain(64, 16 * MiB), false],
      ['zlib of 31 MiB of near-miss records', await zlibPreset(F.headThenRepeated(F.NEAR_MISS_RECORD, 31 * MiB)), false],
      ['zlib of 31 MiB of ".wav" string heads', await zlibPreset(F.headThenRepeated(F.WAV_HEAD, 31 * MiB)), false],
      ['1 MiB group, pad windows of .wav', F.wavWindowsKit(), true],
    ];
  }

  // {answer, seconds, longestGapMs, growth}: growth is the web process's peak above its size at the start.
  async function measureRead(D, bytes, fileName) {
    const before = await post({ op: 'memory', reset: true });
    let last = performance.now();
    let longestGapMs = 0;
    const ticker = setInterval(() => {
      const now = performance.now();
      longestGapMs = Math.max(longestGapMs, now - last);
      last = now;
    }, 10);
    const start = performance.now();
    const answer = await D.layoutFromFileAsync(bytes, fileName);
    const seconds = (performance.now() - start) / 1000;
    await new Promise((resolve) => setTimeout(resolve, 20));
    clearInterval(ticker);
    longestGapMs = Math.max(longestGapMs, performance.now() - last);
    const after = await post({ op: 'memory' });
    const growth = before.rss > 0 && after.peak > 0 ? after.peak - before.rss : NaN;
    return { answer, seconds, longestGapMs, growth };
  }

  root.QMKitReadingMeasure = { post, bombFile, zerosAfterSoundsFile, zerosAfterSoundsPlain, workFiles, measureRead };
})(globalThis);
