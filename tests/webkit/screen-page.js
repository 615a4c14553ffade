// The plug-in's page in WebKitGTK at the window size given to the runner, driven with the real pointer
// and keyboard (xdotool): the note editor's last 16th and the right end of a note that ends with the
// song take clicks even under WebKitGTK's overlay scrollbars; every dialog keeps the keyboard and the
// wheel (Tab and Shift+Tab go round inside it with the accent ring showing, Escape closes it, no key or
// wheel reaches the page beneath wherever the focus is, and no key replaces edited notes unseen); Play
// and Stop take a press on their word while the position streams in; and the layout rules that differ
// between engines hold at this size. Loaded after tests/webkit/fake-bridge.js.
(async () => {
  const post = (m) => window.webkit.messageHandlers.qm.postMessage(m);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const $ = (id) => document.getElementById(id);
  const failures = [];
  const check = (ok, text) => { if (!ok) failures.push(text); };
  const size = window.innerWidth + 'x' + window.innerHeight;

  async function waitFor(done, ms) {
    for (let waited = 0; waited < ms; waited += 25) {
      if (done()) return true;
      await sleep(25);
    }
    return done();
  }
  async function until(done, what, ms = 10000) {
    if (await waitFor(done, ms)) return true;
    failures.push('timed out waiting for ' + what);
    return false;
  }
  // The events reach the page a while after xdotool has sent them: wait for the last one's pointerup or
  // keyup (modifier keys not counted).
  const seen = { pointerup: 0, keyup: 0, wheel: 0 };
  window.addEventListener('pointerup', () => seen.pointerup++, true);
  window.addEventListener('keyup', (e) => { if (!/^(Shift|Control|Alt|Meta)$/.test(e.key)) seen.keyup++; }, true);
  window.addEventListener('wheel', () => seen.wheel++, { capture: true, passive: true });
  const input = async (...steps) => {
    const want = {
      pointerup: seen.pointerup + steps.filter(([kind]) => kind === 'up' || kind === 'click').length,
      keyup: seen.keyup + steps.filter(([kind]) => kind === 'key').length,
      wheel: seen.wheel + steps.filter(([kind]) => kind === 'wheel').length,
    };
    check(await post({ op: 'input', steps }), 'xdotool ran ' + JSON.stringify(steps));
    await until(() => seen.pointerup >= want.pointerup && seen.keyup >= want.keyup && seen.wheel >= want.wheel,
      'the page to get ' + JSON.stringify(steps));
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
    await sleep(150);
    const rollTitle = rect($('rollTitle'));
    const rollBox = rect($('rollBack').querySelector('.box'));
    check(rollTitle.top >= rollBox.top && rollTitle.bottom <= Math.min(rollBox.bottom, window.innerHeight),
      'the note editor opens with its title in view: title ' + rollTitle.top + '-' + rollTitle.bottom + ' in box ' +
      rollBox.top + '-' + rollBox.bottom);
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
    const ACCENT = 'rgb(240, 164, 58)';
    const ringed = (node) => {
      const style = getComputedStyle(node);
      return style.outlineStyle === 'solid' && style.outlineWidth === '2px' && style.outlineColor === ACCENT;
    };
    const centre = (node) => { const r = rect(node); return [r.left + r.width / 2, r.top + r.height / 2]; };
    // The page half scrolled before a dialog opens, so a key or wheel that reached it would move it.
    const scrollMid = () => window.scrollTo(0, Math.round((document.documentElement.scrollHeight - window.innerHeight) / 2));
    const controlsOf = (back) => Array.from(back.querySelectorAll('button, input, textarea'))
      .filter((node) => node.tabIndex >= 0 && !node.disabled && node.getClientRects().length > 0);
    async function holdsKeys(back, name, closed) {
      check(!back.hidden, name + ' is open');
      const inside = () => back.contains(document.activeElement);
      check(inside(), name + ' has the focus when it opens');
      const title = back.querySelector('h2');
      // After a press of the pointer (on the dialog's title: no control), the first Tab already shows
      // the accent ring.
      await input(['move', ...centre(title)], ['click']);
      await key('Tab');
      check(inside() && ringed(document.activeElement), name + ': the first Tab shows no accent ring on ' +
        document.activeElement.id + ' (' + getComputedStyle(document.activeElement).outline + ')');
      const seen = new Set();
      for (let i = 0; i < 12; i++) {
        await key(i < 6 ? 'Tab' : 'shift+Tab');
        check(inside(), name + ': the focus left after ' + (i < 6 ? 'Tab ' + (i + 1) : 'Shift+Tab ' + (i - 5)) +
          ' (on ' + document.activeElement.id + ')');
        check(ringed(document.activeElement), name + ': no accent ring on ' + document.activeElement.id);
        seen.add(document.activeElement);
      }
      check(seen.size >= 2, name + ': Tab goes round more than one control');
      // With the focus on each of the dialog's controls, the keys that scroll a page reach nothing
      // beneath, and a text field still takes typing; nor does the wheel, over the backdrop or the box.
      const still = window.scrollY;
      check(still > 0 || document.documentElement.scrollHeight <= window.innerHeight + 1,
        name + ': the page beneath was left unscrolled, so nothing would show a key reaching it');
      for (const control of controlsOf(back)) {
        control.focus();
        const typed = control.tagName !== 'BUTTON';
        const before = typed ? control.value : null;
        await input(...['Page_Down', 'End', 'Down', 'Home', 'Up', 'Page_Up', 'Right', 'Left'].map((k) => ['key', k]),
          ...(typed ? [['key', 'q'], ['key', 'w']] : []));
        check(window.scrollY === still, name + ': a key on ' + (control.id || control.textContent) + ' scrolled the page beneath from ' +
          still + ' to ' + window.scrollY);
        check(document.activeElement === control && !back.hidden, name + ': a key on ' + (control.id || control.textContent) +
          ' moved the focus or closed the dialog');
        if (typed) {
          check(control.value.length === before.length + 2, name + ': typing into ' + control.id + ' gave "' + control.value + '"');
          control.value = before;
        }
      }
      const box = back.querySelector('.box');
      const boxRect = rect(box);
      const overBackdrop = boxRect.left > 8 ? [4, window.innerHeight / 2] : [window.innerWidth / 2, Math.max(4, boxRect.top - 6)];
      await input(['move', ...overBackdrop], ['wheel', 3], ['move', ...centre(title)], ['wheel', 3], ['wheel', -3], ['wheel', 3]);
      check(window.scrollY === still, name + ': the wheel scrolled the page beneath from ' + still + ' to ' + window.scrollY);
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
    scrollMid();
    document.querySelector('.prow[data-kind="melody"] .edit').click();
    await holdsKeys($('rollBack'), 'the note editor');
    // Edited melody: a style change asks first.
    scrollMid();
    document.querySelector('#genres .chip:not([aria-pressed="true"])').click();
    const genre = document.querySelector('#genres .chip[aria-pressed="true"]');
    const melodyEdited = () => Object.keys(lastSong().ui.edits || {}).includes('melody');
    await holdsKeys($('lossBack'), 'the edited-notes question', () => genre.getAttribute('aria-pressed') === 'true' && melodyEdited());
    // "Replace them" focused by a press of the pointer that slid off it (no click, no ring): Enter
    // there only shows the ring, and only a second key replaces the edits.
    document.querySelector('#genres .chip:not([aria-pressed="true"])').click();
    check(document.activeElement === $('lossNo'), 'the edited-notes question opens on Keep my edits');
    await input(['move', ...centre($('lossGo'))], ['down'], ['move', ...centre($('lossTitle'))], ['up']);
    if (document.activeElement !== $('lossGo')) $('lossGo').focus();
    await key('Return');
    check(!$('lossBack').hidden && melodyEdited(), 'Enter on an unringed Replace them replaced the edits');
    check(ringed($('lossGo')), 'Enter on Replace them shows its ring');
    await key('Return');
    check($('lossBack').hidden && !melodyEdited(), 'Enter on the ringed Replace them replaces the edits');
    scrollMid();
    $('kitMode').value = 'learned';
    $('kitMode').dispatchEvent(new Event('change'));
    await holdsKeys($('learnBack'), 'the learn dialog', () => calls('qmLearn').some((c) => c.params[0] === false));
    scrollMid();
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

    // ---- Play and Stop take a press on their word while the position streams in -----------------
    // The plug-in's side as it plays: a position every 33 ms while playing, one when it stops.
    const playingAsked = () => { const last = calls('qmTransport').at(-1); return !!last && last.params[0] === true; };
    let tick = 0;
    const player = setInterval(() => {
      if (playingAsked()) tick += 16;
      else if (tick === 0) return;
      else tick = 0;
      window.__fake.emit('qmPos', { tick, playing: tick > 0, host: false, bpm: 0 });
    }, 33);
    $('play').scrollIntoView({ block: 'center' });
    await sleep(100);
    const presses = {};
    for (const how of ['quick', 'quick', 'slow', 'slow', 'quick', 'quick', 'slow', 'slow']) {
      const word = $('playTxt').textContent;
      const asked = calls('qmTransport').length;
      const [x, y] = centre($('playTxt'));
      if (how === 'quick') {
        await input(['move', x, y], ['click']);
      } else {
        await input(['move', x, y], ['down']);
        await sleep(300);
        await input(['up']);
      }
      const acted = await waitFor(() => calls('qmTransport').length > asked, 3000);
      const tally = presses[how + ' ' + word] = presses[how + ' ' + word] || [0, 0];
      tally[0] += acted ? 1 : 0;
      tally[1] += 1;
      if (acted) await until(() => $('playTxt').textContent !== word, 'the Play button to follow the transport');
      if (word === 'Stop' && $('playTxt').textContent === 'Stop') {
        // Nothing changes on the button while it plays on: no text or icon is written again.
        const writes = [];
        const watch = new MutationObserver((m) => writes.push(...m));
        watch.observe($('play'), { subtree: true, childList: true, characterData: true, attributes: true });
        await sleep(300);
        watch.disconnect();
        check(writes.length === 0, 'the playing Play button was written ' + writes.length + ' times in 300 ms');
      }
    }
    for (const [what, [acted, tried]] of Object.entries(presses)) {
      const [speed, word] = what.split(' ');
      check(acted === tried, 'a ' + speed + ' press on "' + word + '" acted ' + acted + ' of ' + tried + ' times');
    }
    await post({ op: 'log', text: size + ': presses on the Play button\'s word ' + JSON.stringify(presses) });
    if (playingAsked()) window.__JUCE__.backend.emitEvent('__juce__invoke', { name: 'qmTransport', params: [false, 0], resultId: 0 });
    await until(() => $('playTxt').textContent === 'Play', 'the song to stop');
    clearInterval(player);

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
    // "Keep") and the drums without octave arrows or Edit notes; keeping a part moves no button, and
    // each Keep's word stays in its middle.
    const places = () => Array.from(document.querySelectorAll('.prow'), (row) => row.dataset.kind + ' ' +
      ['.octs', '.keep'].map((c) => { const r = rect(row.querySelector(c)); return Math.round(r.left) + '-' + Math.round(r.right); }).join(' '));
    const unkept = places();
    document.querySelector('.prow[data-kind="bass"] .keep').click();
    check(places().join() === unkept.join(), 'keeping a part moved buttons: ' + unkept + ' became ' + places());
    for (const button of document.querySelectorAll('.prow .keep')) {
      const words = document.createRange();
      words.selectNodeContents(button);
      const text = words.getBoundingClientRect();
      const middle = rect(button).left + rect(button).width / 2;
      check(Math.abs(text.left + text.width / 2 - middle) < 1.5, 'the word "' + button.textContent + '" sits off the middle of its Keep');
    }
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
