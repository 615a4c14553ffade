// The plug-in's page for a keyboard user, with real keys (xdotool in WebKitGTK; the browser tests run
// the same script in Chromium): every Tab stop from the top of the page to the wrap shows the whole
// accent ring (a picture of the control focused by Tab against one of it unfocused) and no press lands
// on nothing; the chord strip is one stop whose arrows move between chords; every dialog closed by
// Escape or by its buttons gives the focus back to the control that opened it (or the same control
// drawn again), with its ring, and Tab goes on from there; a failed Send keeps the focus on the form's
// buttons; the note editor shows its title and its "Done" at once. Loaded after focus-ring.js, with
// tests/webkit/fake-bridge.js before the page's own scripts.
(async () => {
  const post = (m) => window.webkit.messageHandlers.qm.postMessage(m);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const $ = (id) => document.getElementById(id);
  const R = window.QMFocusRing;
  const failures = [];
  const check = (ok, text) => { if (!ok) failures.push(text); return ok; };
  const size = window.innerWidth + 'x' + window.innerHeight;

  // Waits for a condition, with a ceiling that allows for a machine loaded several times over.
  async function until(done, what, ms = 20000) {
    for (let waited = 0; waited < ms; waited += 20) {
      if (await done()) return true;
      await sleep(20);
    }
    if (await done()) return true;
    failures.push(size + ': timed out waiting for ' + what);
    return false;
  }
  // The events reach the page a while after the driver has sent them: wait for the last one's keyup
  // or pointerup (modifier keys not counted).
  const seen = { pointerup: 0, keyup: 0 };
  window.addEventListener('pointerup', () => seen.pointerup++, true);
  window.addEventListener('keyup', (e) => { if (!/^(Shift|Control|Alt|Meta)$/.test(e.key)) seen.keyup++; }, true);
  async function input(...steps) {
    const want = {
      pointerup: seen.pointerup + steps.filter(([kind]) => kind === 'up' || kind === 'click').length,
      keyup: seen.keyup + steps.filter(([kind]) => kind === 'key').length,
    };
    check(await post({ op: 'input', steps }), 'the driver ran ' + JSON.stringify(steps));
    await until(() => seen.pointerup >= want.pointerup && seen.keyup >= want.keyup, 'the page to get ' + JSON.stringify(steps));
  }
  const key = (name) => input(['key', name]);
  const named = (node) => !node || node === document.body ? 'nothing' : node.tagName.toLowerCase() + (node.id ? '#' + node.id : '') +
    (node.className && typeof node.className === 'string' ? '.' + node.className.trim().replace(/\s+/g, '.') : '') +
    ' "' + (node.textContent || node.getAttribute('aria-label') || '').trim().slice(0, 24) + '"';
  const shown = (node) => !!node && node !== document.body && node.getClientRects().length > 0;

  async function picture(rect) {
    const answer = await post(Object.assign({ op: 'pixels' }, R.area(rect)));
    return answer ? R.decode(answer) : { x: 0, y: 0, width: 0, height: 0, rgb: new Uint8Array(0) };
  }

  // The focused control's ring, whole, in a picture of it focused against one of it unfocused; the
  // focus is left where it was.
  async function ringWhole(what) {
    const node = document.activeElement;
    if (!check(shown(node), what + ': the focus is on ' + named(node))) return false;
    await frame();
    const rect = node.getBoundingClientRect();
    const radius = R.radiusOf(node);
    let focused = null;
    let unfocused = null;
    await until(async () => R.ringed(rect, radius, focused = await picture(rect)), what + ': a whole ring on ' + named(node), 6000);
    node.blur();
    await frame();
    await until(async () => R.bare(rect, radius, unfocused = await picture(rect)), what + ': the ring to go from ' + named(node), 6000);
    node.focus({ preventScroll: true });
    const gaps = R.gaps(rect, radius, focused, unfocused);
    return check(gaps === '', what + ': the ring round ' + named(node) + ' misses ' + gaps);
  }

  try {
    await until(() => document.querySelector('#parts .prow') && document.querySelector('#chordStrip button'), 'the first song');
    // Every kind of control shows: the chord pads, an open chord picker, the "More options" panel.
    $('keysBtn').click();
    document.querySelector('#chordStrip button').click();
    $('more').open = true;
    check(!$('pads').hidden && !$('chordPick').hidden, 'the pads and the chord picker show');

    // ---- Every Tab stop from the top of the page to the wrap ------------------------------------
    // A press of the pointer at the top of the page (on no control), then Tab goes from there.
    window.scrollTo(0, 0);
    await input(['move', window.innerWidth / 2, 6], ['click']);
    const stops = [];
    for (let press = 1; press <= 300; press++) {
      await key('Tab');
      const node = document.activeElement;
      if (!check(shown(node), 'Tab ' + press + ' after ' + named(stops.at(-1)) + ' landed on ' + named(node))) break;
      if (node === stops[0]) break;
      stops.push(node);
      const rect = node.getBoundingClientRect();
      check(rect.top >= 4 && rect.bottom <= window.innerHeight - 4 && rect.left >= 4 && rect.right <= window.innerWidth - 4,
        'Tab ' + press + ': ' + named(node) + ' and its ring are not in view: ' + JSON.stringify(rect));
      await ringWhole('Tab ' + press);
    }
    check(stops[0] === $('brandLink'), 'Tab from the top goes first to the brand link, not ' + named(stops[0]));
    check(stops.at(-1) === $('updAuto'), 'the last Tab stop is the update checkbox, not ' + named(stops.at(-1)));
    const chordStops = stops.filter((node) => $('chordStrip').contains(node));
    check(chordStops.length === 1, 'the chord strip is one Tab stop, not ' + chordStops.length);
    await post({ op: 'log', text: size + ': ' + stops.length + ' Tab stops' });

    // ---- The chord strip's arrows ---------------------------------------------------------------
    const chords = Array.from($('chordStrip').querySelectorAll('button'));
    chords[0].focus();
    await key('Right');
    check(document.activeElement === chords[1], 'Right moves to the second chord, not ' + named(document.activeElement));
    await key('End');
    check(document.activeElement === chords.at(-1), 'End moves to the last chord');
    await key('Left');
    check(document.activeElement === chords.at(-2), 'Left moves back a chord');
    await key('Home');
    check(document.activeElement === chords[0], 'Home moves to the first chord');
    await key('Right');
    await key('Tab');
    await key('shift+Tab');
    check(document.activeElement === chords[1], 'Tab out of the strip and back returns to the chord last on, not ' + named(document.activeElement));
    // Return on a chord opens its picker; a pick there gives the focus back to that chord.
    await key('Return');
    await until(() => !$('chordPick').hidden, 'the chord picker');
    const option = $('chordPickOpts').querySelector('button[aria-pressed="false"]');
    option.focus();
    await key('Return');
    await until(() => $('chordPick').hidden, 'a chord picked');
    const picked = document.activeElement;
    check(picked.dataset.bar === chords[1].dataset.bar && picked.dataset.slot === chords[1].dataset.slot,
      'after a pick the focus is on ' + named(picked) + ', not the chord it changed');
    await ringWhole('the chord changed');

    // A part's controls drawn again after Return on them keep the focus in their row: "Try another" on
    // itself, an octave arrow on itself or, at its end, the arrow beside it.
    for (const [kind, control] of [['bass', '.try'], ['melody', '.octs button:not(:disabled)']]) {
      const before = document.querySelector('.prow[data-kind="' + kind + '"] ' + control);
      const place = Array.from(before.closest('.prow').querySelectorAll('button')).indexOf(before);
      before.focus();
      await key('Return');
      await until(() => document.activeElement !== before && document.activeElement.closest('.prow[data-kind="' + kind + '"]'),
        'the focus to stay in the ' + kind + ' row after Return on ' + named(before) + ' (it is on ' + named(document.activeElement) + ')', 6000);
      const after = Array.from(document.activeElement.closest('.prow').querySelectorAll('button')).indexOf(document.activeElement);
      check(Math.abs(after - place) <= 1, 'after Return on ' + named(before) + ' the focus is on ' + named(document.activeElement));
      await ringWhole('Return on ' + named(before));
    }

    // ---- Dialogs give the focus back ------------------------------------------------------------
    // Opens a dialog with Return on its opener and closes it with the given keys; the focus is then on
    // `back` (the opener, or the same control drawn again) with its whole ring, and Tab goes on to a
    // control that shows.
    async function roundTrip(name, opener, dialog, closeKeys, back = () => opener, between = async () => {}) {
      opener.focus();
      await key('Return');
      if (!await until(() => !dialog.hidden, name + ' to open')) return;
      await between();
      for (const k of closeKeys) await key(k);
      if (!await until(() => dialog.hidden, name + ' to close with ' + closeKeys.join(' '))) return;
      await until(() => document.activeElement === back(), name + ' closed with ' + closeKeys.join(' ') +
        ' to give the focus back to ' + named(back()) + ' (it is on ' + named(document.activeElement) + ')', 6000);
      await ringWhole(name + ' closed with ' + closeKeys.join(' '));
      await key('Tab');
      check(shown(document.activeElement), name + ': Tab after it closed landed on nothing');
    }

    const edit = () => document.querySelector('.prow[data-kind="melody"] .edit');
    const oldEdit = edit();
    await roundTrip('the note editor', edit(), $('rollBack'), ['Escape']);
    await roundTrip('the note editor', edit(), $('rollBack'), ['Return'], edit, async () => {
      check(document.activeElement === $('rollDone'), 'the note editor opens on Done');
      // Its title and its focused Done show at once, whatever the window's height.
      const box = $('rollBack').querySelector('.box').getBoundingClientRect();
      const title = $('rollTitle').getBoundingClientRect();
      const done = $('rollDone').getBoundingClientRect();
      check(title.top >= box.top && done.bottom + 4 <= Math.min(box.bottom, window.innerHeight),
        'the note editor shows its title and Done: title ' + title.top + ', Done ' + done.bottom + ', box ' + box.top + '-' + box.bottom);
      await ringWhole('Done in the note editor');
    });
    // A note added: the part rows are drawn again, so the focus goes to the new row's Edit notes.
    await roundTrip('the edited note editor', edit(), $('rollBack'), ['Escape'], edit, async () => {
      const canvas = $('rollCanvas').getBoundingClientRect();
      const status = $('status').textContent;
      await input(['move', canvas.left + 60, canvas.top + 10], ['click']);
      await until(() => $('status').textContent !== status, 'a note added');
    });
    check(edit() !== oldEdit, 'the part rows were drawn again after the edit');

    // The edited-notes question, from a style chip: kept by Escape, replaced by its own button.
    const chip = document.querySelector('#genres .chip:not([aria-pressed="true"])');
    await roundTrip('the edited-notes question', chip, $('lossBack'), ['Escape']);
    await roundTrip('the edited-notes question', chip, $('lossBack'), ['shift+Tab', 'Return']);
    check(chip.getAttribute('aria-pressed') === 'true', 'Replace them chose the style');

    // The learn dialog, from the kit layout list (chosen from the keyboard) and from "Learn again".
    const learnFromList = async (closeKeys, between) => {
      $('kitMode').focus();
      $('kitMode').value = 'learned';
      $('kitMode').dispatchEvent(new Event('change'));
      await until(() => !$('learnBack').hidden, 'the learn dialog to open');
      await between();
      for (const k of closeKeys) await key(k);
      await until(() => $('learnBack').hidden, 'the learn dialog to close with ' + closeKeys.join(' '));
      await until(() => document.activeElement === $('kitMode'), 'the learn dialog to give the focus back to the kit list (it is on ' +
        named(document.activeElement) + ')', 6000);
      await ringWhole('the learn dialog closed with ' + closeKeys.join(' '));
    };
    await learnFromList(['Escape'], async () => {});
    await learnFromList(['Tab', 'Return'], async () => {
      window.__fake.emit('qmLearnNote', { note: 36 });
      await until(() => !$('learnSave').disabled, 'a pad learned');
    });
    check(!$('kitLearn').hidden, 'Learn again shows once pads are learned');
    await roundTrip('the learn dialog', $('kitLearn'), $('learnBack'), ['Tab', 'Return']);

    // The suggestion form: closed by Escape and by Close; a failed Send keeps the focus on its buttons.
    await roundTrip('the suggestion form', $('suggestBtn'), $('suggestBack'), ['Escape']);
    window.fetch = () => Promise.reject(new TypeError('no network here'));
    await roundTrip('the suggestion form', $('suggestBtn'), $('suggestBack'), ['Tab', 'Return'], () => $('suggestBtn'), async () => {
      $('sgText').value = 'More styles, please';
      await key('Tab');
      await key('Tab');
      check(document.activeElement === $('sgSend'), 'Tab reaches Send');
      await key('Return');
      await until(() => $('sgMsg').classList.contains('bad') && !$('sgSend').disabled, 'the failed send');
      check(document.activeElement === $('sgSend'), 'after a failed send the focus is on ' + named(document.activeElement) + ', not Send');
      await ringWhole('Send after a failed send');
    });
  } catch (e) {
    failures.push('threw: ' + e + ' ' + e.stack);
  }
  await post({ op: 'done', ok: failures.length === 0, text: size + ': ' + (failures.length ? failures.join('\n') : 'all passed') });
})();
