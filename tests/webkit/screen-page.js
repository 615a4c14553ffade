// The plug-in's page in WebKitGTK at the window size given to the runner, driven with the real pointer
// and keyboard (xdotool): the note editor's last 16th and the right end of a note that ends with the
// song take clicks even under WebKitGTK's overlay scrollbars; every dialog keeps the keyboard (Tab and
// Shift+Tab go round inside it, Escape closes it, no key reaches the page beneath); and the layout
// rules that differ between engines hold at this size. Loaded after tests/webkit/fake-bridge.js.
(async () => {
  const post = (m) => window.webkit.messageHandlers.qm.postMessage(m);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const $ = (id) => document.getElementById(id);
  const failures = [];
  const check = (ok, text) => { if (!ok) failures.push(text); };
  const size = window.innerWidth + 'x' + window.innerHeight;

  async function until(done, what, ms = 10000) {
    for (let waited = 0; waited < ms; waited += 25) {
      if (done()) return true;
      await sleep(25);
    }
    failures.push('timed out waiting for ' + what);
    return false;
  }
  // The events reach the page a while after xdotool has sent them: wait for the last one's pointerup or
  // keyup (modifier keys not counted).
  const seen = { pointerup: 0, keyup: 0 };
  window.addEventListener('pointerup', () => seen.pointerup++, true);
  window.addEventListener('keyup', (e) => { if (!/^(Shift|Control|Alt|Meta)$/.test(e.key)) seen.keyup++; }, true);
  const input = async (...steps) => {
    const want = {
      pointerup: seen.pointerup + steps.filter(([kind]) => kind === 'up' || kind === 'click').length,
      keyup: seen.keyup + steps.filter(([kind]) => kind === 'key').length,
    };
    check(await post({ op: 'input', steps }), 'xdotool ran ' + JSON.stringify(steps));
    await until(() => seen.pointerup >= want.pointerup && seen.keyup >= want.keyup, 'the page to get ' + JSON.stringify(steps));
    await sleep(30);
  };
  const key = (name) => input(['key', name]);
  const calls = (name) => window.__fake.calls.filter((c) => c.name === name);
  const lastSong = () => JSON.parse(calls('qmSetSong').at(-1).params[0]);
  const rect = (node) => node.getBoundingClientRect();

  try {
    await until(() => document.querySelector('#parts .prow'), 'the first song', 10000);
    // An 8-bar loop, with the pointer resting over the page so the keyboard goes to this window.
    $('structure').querySelector('[data-v="loop"]').click();
    await input(['move', window.innerWidth / 2, 6], ['click']);

    // ---- The note editor's far end --------------------------------------------------------------
    document.querySelector('.prow[data-kind="melody"] .edit').click();
    const wrap = $('rollWrap');
    wrap.scrollLeft = wrap.scrollWidth;
    await sleep(150);
    const end = 8 * 1920;
    const melody = lastSong().parts.find((p) => p.role === 'melody').notes;
    const { lo, hi } = QMScreenLogic.rollRange(melody.map((n) => ({ n: n[2] })));
    const canvas = rect($('rollCanvas'));
    const endX = canvas.left + 44 + end / 12 - wrap.scrollLeft;
    const rowY = (pitch) => canvas.top + (hi - pitch) * 14 - wrap.scrollTop + 7;
    // Two free rows near the box's middle, with no note in the last two 16ths.
    const free = [];
    for (let pitch = hi; pitch >= lo && free.length < 2; pitch--) {
      const y = rowY(pitch);
      const clear = !melody.some((n) => n[2] === pitch && n[0] + n[1] > end - 240);
      if (clear && y > canvas.top + 60 && y < canvas.bottom - 60) free.push(pitch);
    }
    check(free.length === 2, 'two free rows in view');
    check(endX < rect(wrap).right - 16, 'the song ends clear of the scroll box edge: ' + endX + ' vs ' + rect(wrap).right);
    const edits = () => (lastSong().ui.edits || {}).melody || [];
    const has = (t, d, n) => edits().some((x) => x[0] === t && x[1] === d && x[2] === n);
    const [longRow, shortRow] = free;

    // A click in the second-to-last 16th adds a note that ends with the song.
    await input(['move', endX - 13, rowY(longRow)], ['click']);
    if (!await until(() => has(end - 240, 240, longRow), 'a note in the last two 16ths')) {
      failures.push('at ' + (endX - 13) + ',' + rowY(longRow) + ' in ' + JSON.stringify(rect(wrap)) + ' rows ' + free + ' status "' +
        $('status').textContent + '" edits ' + JSON.stringify(edits()) + ' open ' + !$('rollBack').hidden);
    }
    // Its right end, dragged a 16th to the left.
    const sends = calls('qmSetSong').length;
    await input(['move', endX - 2, rowY(longRow)], ['down'], ['move', endX - 6, rowY(longRow)],
      ['move', endX - 12, rowY(longRow)], ['up']);
    await until(() => calls('qmSetSong').length > sends && has(end - 240, 120, longRow), 'the last note shortened by its right end');
    // A click in the last 16th adds a note that starts a 16th before the end and lasts one 16th.
    await input(['move', endX - 4, rowY(shortRow)], ['click']);
    await until(() => has(end - 120, 120, shortRow), 'a note in the last 16th');
    check(edits().every((n) => n[0] + n[1] <= end), 'no note runs past the song end');
    // The room past the end is not part of the song: a click there adds nothing.
    const count = edits().length;
    await input(['move', endX + 6, rowY(shortRow) - 28], ['click']);
    await sleep(150);
    check(edits().length === count, 'a click past the song end adds nothing');

    // ---- Dialogs keep the keyboard --------------------------------------------------------------
    const transport = () => calls('qmTransport').length;
    async function holdsKeys(back, name, closed) {
      check(!back.hidden, name + ' is open');
      const inside = () => back.contains(document.activeElement);
      check(inside(), name + ' has the focus when it opens');
      const seen = new Set();
      for (let i = 0; i < 12; i++) {
        await key(i < 6 ? 'Tab' : 'shift+Tab');
        check(inside(), name + ': the focus left after ' + (i < 6 ? 'Tab ' + (i + 1) : 'Shift+Tab ' + (i - 5)) +
          ' (on ' + document.activeElement.id + ')');
        seen.add(document.activeElement);
      }
      check(seen.size >= 2, name + ': Tab goes round more than one control');
      // With the focus on no control (as after a click on the dialog's text), Space and Enter still do
      // nothing beneath.
      const scroll = window.scrollY;
      const played = transport();
      $('play').focus();
      check(!($('play') === document.activeElement), name + ': Play under the dialog cannot take the focus');
      document.activeElement.blur();
      for (const k of ['space', 'Return', 'Page_Down']) {
        await key(k);
        check(window.scrollY === scroll, name + ': ' + k + ' scrolled the page beneath from ' + scroll + ' to ' + window.scrollY +
          ' (focus on ' + document.activeElement.tagName + ')');
      }
      check(transport() === played, name + ': a key under the dialog started playback');
      check(!back.hidden, name + ' is still open after keys with the focus on no control');
      await key('Escape');
      check(back.hidden, name + ' closes with Escape');
      if (closed) check(closed(), name + ' closed as its Cancel');
    }
    $('rollDone').click();
    document.querySelector('.prow[data-kind="melody"] .edit').click();
    await holdsKeys($('rollBack'), 'the note editor');
    // Edited melody: a style change asks first.
    document.querySelector('#genres .chip:not([aria-pressed="true"])').click();
    const genre = document.querySelector('#genres .chip[aria-pressed="true"]');
    await holdsKeys($('lossBack'), 'the edited-notes question', () => genre.getAttribute('aria-pressed') === 'true' &&
      Object.keys(lastSong().ui.edits || {}).includes('melody'));
    $('kitMode').value = 'learned';
    $('kitMode').dispatchEvent(new Event('change'));
    await holdsKeys($('learnBack'), 'the learn dialog', () => calls('qmLearn').some((c) => c.params[0] === false));
    $('suggestBtn').click();
    await holdsKeys($('suggestBack'), 'the suggestion form');
    check(!document.querySelector('.wrap').inert, 'the page takes keys again once the dialogs are closed');

    // The brand link shows the accent ring on keyboard focus.
    document.activeElement.blur();
    window.scrollTo(0, 0);
    await key('Tab');
    const brand = getComputedStyle($('brandLink'));
    check(document.activeElement === $('brandLink'), 'Tab from the top reaches the brand link');
    check(brand.outlineColor === 'rgb(240, 164, 58)' && brand.outlineStyle === 'solid', 'the brand link rings in the accent: ' + brand.outlineColor);

    // ---- Layout ---------------------------------------------------------------------------------
    for (const line of document.querySelectorAll('.psum')) {
      const style = getComputedStyle(line);
      check(style.textOverflow === 'ellipsis' && style.whiteSpace === 'nowrap', 'a part summary is cut with an ellipsis');
      check(line.getClientRects().length === 1 && rect(line).height < 24, 'a part summary takes one line');
      check(line.title === line.textContent, 'a part summary names its whole text in its title');
    }
    const key1 = rect($('key'));
    const mode = rect($('mode'));
    check(Math.abs(key1.top - mode.top) < 1, 'the Key select and Minor/Major share a row');
    check(Math.abs(mode.width / key1.width - 1.3) < 0.02, 'Key and Minor/Major share 1 : 1.3, not ' + key1.width + ' : ' + mode.width);
    // The Tracks select shows its longest text whole, and the Key select its own (its text, its padding
    // and the arrow fit).
    const measure = document.createElement('canvas').getContext('2d');
    measure.font = getComputedStyle($('tracks')).font;
    const fits = (select, texts) => {
      const longest = Math.max(...texts.map((text) => measure.measureText(text).width));
      check(longest + 20 + 28 <= rect(select).width, 'the ' + select.id + ' text fits: ' + longest + ' in ' + rect(select).width);
    };
    $('more').open = true;
    fits($('tracks'), Array.from($('tracks').options, (o) => o.text));
    fits($('key'), [$('key').selectedOptions[0].text]);
    $('more').open = false;
    // Every row's buttons stay in line with the other rows', with one part kept ("✓ Kept" is wider than
    // "Keep") and the drums without octave arrows or Edit notes.
    document.querySelector('.prow[data-kind="bass"] .keep').click();
    if (window.innerWidth > 600) {
      for (const button of ['keep', 'try', 'drag']) {
        const edges = Array.from(document.querySelectorAll('.prow .' + button), (b) => Math.round(rect(b).left) + '-' + Math.round(rect(b).right));
        check(new Set(edges).size === 1, button + ' buttons out of line: ' + edges);
      }
    }
    // The keyboard toggle looks different when on.
    const look = () => getComputedStyle($('keysBtn')).backgroundColor + getComputedStyle($('keysBtn')).color;
    const off = look();
    $('keysBtn').click();
    check($('keysBtn').getAttribute('aria-pressed') === 'true' && look() !== off, 'the keyboard toggle looks on');
    $('keysBtn').click();
    // "Reset chords" showing moves nothing under it.
    const strip = rect($('chordStrip')).top;
    $('chordReset').hidden = false;
    check(rect($('chordStrip')).top === strip, 'Reset chords moves the chord strip');
    $('chordReset').hidden = true;
  } catch (e) {
    failures.push('threw: ' + e + ' ' + e.stack);
  }
  await post({ op: 'done', ok: failures.length === 0, text: size + ': ' + (failures.length ? failures.join('\n') : 'all passed') });
})();
