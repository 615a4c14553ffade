// The kit reader inside WebKitGTK, the plug-in's own engine: the stream cases shared with Node, then a
// file that inflates to 1 GiB, which must be refused with the web process growing by about the inflate
// budget at most and the page's timers running, sounds followed by megabytes of zeros, and files crafted
// to cost work without output. Loaded by the page script runner after web/values.js, web/drummap.js,
// tests/web/kit-files.js, tests/web/kit-stream-cases.js and kit-reading-measure.js.
// The limits on time here only tell a bounded read from an unbounded one (before the budget bounded
// it, this file took half a minute, all of it without timers); bench/kit-reading.page.js gives figures.
// A read that misses a limit on time is tried again, up to three times in all: a machine busy with other
// work stretches one read now and then, an unbounded read misses every time.
(async () => {
  const D = QMDrumMap;
  const F = QMKitFiles;
  const { post, bombFile, zerosAfterSoundsFile, zerosAfterSoundsPlain, workFiles, measureRead } = QMKitReadingMeasure;
  const { check } = QMKitStreamCases;
  const MiB = 1 << 20;
  // Room for the engine's own pieces in flight and for garbage not yet collected.
  const MEMORY_MARGIN = 48 * MiB;
  const UNBOUNDED_SECONDS = 10;
  const UNBOUNDED_GAP_MS = 1000;
  // The 31 MiB these files inflate to are walked once, which a busy machine can stretch past a second;
  // a search to the end of the data for every sound held the timers for 7.6 s (plain) and 12.8 s (zlib).
  const ZEROS_GAP_MS = 3000;
  // The 47 KB file gives 31 MiB in a few pieces of output, each inflated at once, which a loaded machine
  // (the whole test suite at once) stretched to 1.3 s; before its work was bounded it took minutes, which
  // the limit on seconds tells.
  const WORK_GAP_MS = 3000;
  const TRIES = 3;

  // The first of up to TRIES reads that keeps to the limits on time, or the last read.
  async function timelyRead(bytes, fileName, gapMs) {
    let r;
    for (let i = 0; i < TRIES; i++) {
      r = await measureRead(D, bytes, fileName);
      if (r.seconds < UNBOUNDED_SECONDS && r.longestGapMs < gapMs) break;
      await post({ op: 'log', text: '  slow read (' + r.seconds.toFixed(2) + ' s, timer gap ' + r.longestGapMs.toFixed(0) + ' ms), trying again' });
    }
    return r;
  }

  async function bombIsRefused() {
    const r = await timelyRead(await bombFile(F), 'Bomb.vstpreset', UNBOUNDED_GAP_MS);
    await post({ op: 'log', text: '  refused in ' + r.seconds.toFixed(2) + ' s, web process peak ' + (r.growth / MiB).toFixed(1)
      + ' MiB above the start, longest timer gap ' + r.longestGapMs.toFixed(0) + ' ms' });
    check(r.answer.ok === false && r.answer.error === D.NO_READ && r.answer.name === 'Bomb', 'not refused: ' + JSON.stringify(r.answer));
    check(r.growth < D.INFLATE_BUDGET + MEMORY_MARGIN, 'the web process grew by ' + (r.growth / MiB).toFixed(1) + ' MiB');
    check(r.seconds < UNBOUNDED_SECONDS, 'took ' + r.seconds.toFixed(2) + ' s');
    check(r.longestGapMs < UNBOUNDED_GAP_MS, 'timers stood still for ' + r.longestGapMs.toFixed(0) + ' ms');
  }

  // Sounds followed by megabytes of zeros: each sound's search stops at its window, so the file reads as
  // the sounds alone, without holding the page's timers up for seconds.
  async function zerosAfterSoundsRead() {
    const expected = await D.layoutFromFileAsync(F.kitBytes(F.KIT.map((sound) => ({ name: sound.name }))), 'Zeros.vstpreset');
    check(expected.mode === 'maschine', 'the sounds alone give no layout: ' + JSON.stringify(expected));
    for (const [label, bytes] of [['31 KB preset', await zerosAfterSoundsFile(F)], ['plain 16 MiB', zerosAfterSoundsPlain(F)]]) {
      const r = await timelyRead(bytes, 'Zeros.vstpreset', ZEROS_GAP_MS);
      await post({ op: 'log', text: '  ' + label + ' read in ' + r.seconds.toFixed(2) + ' s, longest timer gap ' + r.longestGapMs.toFixed(0) + ' ms' });
      check(JSON.stringify(r.answer) === JSON.stringify(expected), label + ' read otherwise: ' + JSON.stringify(r.answer));
      check(r.seconds < UNBOUNDED_SECONDS, label + ' took ' + r.seconds.toFixed(2) + ' s');
      check(r.longestGapMs < ZEROS_GAP_MS, label + ': timers stood still for ' + r.longestGapMs.toFixed(0) + ' ms');
    }
  }

  // Files whose streams take in everything after them and give nothing, tried from many starts (before
  // the reader bounded its work, the 47 KB one took minutes and the 16 MiB chain half a minute), and a
  // group file whose pads' windows are all ".wav", which reads as its sounds alone.
  async function workFilesRead() {
    const sounds = await D.layoutFromFileAsync(F.kitBytes(F.KIT.map((s) => ({ name: s.name, modules: s.modules }))), 'Crafted.vstpreset');
    check(sounds.mode === 'maschine', 'the sounds alone give no layout: ' + JSON.stringify(sounds));
    for (const [label, bytes, readsAsSounds] of await workFiles(F)) {
      const r = await timelyRead(bytes, 'Crafted.vstpreset', WORK_GAP_MS);
      await post({ op: 'log', text: '  ' + label + ': ' + r.seconds.toFixed(2) + ' s, longest timer gap ' + r.longestGapMs.toFixed(0) + ' ms' });
      const expected = readsAsSounds ? sounds : { ok: false, error: D.NO_READ, name: 'Crafted' };
      check(JSON.stringify(r.answer) === JSON.stringify(expected), label + ' read otherwise: ' + JSON.stringify(r.answer));
      check(r.seconds < UNBOUNDED_SECONDS, label + ' took ' + r.seconds.toFixed(2) + ' s');
      check(r.longestGapMs < WORK_GAP_MS, label + ': timers stood still for ' + r.longestGapMs.toFixed(0) + ' ms');
    }
  }

  const cases = [...QMKitStreamCases.cases, { name: 'a file inflating to 1 GiB is refused within the budget', run: bombIsRefused },
    { name: 'sounds followed by megabytes of zeros read as the sounds alone', run: zerosAfterSoundsRead },
    { name: 'files that cost work without output are refused, a group file full of ".wav" read', run: workFilesRead }];
  let failures = 0;
  for (const c of cases) {
    let verdict = 'ok';
    try {
      await c.run(D, F, 'webkit');
    } catch (e) {
      failures++;
      verdict = 'FAILED: ' + (e && e.message ? e.message : String(e));
    }
    await post({ op: 'log', text: c.name + ': ' + verdict });
  }
  await post({ op: 'done', ok: failures === 0, text: failures === 0 ? 'all ' + cases.length + ' passed' : failures + ' failed' });
})().catch((e) => window.webkit.messageHandlers.qm.postMessage({ op: 'done', ok: false, text: 'threw: ' + e }));
