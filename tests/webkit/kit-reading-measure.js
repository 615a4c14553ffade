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

  root.QMKitReadingMeasure = { post, bombFile, measureRead };
})(globalThis);
