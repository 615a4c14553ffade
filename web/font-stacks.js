// Quillmere font stacks: drops from the front of the page's three font stacks (--display, --body,
// --mono) the families this system cannot show, before anything is laid out.
//
// The first family of a stack that the system can show wins, so the names before it never change
// what is drawn. They still cost time: the engine looks each missing name up again for every size and
// weight the page uses, and in a new page process those look-ups held up the first layout by about
// 100 ms. Here each name is looked up at one size only, by measuring a line of text in it on a canvas,
// and each stack starts at its first name that resolves. The engine decides what resolves (installed families
// and the system's strong aliases alike), and the names after it stay for characters the first one
// lacks, so the page looks the same as with the full stacks.
//
// Loads as a page script at the start of the body, right after the page configuration and before any
// content, where it trims the stacks at once (global `QMFontStacks`); and as a Node module, where it
// only exports.
(function (root, factory) {
  const api = factory();
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else {
    root.QMFontStacks = api;
    if (root.document) api.trimStacks(root.document);
  }
})(typeof globalThis !== 'undefined' ? globalThis : this, function () {
  'use strict';

  const STACKS = ['--display', '--body', '--mono'];
  const SAMPLE = 'Quillmere 0123456789 mmmWWWiiilll @#%&';
  const SAMPLE_FONT = '40px ';
  // Two baselines the page uses anyway, told apart by width: a family that resolves measures
  // differently from at least one of them.
  const BASELINES = ['monospace', 'sans-serif'];

  // The entries of a font-family list as written, quotes kept: commas inside quotes do not split.
  function splitStack(text) {
    const entries = [];
    let entry = '';
    let quote = '';
    for (const ch of String(text)) {
      if (quote) {
        entry += ch;
        if (ch === quote) quote = '';
      } else if (ch === '"' || ch === "'") {
        entry += ch;
        quote = ch;
      } else if (ch === ',') {
        entries.push(entry.trim());
        entry = '';
      } else {
        entry += ch;
      }
    }
    entries.push(entry.trim());
    return entries.filter((e) => e !== '');
  }

  // The entries from the first that resolves on; the last entry (the generic family) always stays.
  function fromFirstResolving(entries, resolves) {
    const first = entries.findIndex((entry, i) => i === entries.length - 1 || resolves(entry));
    return entries.slice(first);
  }

  // A test of whether the engine resolves a font-family entry, or null when this engine cannot tell
  // (no canvas, or both baselines draw the sample at the same width).
  function canvasProbe(doc) {
    const canvas = doc.createElement('canvas');
    const ctx = canvas.getContext && canvas.getContext('2d');
    if (!ctx) return null;
    const widthIn = (family) => {
      const before = ctx.font;
      ctx.font = SAMPLE_FONT + family;
      // An unchanged font is taken for a list the engine refused, which keeps the entry.
      return ctx.font === before ? NaN : ctx.measureText(SAMPLE).width;
    };
    const base = BASELINES.map(widthIn);
    if (!(base[0] > 0 && base[1] > 0) || base[0] === base[1]) return null;
    return (entry) => BASELINES.some((generic, i) => {
      const width = widthIn(entry + ', ' + generic);
      return Number.isNaN(width) || width !== base[i];
    });
  }

  // Sets each stack that starts with missing names anew on the root element; returns the stacks set.
  function trimStacks(doc) {
    const rootElement = doc.documentElement;
    const view = doc.defaultView;
    if (!rootElement || !view || !view.getComputedStyle) return {};
    const style = view.getComputedStyle(rootElement);
    const stacks = STACKS.map((name) => [name, splitStack(style.getPropertyValue(name))])
      .filter(([, entries]) => entries.length > 1);
    if (stacks.length === 0) return {};
    const resolves = canvasProbe(doc);
    if (!resolves) return {};
    const set = {};
    for (const [name, entries] of stacks) {
      const kept = fromFirstResolving(entries, resolves);
      if (kept.length === entries.length) continue;
      set[name] = kept.join(', ');
      rootElement.style.setProperty(name, set[name]);
    }
    return set;
  }

  return { splitStack, fromFirstResolving, trimStacks };
});
