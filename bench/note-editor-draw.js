// Note editor drawing with a restored part of 20,000 hand-edited notes, in Debian's Chromium:
// milliseconds per redraw while the piano roll scrolls. Needs the page built (node web/build).
'use strict';

async function main() {
  const { launch, openPage, ready } = await import('../tests/browser/fixture.mjs');
  const env = await launch();
  try {
    const edits = Array.from({ length: 20000 }, (_, i) => [i * 12, 60, 40 + (i % 48), 90]);
    const saved = {
      v: 2, len: 1920, bpm: 140, out: 'builtin', follow: false, parts: [],
      ui: { v: 2, engine: 3, state: { structure: 'full' }, edits: { melody: edits } },
    };
    const page = await openPage(env, { answers: { qmGetSong: JSON.stringify(saved) } });
    await ready(page);
    await page.click('.prow[data-kind="melody"] .edit');
    const perDraw = await page.evaluate(() => {
      const wrap = document.getElementById('rollWrap');
      const rounds = 50;
      const t0 = performance.now();
      for (let i = 0; i < rounds; i++) {
        wrap.scrollLeft = (i * 397) % Math.max(1, wrap.scrollWidth - wrap.clientWidth);
        wrap.dispatchEvent(new Event('scroll'));
      }
      return (performance.now() - t0) / rounds;
    });
    const notes = await page.textContent('.prow[data-kind="melody"] .psum');
    console.log('notes in the part: ' + notes.split(' ')[0] + '; redraw while scrolling: ' + perDraw.toFixed(2) + ' ms');
  } finally {
    await env.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
