// The golden-song check in the JavaScriptCore shell, the engine of the plug-in's web view:
//   jsc web/values.js web/engine.js web/plugin-core.js tests/golden/songs.js tests/golden/jsc-check.js -- CORPUS TEXTS [PART PARTS]
// Prints "golden songs: N checked, M differ", "golden texts: N checked, M differ" and "recent songs:
// N checked, M differ" (the recent-songs comparison), then each difference; the shell's exit code says
// nothing, so the caller reads the lines. With PART and PARTS it checks only the songs whose place in
// the case list is PART modulo PARTS, so that several shells share the corpus; part 0 also checks the
// recent songs (the others print 0 checked).
(function () {
  'use strict';
  const args = globalThis.arguments;
  const part = args.length > 2 ? Number(args[2]) : 0;
  const parts = args.length > 3 ? Number(args[3]) : 1;
  const mineOnly = (held, now) => {
    const out = {};
    for (const name of Object.keys(held)) if (Object.prototype.hasOwnProperty.call(now, name)) out[name] = held[name];
    return out;
  };
  const now = QMGoldenSongs.allFingerprints(Engine, QMPlugin, part, parts);
  const corpus = JSON.parse(readFile(args[0]));
  const texts = JSON.parse(readFile(args[1]));
  // The cases a part does not make are not its differences; names the held files lack still are.
  const songDiffs = QMGoldenSongs.differences(parts > 1 ? mineOnly(corpus, now.songs) : corpus, now.songs);
  const textDiffs = QMGoldenSongs.differences(parts > 1 ? mineOnly(texts, now.texts) : texts, now.texts);
  const recentDiffs = part === 0 ? QMGoldenSongs.recentDifferences(Engine) : [];
  print('golden songs: ' + Object.keys(now.songs).length + ' checked, ' + songDiffs.length + ' differ');
  print('golden texts: ' + Object.keys(now.texts).length + ' checked, ' + textDiffs.length + ' differ');
  print('recent songs: ' + (part === 0 ? QMGoldenSongs.recentCount() : 0) + ' checked, ' + recentDiffs.length + ' differ');
  for (const line of songDiffs) print(line);
  for (const line of textDiffs) print('text ' + line);
  for (const line of recentDiffs) print(line);
})();
