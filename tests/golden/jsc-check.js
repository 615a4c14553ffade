// The golden-song check in the JavaScriptCore shell, the engine of the plug-in's web view:
//   jsc web/engine.js web/plugin-core.js tests/golden/songs.js tests/golden/jsc-check.js -- CORPUS TEXTS
// Prints "golden songs: N checked, M differ", "golden texts: N checked, M differ" and "recent songs:
// N checked, M differ" (the recent-songs comparison), then each difference; the shell's exit code says
// nothing, so the caller reads the lines.
(function () {
  'use strict';
  const corpus = JSON.parse(readFile(globalThis.arguments[0]));
  const texts = JSON.parse(readFile(globalThis.arguments[1]));
  const now = QMGoldenSongs.allFingerprints(Engine, QMPlugin);
  const songDiffs = QMGoldenSongs.differences(corpus, now.songs);
  const textDiffs = QMGoldenSongs.differences(texts, now.texts);
  print('golden songs: ' + Object.keys(now.songs).length + ' checked, ' + songDiffs.length + ' differ');
  print('golden texts: ' + Object.keys(now.texts).length + ' checked, ' + textDiffs.length + ' differ');
  const recentDiffs = QMGoldenSongs.recentDifferences(Engine);
  print('recent songs: ' + QMGoldenSongs.recentCount() + ' checked, ' + recentDiffs.length + ' differ');
  for (const line of songDiffs) print(line);
  for (const line of textDiffs) print('text ' + line);
  for (const line of recentDiffs) print(line);
})();
