// Kit reading in WebKitGTK, the plug-in's engine: time, longest stand-still of the page's timers and
// growth of the web process, for a typical preset, a 16 MiB file of streams, a file inflating to
// 1 GiB, a 31 KB preset whose sixteen sounds are followed by 31 MiB of zeros once inflated, a
// plain 16 MiB kit whose sounds are followed by zeros; then the files crafted to cost work without
// output (kit-reading-measure.js). Targets, on a quiet machine: the 1 GiB file refused in a few seconds
// with the web process growing by at most the 32 MiB budget plus a small margin, the two files of zeros
// read in under 0.5 s, every crafted file read or refused in under 1 s, and no timer gap over 100 ms in
// any read.
// Run by scripts/bench through the page script runner, after web/values.js, web/drummap.js, tests/web/kit-files.js and
// tests/webkit/kit-reading-measure.js.
(async () => {
  const D = QMDrumMap;
  const F = QMKitFiles;
  const { post, bombFile, zerosAfterSoundsFile, zerosAfterSoundsPlain, workFiles, measureRead } = QMKitReadingMeasure;
  const ROUNDS = 5;
  const MiB = 1 << 20;

  // The largest file the screen takes: streams of noise, whose stored bytes hold false stream starts
  // enough to use up the 64 a buffer may list, then the group (never reached).
  async function largeFile() {
    const parts = [];
    for (let i = 0; i < 15; i++) parts.push(await F.compress(F.noise(MiB, i + 1), 'zlib'), F.FILL);
    parts.push(await F.compress(F.kitBytes(F.KIT), 'zlib'));
    return F.presetFile(F.concat(...parts));
  }

  const files = [
    ['a preset, group in zlib, 150 KB', F.presetFile(await F.compress(F.concat(F.kitBytes(F.KIT), F.noise(150000, 9)), 'zlib'))],
    ['16 MiB of streams and noise', await largeFile()],
    ['1 MiB inflating to 1 GiB', await bombFile(F)],
    ['31 KB, sounds then 31 MiB of zeros', await zerosAfterSoundsFile(F)],
    ['plain 16 MiB, sounds then zeros', zerosAfterSoundsPlain(F)],
    ...await workFiles(F),
  ];
  await post({ op: 'log', text: 'file                                       seconds (median, worst)   timer gap ms (worst)   growth MiB (worst)   answer' });
  for (const [label, bytes] of files) {
    const runs = [];
    for (let i = 0; i < ROUNDS; i++) runs.push(await measureRead(D, bytes, 'Kit.vstpreset'));
    const seconds = runs.map((r) => r.seconds).sort((a, b) => a - b);
    const worst = (key) => Math.max(...runs.map((r) => r[key]));
    await post({ op: 'log', text: label.padEnd(43) + (seconds[ROUNDS >> 1].toFixed(3) + ', ' + seconds[ROUNDS - 1].toFixed(3)).padEnd(26)
      + worst('longestGapMs').toFixed(0).padEnd(23) + (worst('growth') / MiB).toFixed(1).padEnd(21) + (runs[0].answer.ok ? 'layout' : 'refused') });
  }
  await post({ op: 'done', ok: true, text: '' });
})().catch((e) => window.webkit.messageHandlers.qm.postMessage({ op: 'done', ok: false, text: 'threw: ' + e }));
