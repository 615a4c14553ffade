// The page's font stacks inside WebKitGTK, under a font set where two named families exist (as strong
// aliases, see named-fonts.conf) and the other named ones do not: each stack starts at its first
// family the engine resolves, and the page's sizes and weights draw text exactly as wide as with the
// full stacks. Loaded by the page script runner after web/font-stacks.js.
(async () => {
  const post = (m) => window.webkit.messageHandlers.qm.postMessage(m);
  const failures = [];
  const check = (ok, text) => { if (!ok) failures.push(text); };

  // The stacks as the page's style sheet defines them (tests/web/font-stacks.test.js holds the sheet to them).
  const STACKS = {
    '--display': '"Chakra Petch", "Bahnschrift", "Arial Narrow", system-ui, sans-serif',
    '--body': '"IBM Plex Sans", "Segoe UI", system-ui, -apple-system, sans-serif',
    '--mono': '"IBM Plex Mono", Consolas, ui-monospace, monospace',
  };
  const style = document.createElement('style');
  style.textContent = ':root {' + Object.entries(STACKS).map(([k, v]) => k + ': ' + v + ';').join(' ') + '}'
    + ' span { display: inline-block; white-space: pre; }';
  document.head.appendChild(style);

  // Fonts of the page's rules, and fonts named directly to see that the aliases are in force.
  const SAMPLE = 'Quillmere — Make a song 0:00 / 1:52 C#m7 Bb/D WAVE 128 BPM';
  const fonts = ['600 12px var(--display)', '600 18px var(--display)', '700 28px var(--display)', '600 10.5px var(--display)',
    '15px var(--body)', '600 14px var(--body)', '500 13px var(--body)', '600 16px var(--body)',
    '13px var(--mono)', '500 13px var(--mono)', '11px var(--mono)',
    '700 28px "DejaVu Sans"', '600 14px "DejaVu Sans Mono"'];
  const spans = fonts.map((font) => {
    const span = document.createElement('span');
    span.style.font = font;
    span.textContent = SAMPLE;
    document.body.appendChild(span);
    return span;
  });
  const widths = () => spans.map((s) => s.getBoundingClientRect().width);

  const before = widths();
  const set = QMFontStacks.trimStacks(document);
  const after = widths();
  await post({ op: 'log', text: 'stacks set: ' + JSON.stringify(set) });

  const at = (font) => before[fonts.indexOf(font)];
  check(at('700 28px var(--display)') === at('700 28px "DejaVu Sans"'), 'the display stack does not draw in its alias');
  check(at('600 14px var(--body)') === at('600 14px "DejaVu Sans Mono"'), 'the body stack does not draw in its alias');
  check(set['--display'] === '"Bahnschrift", "Arial Narrow", system-ui, sans-serif', 'display stack: ' + set['--display']);
  check(!('--body' in set), 'the body stack, whose first family exists, was changed to ' + set['--body']);
  const mono = QMFontStacks.splitStack(set['--mono'] || STACKS['--mono']);
  check(!mono.includes('"IBM Plex Mono"') && !mono.includes('Consolas') && mono.at(-1) === 'monospace', 'mono stack: ' + set['--mono']);
  for (const [name, value] of Object.entries(set))
    check(getComputedStyle(document.documentElement).getPropertyValue(name).trim() === value, name + ' is not in force');
  fonts.forEach((font, i) => check(after[i] === before[i], font + ': ' + before[i] + ' px wide before, ' + after[i] + ' after'));

  await post({ op: 'done', ok: failures.length === 0, text: failures.length === 0 ? 'passed' : failures.join('\n') });
})().catch((e) => window.webkit.messageHandlers.qm.postMessage({ op: 'done', ok: false, text: 'threw: ' + e }));
