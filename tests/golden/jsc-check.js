// The golden-song check in the JavaScriptCore shell, the engine of the plug-in's web view:
//   jsc web/engine.js web/plugin-core.js tests/golden/songs.js tests/golden/jsc-check.js -- CORPUS
// Prints "golden songs: N checked, M differ" and then each difference; the shell's exit code says
// nothing, so the caller reads the lines.
(function () {
  'use strict';
  const corpus = JSON.parse(readFile(globalThis.arguments[0]));
  const now = QMGoldenSongs.fingerprints(Engine, QMPlugin);
  const diffs = QMGoldenSongs.differences(corpus, now);
  print('golden songs: ' + Object.keys(now).length + ' checked, ' + diffs.length + ' differ');
  for (const line of diffs) print(line);
})();
