// Quillmere plug-in screen: everything the page shows and does, over the song engine (`Engine`), the
// drum pad layouts (`QMDrumMap`), the update check (`QMUpdate`), the hand-over helpers (`QMPlugin`)
// and the screen helpers (`QMScreenLogic`). All of its state lives in this one function.
(function () {
  'use strict';

  const L = QMScreenLogic;
  const { fmt, shortName, isRole, isDrumKind } = L;
  const $ = (id) => document.getElementById(id);
  const { own, isObject, clamp } = QMValues;
  const uniq = (list) => [...new Set(list)];
  const BAR = Engine.BAR;

  // ---------------------------------------------------------------------------------------------
  // Configuration, settings store and the native bridge
  // ---------------------------------------------------------------------------------------------

  // The defaults are the page configuration's (config.js): its suggestion address and version.
  const CFG = Object.assign({}, window.QMConfig, isObject(window.QM_CONFIG) ? window.QM_CONFIG : {});
  const PRODUCT_PAGE = 'https://' + QMUpdate.SITE_HOST + '/quillmere/';

  const KEY_OUT = 'quillmere-plugin-out';
  const KEY_FOLLOW = 'quillmere-plugin-follow';
  const KEY_RECENT = 'quillmere-plugin-recent';
  const KIT_STORE = 'quillmere-plugin-drumkits';
  const UPD_KEY = 'quillmere-plugin-update';

  const NATIVE = isObject(window.QM_NATIVE_STORE) ? window.QM_NATIVE_STORE : null;

  const PLUG = (function makeBridge() {
    const backend = window.__JUCE__ && window.__JUCE__.backend;
    if (!backend) return null;
    let nextId = 1;
    const waiting = new Map();
    backend.addEventListener('__juce__complete', (answer) => {
      if (!answer || !waiting.has(answer.promiseId)) return;
      const resolve = waiting.get(answer.promiseId);
      waiting.delete(answer.promiseId);
      resolve(answer.result);
    });
    return {
      call(name, ...params) {
        const resultId = nextId++;
        return new Promise((resolve) => {
          waiting.set(resultId, resolve);
          backend.emitEvent('__juce__invoke', { name, params, resultId });
        });
      },
      on(event, handler) {
        backend.addEventListener(event, handler);
      },
    };
  })();

  const store = {
    get(key) {
      if (NATIVE && own(NATIVE, key) && typeof NATIVE[key] === 'string') return NATIVE[key];
      try {
        return window.localStorage.getItem(key);
      } catch (e) {
        return null;
      }
    },
    set(key, value) {
      const text = String(value);
      try {
        window.localStorage.setItem(key, text);
      } catch (e) { /* storage full or blocked: the page keeps working */ }
      if (NATIVE) {
        NATIVE[key] = text;
        if (PLUG) PLUG.call('qmStoreSet', key, text);
      }
    },
  };

  // ---------------------------------------------------------------------------------------------
  // Screen state
  // ---------------------------------------------------------------------------------------------

  const TRACK_SETS = {
    basic: ['drums', 'bass', 'chords', 'melody'],
    beat: ['drums', 'bass', 'chords', 'pad', 'melody', 'arp'],
    band: ['drums', 'bass', 'chords', 'keys', 'melody', 'counter'],
    producer: ['kick', 'snare', 'hats', 'perc', 'bass', 'chords', 'pad', 'melody', 'counter', 'arp'],
  };

  const newSeed = () => Math.floor(Math.random() * 2147483648);

  function freshState() {
    return {
      genre: 'trap', key: 9, keyAuto: true, octave: {}, mode: 'minor', bpm: 140, vibe: 'dark', feel: 'human',
      humanize: 1, swing: null, strum: 0, gate: 1, chordOverrides: {}, formBpm: null, structure: 'short',
      adventure: 0.5, progVerse: null, progChorus: null,
      seeds: { song: newSeed(), chords: newSeed(), drums: newSeed(), bass: newSeed(), melody: newSeed() },
    };
  }

  let state = freshState();
  let trackSet = 'basic';
  let locked = {};
  let edits = {};
  let sounds = {};
  let tone = {};
  let release = {};
  let keysOn = false;
  let kit = null;
  let out = store.get(KEY_OUT) === 'midi' ? 'midi' : 'builtin';
  let follow = store.get(KEY_FOLLOW) === 'along';
  let song = null;
  let hostBpm = 0;
  let hostPlaying = false;
  let playing = false;
  let hostDesc = '';
  let hostKey = '';
  let recent = L.loadRecent(store.get(KEY_RECENT));
  let madeBpm = 0;

  const tracksNow = () => TRACK_SETS[trackSet].map((kind, i) => ({ id: kind + '-' + i, role: kind }));
  const hostName = () => L.hostNameOf(hostKey, hostDesc);
  const hostNameAtStart = () => L.hostNameOf(hostKey, hostDesc, true);
  const recentKeys = () => L.recentKeys(recent);
  const songSeconds = () => (song && song.bars ? (song.bars * 4 * 60) / song.bpm : 0);
  const styleName = (genre) => (own(Engine.GENRES, genre) ? Engine.GENRES[genre].name : '');
  const hasHand = () => Object.keys(state.chordOverrides || {}).length > 0 || Object.keys(edits).length > 0;
  const partsOfKind = (kind) => (song ? song.parts.filter((p) => p.role === kind) : []);
  const joinAnd = (names) => names.join(' and ');

  function cleanKit(value) {
    if (isObject(value) && value.mode === 'standard') return { mode: 'standard' };
    return QMDrumMap.clean(value);
  }

  function remember() {
    if (!song || !Array.isArray(song.sig)) return;
    recent = [song.sig.slice(), ...recent].slice(0, L.RECENT_MAX);
    store.set(KEY_RECENT, JSON.stringify(recent));
  }

  function setStatus(id, text, bad) {
    const line = $(id);
    line.textContent = text;
    line.classList.toggle('bad', !!bad);
  }
  const status = (text, bad) => setStatus('status', text, bad);
  const status3 = (text, bad) => setStatus('status3', text, bad);

  // ---------------------------------------------------------------------------------------------
  // Small element helpers (outside text always goes in as text)
  // ---------------------------------------------------------------------------------------------

  function el(tag, props, children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(props || {})) {
      if (v === undefined || v === null) continue;
      if (k === 'text') node.textContent = v;
      else if (k === 'class') node.className = v;
      else if (k === 'on') for (const [type, fn] of Object.entries(v)) node.addEventListener(type, fn);
      else node.setAttribute(k, v);
    }
    for (const child of children || []) node.append(child);
    return node;
  }

  // The page's own fixed texts mark bold words with <b>; they are built as elements, never parsed.
  function setMarked(node, text) {
    node.textContent = '';
    for (const piece of text.split(/(<b>.*?<\/b>)/)) {
      const m = /^<b>(.*)<\/b>$/.exec(piece);
      node.append(m ? el('b', { text: m[1] }) : document.createTextNode(piece));
    }
  }

  const ICON_GRIP = 'M5 3h.01M9 3h.01M5 7h.01M9 7h.01M5 11h.01M9 11h.01';
  function icon(path) {
    const ns = 'http://www.w3.org/2000/svg';
    const svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('class', 'ico');
    svg.setAttribute('viewBox', '0 0 14 14');
    svg.setAttribute('aria-hidden', 'true');
    const p = document.createElementNS(ns, 'path');
    p.setAttribute('d', path);
    svg.append(p);
    return svg;
  }

  function setPressed(groupId, value) {
    for (const b of $(groupId).querySelectorAll('button')) b.setAttribute('aria-pressed', String(b.dataset.v === value));
  }

  // ---------------------------------------------------------------------------------------------
  // Song controls and the guard
  // ---------------------------------------------------------------------------------------------

  let pendingLoss = null;

  function guard(kinds, action, what) {
    const edited = uniq(kinds).filter((k) => own(edits, k));
    if (edited.length === 0) {
      action();
      return;
    }
    // Parts on screen by their short names; an edited kind with no part on screen (a track set without
    // it, or no song yet) by the kind's own name.
    const shown = song ? song.parts.filter((p) => edited.includes(p.role)) : [];
    const hidden = edited.filter((k) => !shown.some((p) => p.role === k));
    const kindName = (k) => (own(Engine.ROLES, k) ? shortName(Engine.ROLES[k].name) : k);
    const names = uniq(shown.map((p) => shortName(p.name)).concat(hidden.map(kindName)));
    $('lossTxt').textContent = what + ' will replace the notes you edited by hand (' + names.join(', ') +
      '). Keep my edits to leave things as they are.';
    pendingLoss = () => {
      for (const k of edited) delete edits[k];
      action();
    };
    showDialog('lossBack');
    $('lossNo').focus();
  }

  function closeLoss(go) {
    const action = pendingLoss;
    pendingLoss = null;
    $('lossBack').hidden = true;
    if (go && action) {
      action();
    } else {
      fillPickers();
      syncControls();
    }
  }

  const editedKinds = () => Object.keys(edits);
  const songEditedKinds = () => (song ? editedKinds() : []);

  function clearChordChanges() {
    state.chordOverrides = {};
  }

  function chooseStyle(genre) {
    guard(editedKinds(), () => {
      const g = Engine.GENRES[genre];
      if (g.mode !== state.mode) {
        state.progVerse = null;
        state.progChorus = null;
      }
      const hadChanges = Object.keys(state.chordOverrides).length > 0;
      clearChordChanges();
      state.genre = genre;
      state.mode = g.mode;
      if (!hostBpm) state.bpm = Engine.suggestBpm(genre, state.seeds.song);
      syncControls();
      if (song) {
        regen();
        status(g.name + '. Same song idea, new style.' + (hadChanges ? ' Your chord changes were cleared.' : ''));
      }
    }, 'Changing the style');
  }

  function chooseKey(value) {
    if (value === 'auto') {
      state.keyAuto = true;
      syncControls();
      pushSong();
      status('Each new song will pick its own key.');
      return;
    }
    const key = Number(value);
    guard(songEditedKinds(), () => {
      state.keyAuto = false;
      state.key = key;
      if (song) {
        regen();
        status('Every song will be in ' + Engine.NOTE_NAMES[key] + ' until you change it back to "New key each song".');
      }
    }, 'A new key');
  }

  function chooseSegment(field, value) {
    const change = () => {
      if (field === 'mode' && value !== state.mode) {
        state.progVerse = null;
        state.progChorus = null;
        clearChordChanges();
      }
      if (field === 'structure' && value !== state.structure) clearChordChanges();
      state[field] = value;
      syncControls();
      if (song) regen();
    };
    if (field === 'mode' && value !== state.mode) guard(editedKinds(), change, 'Switching between major and minor');
    else if (field === 'structure' && value !== state.structure) guard(editedKinds(), change, 'Changing the length');
    else change();
  }

  function setHumanize(value, message) {
    state.humanize = Math.round(Number(value) * 10) / 10;
    state.feel = 'human';
    syncControls();
    if (song) regen();
    if (message) status(message);
  }

  function chooseProgression(field, value) {
    guard(songEditedKinds(), () => {
      state[field] = value === '' ? null : value.split(',');
      clearChordChanges();
      if (song) regen();
    }, 'New chords');
  }

  function chooseTracks(value) {
    if (!song || !own(TRACK_SETS, value)) return;
    trackSet = value;
    regen();
    status(TRACK_SETS[value].length + ' parts. ' + (out === 'midi' ? 'The hookup list shows which MIDI output each one uses.' : ''));
  }

  function chooseFollow(value) {
    if (!song) return;
    follow = value === 'along';
    store.set(KEY_FOLLOW, follow ? 'along' : 'quiet');
    syncOut();
    pushSong();
    status(follow
      ? 'Quillmere plays along when ' + hostName() + " plays. Turn this off once the parts are on your tracks, or you'll hear them twice."
      : 'Quillmere stays quiet when ' + hostName() + ' plays. Use Play here to hear ideas.');
  }

  function chooseOut(value) {
    if (!song) return;
    out = value === 'midi' ? 'midi' : 'builtin';
    store.set(KEY_OUT, out);
    syncOut();
    pushSong();
    renderParts();
    status(out === 'midi' ? 'Playing through your tracks. Hook them up once with the steps above.' : 'Playing Quillmere sounds.');
  }

  function storedProg(field) {
    const prog = state[field];
    if (Array.isArray(prog) && prog.length && typeof prog[0] === 'number') {
      state[field] = prog.map((d) => Engine.degToRoman(d, state.mode));
    }
    return state[field];
  }

  function fillPicker(select, field) {
    const prog = storedProg(field);
    const key = state.key;
    const names = (list) => list.map((s) => Engine.chordLabel(key, state.mode, s)).join(' – ');
    select.textContent = '';
    select.append(el('option', { value: '', text: 'Surprise me (hit-song odds)' }));
    let chosen = '';
    for (const p of Engine.PROG_CHOICES[state.mode] || []) {
      const value = p.r.join(',');
      select.append(el('option', { value, text: p.label + ': ' + names(p.r) }));
      if (prog && prog.join(',') === value) chosen = value;
    }
    if (prog && !chosen) {
      chosen = prog.join(',');
      let label;
      try {
        label = names(prog);
      } catch (e) {
        label = prog.join(' – ');
      }
      select.append(el('option', { value: chosen, text: 'Current: ' + label }));
    }
    select.value = chosen;
    titleWithChoice(select);
  }

  // A select whose chosen text is wider than its column still shows that text in full as its tooltip.
  function titleWithChoice(select) {
    const option = select.selectedOptions[0];
    select.title = option ? option.textContent : '';
  }

  function fillPickers() {
    fillPicker($('pvVerse'), 'progVerse');
    fillPicker($('pvChorus'), 'progChorus');
    const loop = state.structure === 'loop';
    $('pcWrap').hidden = loop;
    $('pvVerseLbl').textContent = loop ? 'Loop chords' : 'Verse chords';
  }

  function syncControls() {
    for (const chip of $('genres').children) chip.setAttribute('aria-pressed', String(chip.dataset.v === state.genre));
    setPressed('mode', state.mode);
    setPressed('vibe', state.vibe);
    setPressed('structure', state.structure);
    $('key').options[0].textContent = 'New key each song (now ' + Engine.NOTE_NAMES[state.key] + ')';
    $('key').value = state.keyAuto ? 'auto' : String(state.key);
    titleWithChoice($('key'));
    const adv = Math.round(state.adventure * 100);
    $('adv').value = String(adv);
    $('advOut').textContent = L.advWord(adv);
    $('tracks').value = trackSet;
    titleWithChoice($('tracks'));
    $('human').value = String(state.humanize);
    $('humanOut').textContent = L.humanWord(state.humanize);
    for (const b of $('feel').querySelectorAll('button')) {
      b.setAttribute('aria-pressed', String(b.dataset.v === 'tight' ? state.humanize === 0 : state.humanize === 1));
    }
    const swing = state.swing == null ? 49 : state.swing;
    $('swing').value = String(swing);
    $('swingOut').textContent = L.swingWord(swing);
    $('strum').value = String(state.strum);
    $('strumOut').textContent = L.strumWord(state.strum);
    $('gate').value = String(state.gate);
    $('gateOut').textContent = L.gateWord(state.gate);
    $('bpmOut').textContent = Math.round(state.bpm * 10) / 10 + ' BPM';
  }

  function buildControls() {
    for (const genre of Object.keys(Engine.GENRES)) {
      $('genres').append(el('button', {
        type: 'button', class: 'chip', 'data-v': genre, 'aria-pressed': 'false', text: Engine.GENRES[genre].name,
        on: { click: () => chooseStyle(genre) },
      }));
    }
    $('key').append(el('option', { value: 'auto', text: 'New key each song' }));
    Engine.NOTE_NAMES.forEach((name, i) => $('key').append(el('option', { value: String(i), text: name })));
    $('key').addEventListener('change', (e) => chooseKey(e.target.value));
    for (const field of ['mode', 'vibe', 'structure']) {
      $(field).addEventListener('click', (e) => {
        const b = e.target.closest('button');
        if (b) chooseSegment(field, b.dataset.v);
      });
    }
    $('feel').addEventListener('click', (e) => {
      const b = e.target.closest('button');
      if (!b) return;
      if (b.dataset.v === 'tight') setHumanize(0, 'Tight: notes sit right on the grid.');
      else setHumanize(1, 'Normal feel.');
    });
    const slider = (id, word, apply) => {
      $(id).addEventListener('input', (e) => { $(id + 'Out').textContent = word(Number(e.target.value)); });
      $(id).addEventListener('change', (e) => apply(Number(e.target.value)));
    };
    $('human').addEventListener('input', (e) => { $('humanOut').textContent = L.humanWord(e.target.value); });
    $('human').addEventListener('change', (e) => setHumanize(e.target.value));
    slider('swing', L.swingWord, (v) => {
      state.swing = v < 50 ? null : v;
      syncControls();
      if (song) regen();
    });
    slider('strum', L.strumWord, (v) => {
      state.strum = v;
      syncControls();
      if (song) regen();
    });
    slider('gate', L.gateWord, (v) => {
      state.gate = Math.round(v * 100) / 100;
      syncControls();
      if (song) regen();
    });
    slider('adv', L.advWord, (v) => {
      state.adventure = v / 100;
      if (song) regen();
    });
    $('tracks').addEventListener('change', (e) => {
      if (!song) {
        $('tracks').value = trackSet;
        return;
      }
      chooseTracks(e.target.value);
    });
    $('pvVerse').addEventListener('change', (e) => chooseProgression('progVerse', e.target.value));
    $('pvChorus').addEventListener('change', (e) => chooseProgression('progChorus', e.target.value));
    $('follow').addEventListener('click', (e) => {
      const b = e.target.closest('button');
      if (b) chooseFollow(b.dataset.v);
    });
    $('out').addEventListener('click', (e) => {
      const b = e.target.closest('button');
      if (b) chooseOut(b.dataset.v);
    });
    $('lossGo').addEventListener('click', () => closeLoss(true));
    $('lossNo').addEventListener('click', () => closeLoss(false));
  }

  // ---------------------------------------------------------------------------------------------
  // Making and sending a song
  // ---------------------------------------------------------------------------------------------

  function generateWith(overrides) {
    return Engine.generate(Object.assign({}, state, overrides, { tracks: tracksNow() }));
  }

  function applyEdits(s) {
    const end = s.bars * BAR;
    for (const part of s.parts) {
      if (!own(edits, part.role)) continue;
      part.notes = edits[part.role]
        .filter((n) => n.t < end)
        .map((n) => ({ t: n.t, d: Math.max(10, Math.min(n.d, end - n.t)), n: n.n, v: n.v }));
      part.octave = own(state.octave, part.role) ? state.octave[part.role] : 0;
      s.tracks[part.id] = part.notes;
    }
    return s;
  }

  // While chords or notes are changed by hand the bars under them stay where they are: the first hand
  // change pins the form at the tempo the song on screen was made at; with none left it follows again.
  function pinForm() {
    if (hasHand()) {
      if (state.formBpm == null) state.formBpm = madeBpm || state.bpm;
    } else {
      state.formBpm = null;
    }
  }

  function make() {
    if (hostBpm) state.bpm = hostBpm;
    pinForm();
    if (state.formBpm == null) madeBpm = state.bpm;
    const s = generateWith({});
    QMPlugin.assignChannels(s, isDrumKind);
    return applyEdits(s);
  }

  function regen() {
    song = make();
    fillPickers();
    syncControls();
    render();
    pushSong();
  }

  function makeASong() {
    if (!song) return;
    const keptKinds = uniq(song.parts.filter((p) => locked[p.role]).map((p) => p.role));
    const keptGroups = Engine.keptSeedGroups(keptKinds, state.genre);
    const atRisk = editedKinds().filter((k) => !keptGroups.has(Engine.SEED_GROUP[k]));
    guard(atRisk, () => newSong(keptKinds, keptGroups), 'A new song');
  }

  function newSong(keptKinds, keptGroups) {
    if (!keptGroups.has('chords')) {
      state.progVerse = null;
      state.progChorus = null;
      clearChordChanges();
    }
    if (!hasHand()) state.formBpm = null;
    const drawKey = state.keyAuto && !keptGroups.has('chords');
    if (hostBpm) state.bpm = hostBpm;
    const avoid = [state.key, ...recentKeys()];
    const best = Engine.freshest(8, () => {
      const seeds = Engine.rerollSeeds(state.seeds, keptGroups, newSeed);
      const key = drawKey ? Engine.pickKey(Math.random, avoid) : state.key;
      let bpm;
      if (hostBpm) bpm = hostBpm;
      else if (keptGroups.has('song')) bpm = state.bpm;
      else bpm = Engine.suggestBpm(state.genre, seeds.song);
      return { song: generateWith({ seeds, key, bpm }), seeds, key, bpm };
    }, recent);
    state.seeds = best.seeds;
    state.key = best.key;
    state.bpm = best.bpm;
    regen();
    remember();
    if (keptKinds.length === 0) {
      status('New song.');
      return;
    }
    const names = uniq(song.parts.filter((p) => keptKinds.includes(p.role)).map((p) => shortName(p.name)));
    const chordsUnder = keptGroups.has('chords') && !song.parts.some((p) => p.role === 'chords' && locked[p.role]);
    status('New song. Kept your ' + joinAnd(names) + (chordsUnder ? ', and the chords under them' : '') + '.');
  }

  function noteLists(notes) {
    return notes.map((n) => [n.t, n.d, n.n, n.v]);
  }

  function pushSong() {
    if (!PLUG || !song) return;
    const editLists = {};
    for (const kind of Object.keys(edits)) editLists[kind] = noteLists(edits[kind]);
    let sent = song;
    let gmDrums = null;
    if (out === 'midi') {
      const mapped = forDaw(song);
      if (mapped !== song) {
        sent = mapped;
        gmDrums = {};
        song.parts.forEach((p, i) => {
          if (p.ch === 9) gmDrums[i] = noteLists(p.notes);
        });
      }
    }
    const ui = {
      v: 2, engine: 3, state, locked, trackSet, edits: editLists, sounds, tone, release, keysOn, kit,
    };
    if (gmDrums) ui.gmDrums = gmDrums;
    PLUG.call('qmSetSong', QMPlugin.songJson(sent, {
      out, follow, sounds, tone, release, keys: QMPlugin.keyMap(song, keysOn), ui,
    }));
  }

  function render() {
    renderMeta();
    renderParts();
    renderChords();
    renderPads();
    syncOut();
    syncTempoNote();
    renderKit();
  }

  function renderMeta() {
    renderJumps();
    if (!song) return;
    $('title').textContent = song.title;
    const meta = $('meta');
    meta.textContent = '';
    const item = (label, value) => meta.append(el('span', {}, [label + ' ', el('b', { text: value })]));
    item('Style', song.genreName);
    item('Key', song.keyName);
    item('Tempo', Math.round(song.bpm * 10) / 10 + ' BPM' + (song.halfTime ? ' (half-time)' : ''));
    item('Length', song.bars + ' bars · ' + fmt(songSeconds()));
    if (!playing) {
      $('time').textContent = '0:00 / ' + fmt(songSeconds());
      $('pbarFill').style.width = '0%';
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Part rows
  // ---------------------------------------------------------------------------------------------

  // The seed group whose stream actually makes each kind: percussion comes from the drums stream and
  // keys and pad from the chords stream, so their own groups would change nothing. The counter-melody
  // answers only in gaps of four steps or more that the melody hardly ever leaves, so it nearly always
  // holds the third of the chords' loop.
  const DRIVING_GROUP = { perc: 'drums', keys: 'chords', pad: 'chords', counter: 'chords' };
  const drivingGroup = (kind) => (own(DRIVING_GROUP, kind) ? DRIVING_GROUP[kind] : Engine.SEED_GROUP[kind]);

  const sameNotes = (a, b) => a.length === b.length &&
    a.every((x, i) => x.t === b[i].t && x.d === b[i].d && x.n === b[i].n && x.v === b[i].v);

  // The summary line: one line, cut with an ellipsis where the row is too narrow; its title holds the
  // whole text.
  function partSummary(part) {
    const pieces = [part.notes.length.toLocaleString() + ' notes'];
    if (own(edits, part.role)) pieces.push('edited by hand');
    if (part.octave) pieces.push(L.octaveWords(part.octave));
    if (out === 'midi') pieces.push('MIDI output ' + (part.ch + 1));
    const text = pieces.join(' · ');
    return el('div', { class: 'psum', text, title: text });
  }

  function octaveButton(part, dir) {
    const wanted = part.octave + dir;
    const unshifted = part.notes.map((n) => ({ n: n.n - part.octave * 12 }));
    const ok = wanted >= -2 && wanted <= 2 && Engine.octaveThatFits(unshifted, wanted) === wanted;
    const word = dir > 0 ? 'higher' : 'lower';
    return el('button', {
      type: 'button', class: 'btn', 'aria-label': dir > 0 ? 'Higher' : 'Lower',
      title: ok ? 'Play this part an octave ' + word : part.name + " can't go any " + word,
      text: dir > 0 ? '▲' : '▼',
      disabled: ok ? null : '',
      on: { click: () => moveOctave(part, wanted) },
    });
  }

  function moveOctave(part, wanted) {
    const kind = part.role;
    const shift = (wanted - part.octave) * 12;
    if (own(edits, kind)) {
      edits[kind] = edits[kind].map((n) => ({ t: n.t, d: n.d, n: clamp(n.n + shift, 0, 127), v: n.v }));
    }
    state.octave = Object.assign({}, state.octave, { [kind]: wanted });
    regen();
    const rebuilt = song.parts.find((p) => p.id === part.id);
    state.octave[kind] = rebuilt ? rebuilt.octave : 0;
    const now = state.octave[kind];
    status(now !== 0 ? part.name + ' now plays ' + L.octaveWords(now) + '.' : part.name + ' is back where it started.');
  }

  function toggleKeep(part) {
    const kind = part.role;
    if (locked[kind]) delete locked[kind];
    else locked[kind] = true;
    renderParts();
    pushSong();
    status(locked[kind] ? part.name + ' is kept. Make a song changes everything else.' : part.name + ' will change with the next song.');
  }

  function tryAnother(part) {
    const kind = part.role;
    const group = drivingGroup(kind);
    const before = song;
    const beforeNotes = part.notes;
    let changed = false;
    let made = song;
    for (let i = 0; i < 12 && !changed; i++) {
      state.seeds = Object.assign({}, state.seeds, { [group]: newSeed() });
      if (kind === 'chords') {
        state.progVerse = null;
        state.progChorus = null;
        clearChordChanges();
      }
      made = make();
      const again = made.parts.find((p) => p.id === part.id);
      changed = !!again && !sameNotes(again.notes, beforeNotes);
    }
    song = made;
    fillPickers();
    syncControls();
    render();
    pushSong();
    const name = shortName(part.name);
    if (!changed) {
      status("That's the only " + name + ' pattern ' + styleName(state.genre) + ' has for a loop this short. Longer songs have more.');
      return;
    }
    const moved = song.parts.filter((p) => {
      if (p.role === kind) return false;
      const earlier = before.parts.find((q) => q.id === p.id) || before.parts.find((q) => q.role === p.role);
      return !earlier || !sameNotes(earlier.notes, p.notes);
    });
    if (moved.length === 0) {
      status('New ' + name + '. Everything else stayed the same.');
      return;
    }
    const names = uniq(moved.map((p) => shortName(p.name)));
    const keptNames = uniq(moved.filter((p) => locked[p.role]).map((p) => shortName(p.name)));
    status('New ' + name + '. The ' + joinAnd(names) + ' changed with it to fit' +
      (keptNames.length ? ' (even though you kept the ' + joinAnd(keptNames) + ')' : '') + '.');
  }

  // Drag buttons: the page itself starts no drag; the plug-in drags the file out of the window.
  function dragButton(props, onDrag, onClick) {
    let dragged = false;
    return el('button', Object.assign({ type: 'button', draggable: 'true' }, props, {
      on: {
        pointerdown: () => { dragged = false; },
        dragstart: (e) => {
          e.preventDefault();
          dragged = true;
          onDrag();
        },
        click: () => {
          if (!dragged) onClick();
          dragged = false;
        },
      },
    }), [icon(ICON_GRIP), 'Drag']);
  }

  function dragPart(part) {
    if (!song) return;
    if (!PLUG) {
      status3('Dragging works inside your music program.');
      return;
    }
    const daw = forDaw(song);
    const target = daw.parts.find((p) => p.id === part.id) || part;
    askForDrag(Engine.partFile(daw, target), Engine.toMidi(daw, part.id),
      'Drop it on the track that has your ' + shortName(part.name) + ' sound, at bar 1.');
  }

  function renderParts() {
    const box = $('parts');
    const refocus = focusKeeper(box);
    box.textContent = '';
    if (!song) return;
    for (const part of song.parts) {
      const drum = isDrumKind(part.role);
      const kept = !!locked[part.role];
      const edited = own(edits, part.role);
      const octs = el('div', { class: 'octs', role: 'group', 'aria-label': 'Octave' },
        drum ? [] : [octaveButton(part, -1), octaveButton(part, 1)]);
      const controls = el('div', { class: 'pctls' }, [
        octs,
        el('button', {
          type: 'button', class: 'btn keep', 'aria-pressed': String(kept), title: 'Keep this part when you make a new song',
          text: kept ? '✓ Kept' : 'Keep', on: { click: () => toggleKeep(part) },
        }),
        el('button', {
          type: 'button', class: 'btn try', text: '↻ Try another',
          on: { click: () => guard([part.role], () => tryAnother(part), 'Try another') },
        }),
        drum ? el('span', { class: 'noedit' }) : el('button', {
          type: 'button', class: 'btn edit', 'aria-pressed': String(edited), title: "Change this part's notes by hand",
          text: 'Edit notes', on: { click: () => openRoll(part) },
        }),
        dragButton({ class: 'btn drag', title: 'Drag onto a track' }, () => dragPart(part),
          () => status('Hold the mouse button down on Drag and pull it onto a track.')),
      ]);
      const row = el('div', { class: 'prow', 'data-kind': part.role, 'data-id': part.id }, [
        el('span', { class: 'pdot', style: 'background:' + part.color, 'aria-hidden': 'true' }),
        el('div', { class: 'pinfo' }, [
          el('div', { class: 'pname', text: part.name }),
          partSummary(part),
        ]),
        controls,
      ]);
      if (out === 'builtin') row.append(soundControls(part));
      box.append(row);
    }
    refocus();
  }

  function soundControls(part) {
    const kind = part.role;
    const drum = isDrumKind(kind);
    const list = drum ? QMPlugin.DRUM_SOUNDS : QMPlugin.TONE_SOUNDS;
    const styleSound = QMPlugin.soundFor(song.genre, kind);
    const styleLabel = (QMPlugin.DRUM_SOUNDS.concat(QMPlugin.TONE_SOUNDS).find(([n]) => n === styleSound) || [styleSound, styleSound])[1];
    const select = el('select', { 'aria-label': 'Sound for ' + part.name }, [
      el('option', { value: '', text: 'Style sound (' + styleLabel + ')' }),
      ...list.map(([value, label]) => el('option', { value, text: label })),
    ]);
    const chosen = own(sounds, kind) && list.some(([n]) => n === sounds[kind]) ? sounds[kind] : '';
    select.value = chosen;
    select.addEventListener('change', () => {
      const value = select.value;
      if (value) sounds[kind] = value;
      else delete sounds[kind];
      pushSong();
      const label = (list.find(([n]) => n === value) || ['', ''])[1];
      status(value ? part.name + ' now sounds like ' + label.toLowerCase() + '.' : part.name + " is back on the style's sound.");
    });
    const row = el('div', { class: 'sndrow' }, [select]);
    if (drum) return row;
    const slider = (title, values, low, high) => {
      const pos = own(values, kind) ? L.multiplierToPos(values[kind]) : 0;
      const input = el('input', {
        type: 'range', min: '-100', max: '100', step: '5', value: String(pos),
        'aria-label': title + ' for ' + part.name, title: title + ': ' + low + ' to ' + high,
      });
      input.addEventListener('change', () => {
        const p = Number(input.value);
        if (Math.abs(p) < 3) delete values[kind];
        else values[kind] = L.posToMultiplier(p);
        pushSong();
        const word = p === 0 ? 'normal' : (p > 0 ? high : low).toLowerCase();
        status(part.name + ' ' + title.toLowerCase() + ': ' + word + '.');
      });
      return el('label', {}, [title, input]);
    };
    row.append(slider('Tone', tone, 'Dark', 'Bright'), slider('Release', release, 'Short', 'Long'));
    return row;
  }

  // ---------------------------------------------------------------------------------------------
  // Output mode, hook-up guide and tempo notice
  // ---------------------------------------------------------------------------------------------

  const HOOKUP = {
    studioone: [
      'Make an instrument track for each part and load your sound on it (for example Battery 4 for drums).',
      'On each instrument track with your sound loaded, open the Inspector (<b>F4</b>), set <b>In</b> to <b>Quillmere</b> and pick the <b>MIDI output</b> number below. Leave <b>Out</b> on your instrument.',
      'Turn on <b>Monitor</b> (the speaker button) on those tracks.',
      "Press Play here. Quillmere's own track stays quiet. Hear nothing? Switch back to <b>Quillmere sounds</b>, or check each track has an instrument loaded.",
    ],
    fl: [
      "Open Quillmere's wrapper settings (the gear) and set its <b>MIDI output port</b> to a number, for example 1.",
      "Set each instrument's <b>MIDI input port</b> to that number and its channel to the number below.",
      'Press Play.',
    ],
    ableton: [
      'Make a MIDI track for each part with its instrument.',
      "Set each one's <b>MIDI From</b> to the Quillmere track and the channel below.",
      'Set <b>Monitor</b> to In, then press Play.',
    ],
    cubase: [
      'Make an instrument track for each part.',
      "Set each track's MIDI input to Quillmere and the channel below.",
      'Turn on <b>Monitor</b>, then press Play.',
    ],
    reaper: [
      'Make a track for each part with its instrument.',
      "On Quillmere's track, open <b>Route</b> and add a MIDI send to each part's track on the channel below.",
      'Press Play.',
    ],
    logic: [
      "Logic and GarageBand don't take MIDI from an instrument plugin, so this choice can't reach your tracks there.",
      'Use <b>Quillmere sounds</b> to hear the song, then the <b>Drag</b> buttons to put each part on a track with your own instrument.',
    ],
  };
  const HOOKUP_GENERIC = [
    'Make a track for each part with its own instrument.',
    "Set each track's MIDI input to Quillmere on the channel below, and turn on monitoring.",
    "Press Play. If your program can't take MIDI from a plugin, use the Drag buttons instead.",
  ];

  function syncOut() {
    setPressed('out', out);
    setPressed('follow', follow ? 'along' : 'quiet');
    $('outHint').textContent = out === 'midi'
      ? 'Plays your own instruments in ' + hostName() + ". Only these tracks play, not Quillmere's sounds."
      : 'Built-in stand-in sounds, so you can judge the idea right away. Your real sounds come in when you drag the parts onto your tracks.';
    // Its steps and channels need a song: until the first one arrives the box stays hidden, not empty.
    $('hookup').hidden = out !== 'midi' || !song;
    if (out !== 'midi' || !song) return;
    const steps = $('hookSteps');
    steps.textContent = '';
    for (const step of own(HOOKUP, hostKey) ? HOOKUP[hostKey] : HOOKUP_GENERIC) {
      const li = el('li');
      setMarked(li, step);
      steps.append(li);
    }
    const chans = $('chanList');
    chans.textContent = '';
    for (const entry of QMPlugin.channelList(song)) {
      chans.append(el('span', { class: 'chanchip', text: entry.names.join(', ') + ' → ' + entry.ch }));
    }
  }

  function syncTempoNote() {
    const note = $('tempoNote');
    const g = Engine.GENRES[state.genre] || Engine.GENRES.trap;
    const suggested = song ? song.suggestBpm : null;
    const host = Math.round(hostBpm * 10) / 10;
    const name = hostName();
    const nameAtStart = hostNameAtStart();
    let text = '';
    if (hostBpm && (hostBpm < g.range[0] || hostBpm > g.range[1])) {
      const t = suggested || g.bpm;
      text = g.name + ' usually runs ' + g.range[0] + '–' + g.range[1] + ' BPM. ' + nameAtStart + ' is at ' + host +
        ', and Quillmere uses its tempo. This song was written for about ' + t + ' BPM: set ' + name + ' to ' + t +
        ' to hear it that way.';
    } else if (hostBpm && suggested && Math.abs(suggested - hostBpm) >= 4) {
      text = 'Tempo idea: this song was written for about ' + suggested + ' BPM. ' + nameAtStart + ' is at ' + host +
        '. Quillmere follows ' + name + "'s tempo, so change it there to try it.";
    }
    note.textContent = text;
    note.hidden = text === '';
    $('bpmHint').textContent = (hostBpm ? 'Follows ' + name + "'s tempo. Change it there." : "Follows your song's tempo.") +
      (suggested ? ' This song suggests ' + suggested + ' BPM.' : '');
  }

  // ---------------------------------------------------------------------------------------------
  // Transport, saving and dragging
  // ---------------------------------------------------------------------------------------------

  const PLAY_ICON = 'M3 1.5v11l9-5.5z';
  const STOP_ICON = 'M3 3h8v8H3z';
  let tempoTimer = null;
  const OUTSIDE_PLAY = 'Open Quillmere inside your music program to hear it.';
  const MIDI_PLAY = 'Playing through your tracks. If you hear nothing, check the hookup steps above.';
  const NO_AUDIO = 'Nothing can play: no audio output is open. Choose one under Options, Audio/MIDI Settings.';
  // The plug-in answers a start with false when no audio runs through it (a Standalone with no device).
  const startPlaying = (tick) => PLUG.call('qmTransport', true, tick).then((ok) => {
    if (ok === false) status(NO_AUDIO, true);
  });

  function syncPlayButton() {
    const button = $('play');
    let label = playing ? 'Stop' : 'Play';
    let title = null;
    if (hostPlaying) {
      label = follow ? 'Playing with ' + hostName() : hostNameAtStart() + ' is playing';
      if (!follow) title = 'Stop ' + hostName() + ' to hear ideas here';
    }
    // Written only when they change: every position update comes here, and WebKit takes no click on a
    // button whose text or icon was replaced between the press and the release.
    const txt = $('playTxt');
    if (txt.textContent !== label) txt.textContent = label;
    if (button.disabled !== hostPlaying) button.disabled = hostPlaying;
    if (button.getAttribute('title') !== title) {
      if (title) button.title = title;
      else button.removeAttribute('title');
    }
    const shape = playing ? STOP_ICON : PLAY_ICON;
    if ($('playIcon').getAttribute('d') !== shape) $('playIcon').setAttribute('d', shape);
  }

  function onPos(pos) {
    if (!pos || typeof pos !== 'object' || !song) return;
    playing = !!pos.playing;
    hostPlaying = !!pos.host;
    const length = songSeconds();
    const tick = Number(pos.tick) || 0;
    const secondsIn = song.bars ? (tick / (song.bars * BAR)) * length : 0;
    $('pbarFill').style.width = playing && length > 0 ? Math.min(100, (secondsIn / length) * 100) + '%' : '0%';
    $('time').textContent = (playing ? fmt(secondsIn) : '0:00') + ' / ' + fmt(length);
    syncPlayButton();
    const raw = Number(pos.bpm);
    const bpm = Number.isFinite(raw) ? Math.round(raw * 100) / 100 : 0;
    // Both tempos are whole hundredths; compare them as such, since 120.02 - 120.01 falls short of 0.01.
    if (bpm >= 20 && bpm <= 400 && Math.round(bpm * 100) !== Math.round(hostBpm * 100)) {
      hostBpm = bpm;
      state.bpm = bpm;
      song.bpm = bpm;
      renderMeta();
      syncControls();
      syncTempoNote();
      clearTimeout(tempoTimer);
      tempoTimer = setTimeout(() => {
        tempoTimer = null;
        pushSong();
      }, 500);
    }
  }

  function pressPlay() {
    if (!song) return;
    if (!PLUG) {
      status(OUTSIDE_PLAY);
      return;
    }
    if (hostPlaying) return;
    const wasPlaying = playing;
    if (wasPlaying) PLUG.call('qmTransport', false, 0);
    else startPlaying(0);
    if (!wasPlaying && out === 'midi') status(MIDI_PLAY);
  }

  function playFromBar(bar) {
    if (!song) return;
    if (!PLUG) {
      status(OUTSIDE_PLAY);
      return;
    }
    if (hostPlaying) return;
    const tick = clamp(Number(bar) || 0, 0, song.bars) * BAR;
    if (playing) {
      PLUG.call('qmTransport', false, 0);
      setTimeout(() => startPlaying(tick), 60);
    } else {
      startPlaying(tick);
    }
    if (out === 'midi') status(MIDI_PLAY);
  }

  function renderJumps() {
    const row = $('jumps');
    const refocus = focusKeeper(row);
    row.textContent = '';
    if (!song || song.sections.length < 2) return;
    row.append(el('span', { class: 'jumplabel', text: 'Jump to:' }));
    const counts = {};
    for (const s of song.sections) counts[s.type] = (counts[s.type] || 0) + 1;
    for (const s of song.sections) {
      const label = s.type.charAt(0).toUpperCase() + s.type.slice(1) + (counts[s.type] > 1 ? ' ' + s.n : '');
      const hook = s.type === 'chorus' || s.type === 'drop';
      row.append(el('button', {
        type: 'button', class: 'btn ghost' + (hook ? ' hook' : ''), title: 'Play from bar ' + (s.start + 1), text: label,
        on: { click: () => playFromBar(s.start) },
      }));
    }
    refocus();
  }

  function clickBar(e) {
    if (!song) return;
    const box = $('pbar').getBoundingClientRect();
    if (box.width <= 0) return;
    playFromBar(((e.clientX - box.left) / box.width) * song.bars);
  }

  async function saveFiles() {
    if (!song) return;
    const pack = Engine.midiPack(forDaw(song));
    const name = pack.base + ' - MIDI files.zip';
    if (PLUG) {
      const path = await PLUG.call('qmSaveFile', name, L.b64(pack.zip));
      if (typeof path === 'string' && path !== '') status3('Saved to ' + path + '. Unzip it to get each part as its own MIDI file.');
      else if (path === false) status3("Couldn't write the file there. Pick another folder and save again.", true);
      else status3('Save cancelled.');
      return;
    }
    const address = URL.createObjectURL(new Blob([pack.zip], { type: 'application/zip' }));
    const link = el('a', { href: address, download: name });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(address), 5000);
    status3('Saved "' + name + '" to your Downloads folder.');
  }

  function dragWholeSong() {
    if (!song) return;
    if (!PLUG) {
      status3('Dragging works inside your music program.');
      return;
    }
    const daw = forDaw(song);
    askForDrag(Engine.fileBase(daw) + ' - Full Song.mid', Engine.toMidi(daw),
      'Drop it on an empty spot below your tracks. Each part gets its own track.');
  }

  const DRAG_NOT_WRITTEN = "Couldn't write the file to drag: Quillmere has no private folder for it, or the disk is full. Use Save MIDI files instead.";

  // Hands a MIDI file to the plug-in to drag out, with the hint for where to drop it. The plug-in
  // answers false only when it could not write the file, which then replaces the hint.
  function askForDrag(name, bytes, hint) {
    PLUG.call('qmStartDrag', name, L.b64(bytes)).then((written) => {
      if (written === false) status3(DRAG_NOT_WRITTEN, true);
    });
    status3(hint);
  }

  function buildTransport() {
    $('play').addEventListener('click', pressPlay);
    $('pbar').addEventListener('click', clickBar);
    $('save').addEventListener('click', saveFiles);
    let dragged = false;
    const all = $('dragAll');
    all.addEventListener('pointerdown', () => { dragged = false; });
    all.addEventListener('dragstart', (e) => {
      e.preventDefault();
      dragged = true;
      dragWholeSong();
    });
    all.addEventListener('click', () => {
      if (!dragged && song) status3('Hold the mouse button down on this button and pull it into an empty spot below your tracks.');
      dragged = false;
    });
  }

  // ---------------------------------------------------------------------------------------------
  // Chord strip
  // ---------------------------------------------------------------------------------------------

  let picker = null; // {bar, slot} while the chord picker is open
  // The strip is one Tab stop, however many chords it holds: the arrow keys, Home and End move between
  // its chords. The stop stays on the chord last focused while the strip is drawn again.
  let chordStop = null; // {bar, slot}

  const chordAt = (bar, slot) => (song && song.barSyms[bar] ? song.barSyms[bar][slot] : undefined);
  const lastChordBar = () => {
    if (!song) return -1;
    let last = -1;
    song.barSyms.forEach((list, i) => { if (list && list.length) last = i; });
    return last;
  };

  // The key of the chord change stored for a bar and slot ("4.1", or "4" for a bar's first chord), or null.
  function changeKey(bar, slot) {
    if (own(state.chordOverrides, bar + '.' + slot)) return bar + '.' + slot;
    if (slot === 0 && own(state.chordOverrides, String(bar))) return String(bar);
    return null;
  }

  // Closes the picker; true when the focus was inside it (and so has to go somewhere else).
  function closePicker() {
    const hadFocus = $('chordPick').contains(document.activeElement);
    picker = null;
    $('chordPick').hidden = true;
    return hadFocus;
  }

  function renderChords() {
    const block = $('chordBlock');
    const last = lastChordBar();
    block.hidden = !song || last < 0;
    $('chordReset').hidden = block.hidden || Object.keys(state.chordOverrides).length === 0;
    const strip = $('chordStrip');
    const refocus = focusKeeper(strip);
    strip.textContent = '';
    if (block.hidden) {
      closePicker();
      return;
    }
    const sections = song.sections.length > 1 ? song.sections : [{ type: null, start: 0, bars: song.bars, n: 1 }];
    const counts = {};
    for (const s of song.sections) counts[s.type] = (counts[s.type] || 0) + 1;
    for (const sec of sections) {
      const box = el('div', { class: 'csec' });
      if (sec.type) {
        const label = sec.type.charAt(0).toUpperCase() + sec.type.slice(1) + (counts[sec.type] > 1 ? ' ' + sec.n : '');
        box.append(el('div', { class: 'cseclabel', text: label }));
      }
      const cells = el('div', { class: 'cbars' });
      const stop = Math.min(sec.start + sec.bars - 1, last);
      for (let bar = sec.start; bar <= stop; bar++) {
        const cell = el('div', { class: 'cbar' });
        (song.barSyms[bar] || []).forEach((chord, slot) => {
          const changed = changeKey(bar, slot) !== null;
          const open = picker && picker.bar === bar && picker.slot === slot;
          cell.append(el('button', {
            type: 'button', class: (changed ? 'changed' : '') + (open ? ' open' : ''), 'data-bar': bar, 'data-slot': slot,
            tabindex: '-1', 'aria-expanded': String(!!open), title: 'Bar ' + (bar + 1) + ': change this chord',
            text: Engine.chordName(song.key, chord.sym), on: { click: () => openPicker(bar, slot) },
          }));
        });
        cells.append(cell);
      }
      box.append(cells);
      strip.append(box);
    }
    const stop = chordStop || picker;
    setChordStop((stop && chordButton(stop.bar, stop.slot)) || strip.querySelector('button'));
    refocus();
    if (picker) openPicker(picker.bar, picker.slot, true);
  }

  const chordButton = (bar, slot) => $('chordStrip').querySelector('[data-bar="' + bar + '"][data-slot="' + slot + '"]');

  function setChordStop(button) {
    if (!button) return;
    for (const other of $('chordStrip').querySelectorAll('[tabindex="0"]')) other.tabIndex = -1;
    button.tabIndex = 0;
    chordStop = { bar: Number(button.dataset.bar), slot: Number(button.dataset.slot) };
  }

  // After a pick in the picker (which closes it) the focus goes back to the chord it changed, or the
  // strip's stop when that chord is gone.
  function focusChord(place) {
    const button = (place && chordButton(place.bar, place.slot)) || $('chordStrip').querySelector('[tabindex="0"]');
    if (!button) return;
    setChordStop(button);
    button.focus();
  }

  const CHORD_KEYS = { ArrowLeft: -1, ArrowRight: 1, Home: -Infinity, End: Infinity };

  function chordStripKey(e) {
    if (!own(CHORD_KEYS, e.key) || e.altKey || e.ctrlKey || e.metaKey || !e.target.matches('button[data-bar]')) return;
    e.preventDefault();
    const all = Array.from($('chordStrip').querySelectorAll('button[data-bar]'));
    const at = Math.min(all.length - 1, Math.max(0, all.indexOf(e.target) + CHORD_KEYS[e.key]));
    setChordStop(all[at]);
    all[at].focus();
  }

  function markOpenChord() {
    for (const b of $('chordStrip').querySelectorAll('button')) {
      const open = !!picker && Number(b.dataset.bar) === picker.bar && Number(b.dataset.slot) === picker.slot;
      b.classList.toggle('open', open);
      b.setAttribute('aria-expanded', String(open));
    }
  }

  function openPicker(bar, slot, keep) {
    const chord = chordAt(bar, slot);
    if (!chord) {
      closePicker();
      markOpenChord();
      return;
    }
    if (!keep && picker && picker.bar === bar && picker.slot === slot) {
      closePicker();
      renderChords();
      return;
    }
    picker = { bar, slot };
    const choices = [chord.sym];
    for (let d = 0; d < 7; d++) {
      const sym = Engine.degToRoman(d, song.mode);
      if (!choices.includes(sym)) choices.push(sym);
    }
    const many = song.barSyms[bar].length > 1;
    $('chordPickTxt').textContent = 'Bar ' + (bar + 1) + (many ? ', chord ' + (slot + 1) : '') +
      ': pick a chord that fits ' + song.keyName + '.';
    const opts = $('chordPickOpts');
    opts.textContent = '';
    for (const sym of choices) {
      opts.append(el('button', {
        type: 'button', class: 'btn', title: sym, 'aria-pressed': String(sym === chord.sym),
        text: Engine.chordName(song.key, sym), on: { click: () => setChord(bar, slot, sym) },
      }));
    }
    const key = changeKey(bar, slot);
    if (key !== null) {
      opts.append(el('button', {
        type: 'button', class: 'btn ghost', text: 'Back to the made chord',
        on: {
          click: () => {
            const next = Object.assign({}, state.chordOverrides);
            delete next[key];
            state.chordOverrides = next;
            const refocus = closePicker();
            regen();
            if (refocus) focusChord({ bar, slot });
            status('Bar ' + (bar + 1) + ' has its made chord again.');
          },
        },
      }));
    }
    $('chordPick').hidden = false;
    markOpenChord();
  }

  function setChord(bar, slot, sym) {
    const refocus = closePicker();
    const chord = chordAt(bar, slot);
    if (!chord || chord.sym === sym) {
      renderChords();
      if (refocus) focusChord({ bar, slot });
      return;
    }
    state.chordOverrides = Object.assign({}, state.chordOverrides, { [bar + '.' + slot]: sym });
    regen();
    if (refocus) focusChord({ bar, slot });
    let text = 'Bar ' + (bar + 1) + ' is now ' + Engine.chordName(song.key, sym) + '. The bass and melody follow it.';
    const tonal = ['bass', 'chords', 'keys', 'pad', 'arp', 'melody', 'counter'];
    const editedNames = uniq(song.parts.filter((p) => tonal.includes(p.role) && own(edits, p.role)).map((p) => shortName(p.name)));
    if (editedNames.length) text += ' Your edited ' + joinAnd(editedNames) + ' stay as you left them.';
    status(text);
  }

  function resetChords() {
    // "Reset chords" hides itself: the focus moves on to the strip.
    const refocus = closePicker() || document.activeElement === $('chordReset');
    clearChordChanges();
    if (song) regen();
    if (refocus) focusChord(chordStop);
    status('The chords are back to the ones Quillmere made.');
  }

  // ---------------------------------------------------------------------------------------------
  // Keyboard chord pads
  // ---------------------------------------------------------------------------------------------

  const heldPads = new Set();

  function releasePads() {
    if (PLUG) for (const key of heldPads) PLUG.call('qmKey', false, key, 0);
    heldPads.clear();
  }

  function releaseScreenNotes() {
    releasePads();
    for (const pad of $('pads').children) pad.classList.remove('down');
    stopPreview();
  }

  function padElement(chord) {
    const pad = el('button', { type: 'button', class: 'pad', 'aria-label': 'Chord pad ' + chord.name }, [
      el('span', { class: 'padname', text: chord.name }),
      el('span', { class: 'padnum', text: chord.sym }),
    ]);
    let down = false;
    const up = () => {
      if (!down) return;
      down = false;
      pad.classList.remove('down');
      heldPads.delete(chord.key);
      if (PLUG) PLUG.call('qmKey', false, chord.key, 0);
    };
    pad.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      if (down) return;
      down = true;
      pad.classList.add('down');
      try {
        pad.setPointerCapture(e.pointerId);
      } catch (err) { /* capture is a nicety */ }
      if (PLUG) {
        heldPads.add(chord.key);
        PLUG.call('qmKey', true, chord.key, 100);
      } else {
        status('The pads play inside your music program.');
      }
    });
    pad.addEventListener('pointerup', up);
    pad.addEventListener('pointercancel', up);
    pad.addEventListener('lostpointercapture', up);
    pad.cancelHold = up;
    return pad;
  }

  function renderPads() {
    const box = $('pads');
    if (box.children.length) releasePads();
    heldPads.clear();
    box.textContent = '';
    box.hidden = !(keysOn && song);
    $('keysBtn').setAttribute('aria-pressed', String(keysOn));
    if (!song) return;
    const chords = QMPlugin.chordKeys(song);
    $('keysHint').textContent = keysOn
      ? 'On. Below middle C, the white keys play ' + chords.map((c) => c.name).join(', ') +
        ', from the lowest up. Middle C and up play single notes that stay in ' + song.keyName + '. The pads below play the same chords.'
      : "Off. Turn it on, then play a MIDI keyboard into Quillmere: the keys under middle C play this song's chords, middle C and up play melody notes that stay in key.";
    if (keysOn) for (const chord of chords) box.append(padElement(chord));
  }

  function toggleKeys() {
    if (!song) return;
    keysOn = !keysOn;
    renderPads();
    pushSong();
    status(keysOn ? 'Play from my keyboard is on.' : 'Play from my keyboard is off.');
  }

  // ---------------------------------------------------------------------------------------------
  // Note editor
  // ---------------------------------------------------------------------------------------------

  const GUT = 44;
  const ROWH = 14;
  const PXT = 1 / 12;
  const TICKS_PER_PX = 12;
  // Room past the song's end and below the lowest row. WebKitGTK's overlay scrollbars lie over the
  // last 12-15 px of a scroll box, even while hidden, and take the clicks there: without this room
  // the last 16th and the right end of a note that ends with the song could not be reached.
  const ROLL_MARGIN = 24;
  const BLACK_KEYS = [1, 3, 6, 8, 10];
  const roll = { part: null, notes: [], sel: -1, drag: null, lo: 48, hi: 84, sounding: null, lastLen: 240, cw: 0, ch: 0 };
  const rollWrap = $('rollWrap');
  const rollCanvas = $('rollCanvas');
  const rollEnd = () => song.bars * BAR;
  const snap = (t) => Math.round(t / 120) * 120;

  function sizeRoll() {
    if (!roll.part) return;
    const w = rollWrap.clientWidth;
    const h = rollWrap.clientHeight;
    roll.cw = w;
    roll.ch = h;
    const space = $('rollSpace');
    space.style.width = GUT + song.bars * 160 + ROLL_MARGIN + 'px';
    space.style.height = (roll.hi - roll.lo + 1) * ROWH + ROLL_MARGIN + 'px';
    const ratio = window.devicePixelRatio || 1;
    rollCanvas.width = Math.max(1, Math.round(w * ratio));
    rollCanvas.height = Math.max(1, Math.round(h * ratio));
    rollCanvas.style.width = w + 'px';
    rollCanvas.style.height = h + 'px';
    rollCanvas.style.marginBottom = -h + 'px';
  }

  function noteRect(note, sl, st) {
    return { left: GUT + note.t * PXT - sl, width: Math.max(4, note.d * PXT), top: (roll.hi - note.n) * ROWH - st };
  }

  function drawRoll() {
    if (!roll.part || $('rollBack').hidden || !roll.cw) return;
    const ctx = rollCanvas.getContext('2d');
    const ratio = rollCanvas.width / roll.cw;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    const W = roll.cw;
    const H = roll.ch;
    const sl = rollWrap.scrollLeft;
    const st = rollWrap.scrollTop;
    const rows = roll.hi - roll.lo + 1;
    ctx.fillStyle = '#12151a';
    ctx.fillRect(0, 0, W, H);
    const firstRow = Math.max(0, Math.floor(st / ROWH));
    const lastRow = Math.min(rows - 1, Math.floor((st + H) / ROWH));
    for (let r = firstRow; r <= lastRow; r++) {
      const pitch = roll.hi - r;
      const y = r * ROWH - st;
      ctx.fillStyle = BLACK_KEYS.includes(pitch % 12) ? '#0e1115' : '#171b21';
      ctx.fillRect(GUT, y, W - GUT, ROWH);
      ctx.fillStyle = '#232830';
      ctx.fillRect(GUT, y + ROWH - 1, W - GUT, 1);
    }
    const end = rollEnd();
    const endX = GUT + end * PXT - sl;
    if (endX < W) {
      ctx.fillStyle = '#12151a';
      ctx.fillRect(endX, 0, W - endX, H);
    }
    const gridBottom = Math.min(H, rows * ROWH - st);
    const firstStep = Math.max(0, Math.floor((sl * TICKS_PER_PX) / 120) - 1);
    const lastStep = Math.min(end / 120, Math.ceil(((sl + W - GUT) * TICKS_PER_PX) / 120) + 1);
    const barLines = [];
    for (let step = firstStep; step <= lastStep; step++) {
      const t = step * 120;
      const x = Math.floor(GUT + t * PXT - sl);
      if (x < GUT || x > W) continue;
      const onBar = t % BAR === 0;
      ctx.fillStyle = onBar ? '#4a5362' : t % 480 === 0 ? '#2f3541' : '#1f242c';
      ctx.fillRect(x, 0, 1, gridBottom);
      // The line at the song's end closes the last bar and starts none.
      if (onBar && t < end) barLines.push([x, t / BAR + 1]);
    }
    // The numbers go on after every line: a number of two digits or more reaches past the next 16th's line.
    ctx.font = '10px monospace';
    ctx.textBaseline = 'top';
    ctx.fillStyle = '#959ca8';
    for (const [x, bar] of barLines) ctx.fillText(String(bar), x + 3, 2);
    ctx.save();
    ctx.beginPath();
    ctx.rect(GUT, 0, W - GUT, H);
    ctx.clip();
    const colour = roll.part.color || '#f0a43a';
    for (let i = 0; i < roll.notes.length; i++) {
      const note = roll.notes[i];
      const left = GUT + note.t * PXT - sl;
      const top = (roll.hi - note.n) * ROWH - st;
      if (left > W || top + ROWH < 0 || top > H || left + Math.max(4, note.d * PXT) < GUT) continue;
      const r = noteRect(note, sl, st);
      ctx.globalAlpha = 0.55 + 0.45 * Math.min(1, note.v / 127);
      ctx.fillStyle = colour;
      ctx.fillRect(r.left, r.top + 1, r.width, ROWH - 2);
      ctx.globalAlpha = 1;
      if (i === roll.sel) {
        ctx.strokeStyle = '#ffffff';
        ctx.lineWidth = 2;
        ctx.strokeRect(r.left + 1, r.top + 2, r.width - 2, ROWH - 4);
      } else {
        ctx.fillStyle = 'rgba(0, 0, 0, 0.35)';
        ctx.fillRect(r.left + r.width - 2, r.top + 1, 2, ROWH - 2);
      }
    }
    ctx.restore();
    ctx.fillStyle = '#171a20';
    ctx.fillRect(0, 0, GUT, H);
    ctx.font = '10px monospace';
    ctx.textBaseline = 'middle';
    for (let r = firstRow; r <= lastRow; r++) {
      const pitch = roll.hi - r;
      if (pitch % 12 !== 0) continue;
      const y = r * ROWH - st;
      ctx.fillStyle = '#959ca8';
      ctx.fillText(L.pitchName(pitch), 5, y + ROWH / 2);
      ctx.fillStyle = '#2b3039';
      ctx.fillRect(0, y + ROWH - 1, GUT, 1);
    }
    ctx.fillStyle = '#2b3039';
    ctx.fillRect(GUT - 1, 0, 1, H);
  }

  function hitNote(x, y) {
    const sl = rollWrap.scrollLeft;
    const st = rollWrap.scrollTop;
    for (let i = roll.notes.length - 1; i >= 0; i--) {
      const r = noteRect(roll.notes[i], sl, st);
      if (x >= r.left && x <= r.left + r.width && y >= r.top && y < r.top + ROWH) {
        return { i, end: x >= r.left + r.width - Math.min(7, r.width / 2.5) };
      }
    }
    return null;
  }

  function stopPreview() {
    if (roll.sounding && PLUG) PLUG.call('qmLive', false, roll.sounding.ch, roll.sounding.n, 100);
    roll.sounding = null;
  }

  function preview(note) {
    if (!PLUG || !roll.part) return;
    stopPreview();
    const ch = roll.part.ch + 1;
    PLUG.call('qmLive', true, ch, note.n, Math.max(50, note.v || 90));
    roll.sounding = { ch, n: note.n };
  }

  function showNoteInfo(note) {
    $('rollInfo').textContent = note ? L.noteInfo(note) : '';
  }

  function openRoll(part) {
    if (!song) return;
    const r = L.rollRange(part.notes);
    Object.assign(roll, {
      part, notes: part.notes.map((n) => ({ t: n.t, d: n.d, n: n.n, v: n.v })), sel: -1, drag: null, lo: r.lo, hi: r.hi,
    });
    $('rollTitle').textContent = 'Edit notes: ' + part.name;
    $('rollInfo').textContent = '';
    showDialog('rollBack');
    rollWrap.scrollLeft = 0;
    sizeRoll();
    rollWrap.scrollTop = Math.max(0, (roll.hi - r.centre) * ROWH - roll.ch / 2);
    drawRoll();
    // In a window too low for the whole dialog it opens at its title; the focus need not scroll to Done.
    $('rollDone').focus({ preventScroll: true });
    $('rollBack').querySelector('.box').scrollTop = 0;
  }

  function closeRoll() {
    stopPreview();
    roll.drag = null;
    roll.part = null;
    $('rollBack').hidden = true;
  }

  function commitRoll(message) {
    const kind = roll.part.role;
    const list = roll.notes.map((n) => ({ t: n.t, d: n.d, n: n.n, v: n.v })).sort((a, b) => a.t - b.t || a.n - b.n);
    roll.notes = list;
    roll.sel = -1;
    edits[kind] = list.map((n) => ({ t: n.t, d: n.d, n: n.n, v: n.v }));
    pinForm();
    for (const p of partsOfKind(kind)) {
      p.notes = list.map((n) => ({ t: n.t, d: n.d, n: n.n, v: n.v }));
      song.tracks[p.id] = p.notes;
    }
    renderParts();
    pushSong();
    drawRoll();
    status(message || roll.part.name + ' is edited. It stays as you made it when you change other parts.');
  }

  function removeNote(i) {
    roll.notes.splice(i, 1);
    roll.sel = -1;
    showNoteInfo(null);
    commitRoll('Note removed from ' + roll.part.name + '.');
  }

  function deleteSelected() {
    if (!roll.part) return;
    if (roll.sel < 0 || roll.sel >= roll.notes.length) {
      $('rollInfo').textContent = 'Click a note first, then delete it.';
      return;
    }
    removeNote(roll.sel);
  }

  function revertRoll() {
    if (!roll.part) return;
    const { id, role, name } = roll.part;
    delete edits[role];
    regen();
    const part = song.parts.find((p) => p.id === id) || song.parts.find((p) => p.role === role);
    if (!part) {
      closeRoll();
      return;
    }
    roll.part = part;
    roll.notes = part.notes.map((n) => ({ t: n.t, d: n.d, n: n.n, v: n.v }));
    roll.sel = -1;
    drawRoll();
    status(name + ' is back to the notes Quillmere made.');
  }

  function pointerAt(e) {
    const box = rollCanvas.getBoundingClientRect();
    return { x: e.clientX - box.left, y: e.clientY - box.top };
  }
  const tickAt = (x) => (x - GUT + rollWrap.scrollLeft) * TICKS_PER_PX;
  // Kept to the rows shown: a note dragged above or below them would leave the editor's reach.
  const pitchAt = (y) => clamp(roll.hi - Math.floor((y + rollWrap.scrollTop) / ROWH), roll.lo, roll.hi);

  function rollDown(e) {
    if (e.button !== 0 || !roll.part) return;
    const { x, y } = pointerAt(e);
    if (x < GUT) return;
    const end = rollEnd();
    const hit = hitNote(x, y);
    let note;
    if (!hit) {
      // The room past the song's end and below the lowest row is not part of the song.
      if (tickAt(x) >= end || y + rollWrap.scrollTop >= (roll.hi - roll.lo + 1) * ROWH) return;
      const start = clamp(Math.floor(tickAt(x) / 120) * 120, 0, end - 120);
      note = { t: start, d: Math.min(roll.lastLen, end - start), n: pitchAt(y), v: 90 };
      roll.notes.push(note);
      roll.sel = roll.notes.length - 1;
      roll.drag = { i: roll.sel, kind: 'move', x0: x, y0: y, t0: note.t, n0: note.n, d0: note.d, grab: tickAt(x) - note.t, moved: true, fresh: true };
    } else {
      note = roll.notes[hit.i];
      roll.sel = hit.i;
      roll.drag = {
        i: hit.i, kind: hit.end ? 'size' : 'move', x0: x, y0: y, t0: note.t, n0: note.n, d0: note.d,
        grab: tickAt(x) - note.t, moved: false, fresh: false,
      };
    }
    try {
      rollCanvas.setPointerCapture(e.pointerId);
    } catch (err) { /* capture is a nicety */ }
    if (roll.drag.kind !== 'size') preview(note);
    showNoteInfo(note);
    drawRoll();
  }

  function rollMove(e) {
    if (!roll.part) return;
    const { x, y } = pointerAt(e);
    const d = roll.drag;
    if (!d) {
      const hit = x >= GUT ? hitNote(x, y) : null;
      rollCanvas.style.cursor = hit ? (hit.end ? 'ew-resize' : 'grab') : 'crosshair';
      return;
    }
    if (!d.moved) {
      if (Math.abs(x - d.x0) < 3 && Math.abs(y - d.y0) < 3) return;
      d.moved = true;
    }
    const note = roll.notes[d.i];
    const end = rollEnd();
    if (d.kind === 'size') {
      const noteEnd = Math.max(note.t + 120, Math.min(end, snap(tickAt(x))));
      note.d = noteEnd - note.t;
      roll.lastLen = note.d;
    } else {
      note.t = clamp(snap(tickAt(x) - d.grab), 0, Math.max(0, end - note.d));
      const pitch = pitchAt(y);
      if (pitch !== note.n) {
        note.n = pitch;
        preview(note);
      }
    }
    showNoteInfo(note);
    drawRoll();
  }

  function rollUp() {
    const d = roll.drag;
    roll.drag = null;
    stopPreview();
    if (!d || !roll.part) return;
    if (d.moved || d.fresh) {
      // A new note keeps the length it was made with (already cut where the song ends), wherever it
      // was dragged: moving never changes a note's length.
      commitRoll();
    } else {
      drawRoll();
    }
  }

  function buildRoll() {
    rollCanvas.addEventListener('pointerdown', rollDown);
    rollCanvas.addEventListener('pointermove', rollMove);
    rollCanvas.addEventListener('pointerup', rollUp);
    rollCanvas.addEventListener('pointercancel', rollUp);
    rollCanvas.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      if (!roll.part) return;
      const { x, y } = pointerAt(e);
      if (x < GUT) return;
      const hit = hitNote(x, y);
      if (hit) removeNote(hit.i);
    });
    rollWrap.addEventListener('scroll', drawRoll);
    window.addEventListener('resize', () => {
      if (!roll.part) return;
      sizeRoll();
      drawRoll();
    });
    $('rollDone').addEventListener('click', closeRoll);
    $('rollDel').addEventListener('click', deleteSelected);
    $('rollRevert').addEventListener('click', revertRoll);
    $('rollBack').addEventListener('click', (e) => { if (e.target === $('rollBack')) closeRoll(); });
  }

  // ---------------------------------------------------------------------------------------------
  // Drum pads screen
  // ---------------------------------------------------------------------------------------------

  const KIT_MODES = [
    ['gm', 'General MIDI'], ['standard', 'Standard Maschine pads'], ['maschine', 'Read my Maschine kit'], ['learned', 'Learn my drum pads'],
  ];
  const MAX_KITS = 50;
  const MAX_KIT_BYTES = 16777216;
  const badKitName = (name) => name === '__proto__' || name === 'constructor';

  function loadKits() {
    try {
      const parsed = JSON.parse(store.get(KIT_STORE) || '{}');
      if (!isObject(parsed)) return {};
      const kits = {};
      for (const name of Object.keys(parsed)) if (!badKitName(name)) kits[name] = parsed[name];
      return kits;
    } catch (e) {
      return {};
    }
  }

  let kitStore = loadKits();
  let kitFromList = null;
  let learn = null;

  const kitLayout = () => QMDrumMap.effective(kit);

  function forDaw(s) {
    const layout = kitLayout();
    return layout ? QMDrumMap.applyToSong(s, () => layout) : s;
  }

  function listedKits() {
    return Object.keys(kitStore).filter((name) => !badKitName(name) && QMDrumMap.clean(kitStore[name]));
  }

  function rememberKit(layout) {
    if (!layout || !layout.name || badKitName(layout.name) || layout.mode === 'standard') return;
    const next = {};
    const others = Object.keys(kitStore).filter((n) => n !== layout.name && !badKitName(n)).slice(-(MAX_KITS - 1));
    for (const n of others) next[n] = kitStore[n];
    next[layout.name] = layout;
    kitStore = next;
    store.set(KIT_STORE, JSON.stringify(kitStore));
  }

  function renderKit() {
    const layout = kitLayout();
    const mode = layout ? layout.mode : 'gm';
    const names = listedKits();
    const listed = layout && kitFromList !== null && layout.name === kitFromList && names.includes(kitFromList) ? kitFromList : null;
    const select = $('kitMode');
    select.textContent = '';
    for (const [value, text] of KIT_MODES) select.append(el('option', { value, text }));
    if (names.length) {
      const group = el('optgroup', { label: 'Your kits' });
      for (const name of names) group.append(el('option', { value: 'kit:' + name, text: name }));
      select.append(group);
    }
    select.value = listed !== null ? 'kit:' + listed : mode;
    $('kitPick').hidden = mode !== 'maschine';
    $('kitLearn').hidden = mode !== 'learned';
    const hint = $('kitHint');
    hint.textContent = layout
      ? layout.text + ' Used for My tracks, Drag and Save MIDI. Quillmere sounds keep their own kit.'
      : QMDrumMap.HINT + ' Drums go out in General MIDI now.';
    hint.classList.toggle('warn', !layout || layout.mode === 'standard');
  }

  function setKit(choice, message, listName) {
    kit = cleanKit(choice);
    kitFromList = listName == null ? null : listName;
    if (kit && (kit.mode === 'maschine' || kit.mode === 'learned')) rememberKit(kit);
    renderKit();
    pushSong();
    if (message) status3(message);
  }

  function chooseKitMode(value) {
    if (value === 'gm') setKit(null, 'Drums go out in General MIDI.');
    else if (value === 'standard') setKit({ mode: 'standard' }, QMDrumMap.standard().text);
    else if (value === 'maschine') {
      renderKit();
      pickKit();
    } else if (value === 'learned') {
      renderKit();
      openLearn();
    } else if (value.startsWith('kit:')) {
      const name = value.slice(4);
      if (badKitName(name) || !own(kitStore, name)) {
        renderKit();
        return;
      }
      const layout = QMDrumMap.clean(kitStore[name]);
      setKit(layout, layout ? layout.text : null, name);
    }
  }

  async function readKitBytes(bytes, name) {
    let answer;
    if (!bytes || bytes.length > MAX_KIT_BYTES) {
      answer = { ok: false, error: QMDrumMap.NO_READ };
    } else {
      try {
        answer = await QMDrumMap.layoutFromFileAsync(bytes, name);
      } catch (e) {
        answer = { ok: false, error: QMDrumMap.NO_READ };
      }
    }
    if (!answer || !answer.ok) {
      renderKit();
      status3((answer && answer.error) || QMDrumMap.NO_READ, true);
      return;
    }
    setKit(answer, answer.text);
  }

  function pickFileOutside() {
    return new Promise((resolve) => {
      const input = $('kitFileIn');
      input.value = '';
      input.onchange = () => resolve(input.files && input.files[0] ? input.files[0] : null);
      input.click();
    });
  }

  async function pickKit() {
    if (PLUG) {
      const answer = await PLUG.call('qmPickKit');
      if (!isObject(answer) || typeof answer.data !== 'string') {
        renderKit();
        return;
      }
      const name = typeof answer.name === 'string' && answer.name ? answer.name : 'your kit';
      await readKitBytes(L.bytesFromB64(answer.data), name);
      return;
    }
    const file = await pickFileOutside();
    if (!file) {
      renderKit();
      return;
    }
    if (file.size > MAX_KIT_BYTES) {
      await readKitBytes(null, file.name);
      return;
    }
    await readKitBytes(new Uint8Array(await file.arrayBuffer()), file.name);
  }

  function learnRender() {
    if (!learn) return;
    const steps = QMDrumMap.LEARN_STEPS;
    const done = learn.i >= steps.length;
    $('learnStep').textContent = done ? 'All done. Press Save to use these pads.' : steps[learn.i].prompt + '.';
    const skip = $('learnSkip');
    const skipHadFocus = document.activeElement === skip;
    skip.hidden = done;
    const list = $('learnList');
    list.textContent = '';
    steps.forEach((step, i) => {
      const label = QMDrumMap.LABEL[step.kind];
      const item = el('li', { class: i === learn.i ? 'now' : null }, [label.charAt(0).toUpperCase() + label.slice(1) + ': ']);
      const note = own(learn.learned, step.kind) ? learn.learned[step.kind] : undefined;
      let word = '';
      if (Number.isInteger(note)) word = QMDrumMap.noteName(note) + ' (' + note + ')';
      else if (i < learn.i) word = 'skipped';
      else if (i === learn.i) word = 'waiting';
      if (word) item.append(el('b', { text: word }));
      list.append(item);
    });
    const warn = QMDrumMap.sharedNotes(learn.learned);
    $('learnWarn').textContent = warn;
    $('learnWarn').hidden = warn === '';
    const any = Object.values(learn.learned).some((n) => Number.isInteger(n));
    $('learnSave').disabled = !any;
    if (any) $('learnSave').removeAttribute('title');
    else $('learnSave').title = 'Hit at least one pad first';
    // A hidden Skip would drop the focus out of the dialog: hand it on to Save, or Cancel.
    if (done && skipHadFocus) (any ? $('learnSave') : $('learnCancel')).focus();
  }

  function openLearn() {
    learn = { i: 0, learned: {}, last: null };
    $('learnMsg').textContent = PLUG
      ? "Play your pads into Quillmere's track. Select its track (or arm it) so your controller plays into it."
      : 'Learning pads works inside your music program.';
    learnRender();
    showDialog('learnBack');
    $('learnSkip').focus();
    if (PLUG) PLUG.call('qmLearn', true);
  }

  function closeLearn() {
    if (!$('learnBack').hidden && PLUG) PLUG.call('qmLearn', false);
    learn = null;
    $('learnBack').hidden = true;
    renderKit();
  }

  function onLearnNote(value) {
    const note = isObject(value) ? value.note : value;
    if (!Number.isInteger(note) || note < 0 || note > 127) return;
    if (!learn || $('learnBack').hidden || learn.i >= QMDrumMap.LEARN_STEPS.length) return;
    const now = performance.now();
    if (learn.last && learn.last.note === note && now - learn.last.time < 300) return;
    learn.last = { note, time: now };
    learn.learned[QMDrumMap.LEARN_STEPS[learn.i].kind] = note;
    learn.i++;
    learnRender();
  }

  function buildKit() {
    $('kitMode').addEventListener('change', (e) => chooseKitMode(e.target.value));
    $('kitPick').addEventListener('click', pickKit);
    $('kitLearn').addEventListener('click', openLearn);
    $('learnSkip').addEventListener('click', () => {
      if (!learn || learn.i >= QMDrumMap.LEARN_STEPS.length) return;
      learn.learned[QMDrumMap.LEARN_STEPS[learn.i].kind] = null;
      learn.i++;
      learnRender();
    });
    $('learnSave').addEventListener('click', () => {
      if (!learn) return;
      const layout = QMDrumMap.fromLearned('my pads', learn.learned);
      if (!layout.ok) {
        $('learnMsg').textContent = layout.error;
        return;
      }
      closeLearn();
      setKit(layout, layout.text);
    });
    $('learnCancel').addEventListener('click', closeLearn);
  }

  // ---------------------------------------------------------------------------------------------
  // Start-up and restoring a reopened project
  // ---------------------------------------------------------------------------------------------

  const NOTICE_V1 = 'This song was made with Quillmere 0.1 and plays as it was. Make a song or Try another uses the new song engine.';
  const NOTICE_OLD_ENGINE = 'This song was made with an older Quillmere and plays as it was. Changing anything here (Make a song, Try another, the arrows) rewrites it with the new song engine.';

  function restore(saved) {
    if (!isObject(saved) || !isObject(saved.ui) || !isObject(saved.ui.state)) return false;
    const ui = saved.ui;
    L.restoreSettings(state, ui.state, freshState());
    const keptKinds = () => {
      const kinds = {};
      if (isObject(ui.locked)) for (const k of Object.keys(ui.locked)) if (isRole(k) && ui.locked[k] === true) kinds[k] = true;
      return kinds;
    };
    if (saved.v !== 2) {
      out = 'midi';
      follow = true;
      Object.assign(locked, keptKinds());
      return 'v1';
    }
    locked = keptKinds();
    edits = {};
    if (isObject(ui.edits)) {
      for (const k of Object.keys(ui.edits)) {
        if (isRole(k) && !isDrumKind(k) && Array.isArray(ui.edits[k])) edits[k] = L.cleanEditNotes(ui.edits[k]);
      }
    }
    sounds = {};
    if (isObject(ui.sounds)) {
      for (const k of Object.keys(ui.sounds)) if (isRole(k) && QMPlugin.SOUND_NAMES.includes(ui.sounds[k])) sounds[k] = ui.sounds[k];
    }
    const multipliers = (value) => {
      const kept = {};
      if (isObject(value)) {
        for (const k of Object.keys(value)) {
          const m = value[k];
          if (isRole(k) && typeof m === 'number' && m >= 0.25 && m <= 4) kept[k] = m;
        }
      }
      return kept;
    };
    tone = multipliers(ui.tone);
    release = multipliers(ui.release);
    keysOn = ui.keysOn === true;
    kit = cleanKit(ui.kit);
    if (typeof ui.trackSet === 'string' && own(TRACK_SETS, ui.trackSet)) trackSet = ui.trackSet;
    out = saved.out === 'midi' ? 'midi' : 'builtin';
    follow = saved.follow === true;
    return 'v2';
  }

  function adoptSaved(saved, how) {
    if (how === 'v2') {
      const parts = saved.parts;
      if (!Array.isArray(parts) || parts.length !== song.parts.length) return false;
      if (!song.parts.every((p, i) => isObject(parts[i]) && parts[i].role === p.role)) return false;
      song.parts.forEach((p, i) => {
        p.notes = L.savedNotes(parts[i].notes);
        const ch = parts[i].ch;
        if (typeof ch === 'number' && ch >= 1 && ch <= 16) p.ch = ch - 1;
      });
      const gm = saved.ui && saved.ui.gmDrums;
      if (isObject(gm)) {
        song.parts.forEach((p, i) => {
          if (!isDrumKind(p.role) || !own(gm, String(i)) || !Array.isArray(gm[i])) return;
          p.notes = L.savedNotes(gm[i]).filter((n) => [n.t, n.d, n.n, n.v].every(Number.isFinite));
        });
      }
      const title = L.savedTitle(saved.title);
      if (title) song.title = title;
    } else {
      if (!isObject(saved.notes)) return false;
      for (const p of song.parts) p.notes = own(saved.notes, p.role) ? L.savedNotes(saved.notes[p.role]) : [];
    }
    for (const p of song.parts) song.tracks[p.id] = p.notes;
    const len = Number(saved.len);
    if (len > 0) song.bars = Math.max(1, Math.round(len / BAR));
    return true;
  }

  function showHostName() {
    for (const node of document.querySelectorAll('.hostName')) node.textContent = hostName();
    const studio = hostKey === 'studioone';
    $('dropWin').hidden = !studio;
    $('dropWarn').hidden = !studio;
  }

  async function start() {
    let saved = null;
    let how = false;
    if (PLUG) {
      const desc = await PLUG.call('qmHostName');
      hostDesc = typeof desc === 'string' ? desc : '';
      hostKey = L.hostKeyOf(hostDesc);
      if (/unknown/i.test(hostDesc)) hostDesc = '';
      showHostName();
      const text = await PLUG.call('qmGetSong');
      try {
        saved = typeof text === 'string' && text.trim() !== '' ? JSON.parse(text) : null;
        how = restore(saved);
      } catch (e) {
        how = false;
      }
      const pos = await PLUG.call('qmGetPos');
      const raw = isObject(pos) ? Number(pos.bpm) : NaN;
      const bpm = Number.isFinite(raw) ? Math.round(raw * 100) / 100 : 0;
      if (bpm >= 20 && bpm <= 400) hostBpm = bpm;
      PLUG.on('qmPos', onPos);
    }
    if (!hostBpm) state.bpm = how ? Engine.GENRES[state.genre].bpm : Engine.suggestBpm(state.genre, state.seeds.song);
    if (!how) {
      state.key = Engine.pickKey(Math.random, recentKeys());
      syncControls();
      regen();
      remember();
      return;
    }
    const hostTempo = hostBpm;
    const savedBpm = Number(saved.bpm);
    if (typeof saved.bpm === 'number' && savedBpm >= 20 && savedBpm <= 400) state.bpm = savedBpm;
    hostBpm = 0;
    let rebuilt;
    try {
      rebuilt = generateWith({});
    } catch (e) {
      // Settings the engine cannot use: start over from the defaults, keeping nothing.
      Object.assign(state, freshState());
      rebuilt = generateWith({});
    }
    madeBpm = state.bpm;
    song = QMPlugin.assignChannels(rebuilt, isDrumKind);
    hostBpm = hostTempo;
    if (!adoptSaved(saved, how)) applyEdits(song);
    if (hostBpm) {
      song.bpm = hostBpm;
      state.bpm = hostBpm;
    }
    fillPickers();
    syncControls();
    render();
    if (how === 'v1') status(NOTICE_V1);
    else if (saved.ui.engine !== 3) status(NOTICE_OLD_ENGINE);
  }

  // ---------------------------------------------------------------------------------------------
  // Update notice
  // ---------------------------------------------------------------------------------------------

  let updateFound = null;

  function updSettings() {
    try {
      const parsed = JSON.parse(store.get(UPD_KEY));
      return isObject(parsed) ? parsed : {};
    } catch (e) {
      return {};
    }
  }

  function updSave(patch) {
    store.set(UPD_KEY, JSON.stringify(Object.assign(updSettings(), patch)));
  }

  function showUpdate(found) {
    updateFound = found;
    $('updText').textContent = 'Quillmere plugin ' + found.version + ' is out.';
    $('updNotes').textContent = found.notes || '';
    $('updNotes').hidden = true;
    $('updWhat').hidden = !found.notes;
    $('updWhat').setAttribute('aria-expanded', 'false');
    $('updBar').hidden = false;
  }

  function buildUpdate() {
    $('siteHost').textContent = QMUpdate.SITE_HOST;
    $('updAuto').checked = updSettings().updateCheck !== false;
    $('updWhat').addEventListener('click', () => {
      const show = $('updNotes').hidden;
      $('updNotes').hidden = !show;
      $('updWhat').setAttribute('aria-expanded', String(show));
    });
    $('updGet').addEventListener('click', () => {
      const link = updateFound ? QMUpdate.safeUrl(updateFound.url) : null;
      if (link && PLUG) PLUG.call('qmOpenUrl', link);
    });
    $('updLater').addEventListener('click', () => {
      $('updBar').hidden = true;
      if (updateFound) updSave({ updateDismissed: updateFound.version });
    });
    $('updAuto').addEventListener('change', () => {
      const on = $('updAuto').checked;
      updSave({ updateCheck: on });
      if (!on) $('updBar').hidden = true;
    });
    if (!PLUG || typeof window.fetch !== 'function') return;
    setTimeout(() => {
      QMUpdate.run({
        fetchFn: (url, options) => window.fetch(url, options), settings: updSettings(), product: 'plugin',
        current: CFG.version, now: Date.now(),
      }).then((result) => {
        if (result.patch) updSave(result.patch);
        if (result.show && result.found && $('updAuto').checked) showUpdate(result.found);
      }).catch(() => { /* an update check never shows an error */ });
    }, 2000);
  }

  // ---------------------------------------------------------------------------------------------
  // Suggestion form
  // ---------------------------------------------------------------------------------------------

  let sending = false;

  function sgStatus(text, bad) {
    setStatus('sgMsg', text, bad);
  }

  function openSuggest() {
    sgStatus('', false);
    showDialog('suggestBack');
    $('sgText').focus();
  }

  function closeSuggest() {
    $('suggestBack').hidden = true;
  }

  async function sendSuggestion() {
    if (sending) return;
    const text = $('sgText').value.trim();
    const email = $('sgEmail').value.trim();
    if (text.length < 3) {
      sgStatus('Type your idea first.', true);
      $('sgText').focus();
      return;
    }
    if (email !== '' && !L.emailOk(email)) {
      sgStatus("That email address doesn't look right. Fix it, or leave it empty.", true);
      return;
    }
    sending = true;
    $('sgSend').disabled = true;
    sgStatus('Sending…', false);
    const controller = typeof AbortController === 'function' ? new AbortController() : null;
    const timer = setTimeout(() => { if (controller) controller.abort(); }, 15000);
    const body = JSON.stringify({
      text, email, source: 'plugin', version: CFG.version, host: hostDesc, style: styleName(state.genre),
      website: $('sgWebsite').value,
    });
    try {
      const response = await window.fetch(CFG.suggestUrl, Object.assign({
        method: 'POST', headers: { 'Content-Type': 'text/plain;charset=UTF-8' }, body,
      }, controller ? { signal: controller.signal } : {}));
      let answer = {};
      try {
        const parsed = JSON.parse(await response.text());
        if (isObject(parsed)) answer = parsed;
      } catch (e) { /* a body that is not JSON counts as an empty answer */ }
      if (response.status >= 200 && response.status <= 299 && answer.ok === true) {
        $('sgText').value = '';
        const ref = typeof answer.ref === 'string' || typeof answer.ref === 'number' ? String(answer.ref) : '';
        sgStatus('Thanks! Your idea is in' + (ref ? ' (' + ref + ')' : '') + '.', false);
        setTimeout(() => { if ($('sgMsg').textContent.startsWith('Thanks')) closeSuggest(); }, 2500);
      } else {
        const error = typeof answer.error === 'string' && answer.error ? answer.error : "That didn't go through. Please try again in a minute.";
        sgStatus(error, true);
      }
    } catch (e) {
      sgStatus("Couldn't reach the internet. Your idea is still here; try again in a moment.", true);
    } finally {
      clearTimeout(timer);
      sending = false;
      // A disabled button loses the focus: it gets it back once it is enabled again.
      const lost = !usable(document.activeElement) && !$('suggestBack').hidden;
      $('sgSend').disabled = false;
      if (lost) $('sgSend').focus();
    }
  }

  function buildSuggest() {
    $('suggestBtn').addEventListener('click', openSuggest);
    $('sgClose').addEventListener('click', closeSuggest);
    $('sgSend').addEventListener('click', sendSuggestion);
    $('suggestBack').addEventListener('click', (e) => { if (e.target === $('suggestBack')) closeSuggest(); });
  }

  // ---------------------------------------------------------------------------------------------
  // Page keys, focus and wiring
  // ---------------------------------------------------------------------------------------------

  // The dialogs, each closed by Escape as its own Cancel: the edited-notes question keeps the edits,
  // the learn dialog cancels in every step.
  const DIALOGS = [
    ['rollBack', () => closeRoll()], ['lossBack', () => closeLoss(false)], ['learnBack', () => closeLearn()],
    ['suggestBack', () => closeSuggest()],
  ];

  // The dialog in front: the last one open in the page's order, which is also the order they stack in.
  function frontDialog() {
    let front = null;
    for (const [id] of DIALOGS) if (!$(id).hidden) front = $(id);
    return front;
  }

  // Every dialog is modal: while one shows, the page under it and any dialog behind it take no pointer,
  // focus or keys.
  function holdModal() {
    const front = frontDialog();
    document.querySelector('.wrap').inert = !!front;
    for (const [id] of DIALOGS) $(id).inert = !!front && $(id) !== front;
    // The page beneath does not scroll either, whatever key or wheel would scroll it from the dialog
    // (keys on a dialog's button, a wheel over the backdrop, a scroll box in the dialog at its end).
    document.documentElement.classList.toggle('modal', !!front);
    // A dialog that closed, however it closed, gives the focus back to the control that opened it.
    for (const [id] of DIALOGS) {
      if (!$(id).hidden || !openers.has(id)) continue;
      const place = openers.get(id);
      openers.delete(id);
      const focus = document.activeElement;
      const back = !usable(focus) || focus.closest('.back[hidden]') ? place() : null;
      if (back) back.focus();
    }
  }

  // The control each open dialog gives the focus back to, as a place (below); set as it opens.
  const openers = new Map();

  function showDialog(id) {
    if ($(id).hidden) openers.set(id, placeOf(document.activeElement));
    $(id).hidden = false;
  }

  const FOCUSABLE = 'button, select, input, textarea, summary, a[href], [tabindex]';

  function usable(node) {
    return !!node && node !== document.body && node.isConnected && node.tabIndex >= 0 && !node.disabled &&
      !node.closest('[inert]') && node.getClientRects().length > 0;
  }

  function focusables(box) {
    return Array.from(box.querySelectorAll(FOCUSABLE)).filter(usable);
  }

  // Where a focused control is, so the focus can come back to it after the control was drawn again,
  // hidden or disabled: a function that answers the control itself while it can take the focus, else
  // the same control drawn again, else the first control still shown in the nearest box around where
  // it was.
  function placeOf(node) {
    if (!node || node === document.body) return () => null;
    const again = sameControl(node);
    const around = [];
    for (let up = node.parentElement; up && up !== document.body; up = up.parentElement) around.push(up);
    return () => {
      if (usable(node)) return node;
      const same = again();
      if (usable(same)) return same;
      for (const box of around) {
        const first = box.isConnected && focusables(box)[0];
        if (first) return first;
      }
      return null;
    };
  }

  // What finds a control once it is drawn again: by its id; in a part's row, the row's control at the
  // same place (or the nearest one that can take the focus, as an octave arrow at its end cannot); a
  // chord by its bar and slot; a group's button by its value.
  function sameControl(node) {
    if (node.id) return () => $(node.id);
    const row = node.closest('.prow[data-id]');
    if (row) {
      const at = Array.from(row.querySelectorAll(FOCUSABLE)).indexOf(node);
      return () => {
        const now = Array.from($('parts').children).find((r) => r.dataset.id === row.dataset.id);
        const list = now ? Array.from(now.querySelectorAll(FOCUSABLE)) : [];
        const byNearness = list.map((c, i) => [Math.abs(i - at) * 2 + (i < at ? 1 : 0), c]).sort((a, b) => a[0] - b[0]);
        const found = byNearness.find(([, c]) => usable(c));
        return found ? found[1] : null;
      };
    }
    if (node.dataset.bar) return () => chordButton(node.dataset.bar, node.dataset.slot);
    const group = node.parentElement;
    if (node.dataset.v && group && group.id) return () => $(group.id).querySelector('[data-v="' + CSS.escape(node.dataset.v) + '"]');
    return () => null;
  }

  // Before a box's controls are drawn anew: what, called once they are, puts the focus back on the
  // control it was on (the same one drawn again, or the nearest).
  function focusKeeper(box) {
    const focus = document.activeElement;
    if (!focus || !box.contains(focus)) return () => {};
    const place = placeOf(focus);
    return () => {
      if (!usable(document.activeElement)) {
        const node = place();
        if (node) node.focus({ preventScroll: true });
      }
    };
  }

  // The control the focus was last on, while the focus came there from a key or the page itself (a
  // press of the pointer elsewhere forgets it): where Tab goes on from when the page took the focus away.
  let lastFocus = null;

  // Tab and Shift+Tab go round the controls of the page or of the dialog in front, from the last to the
  // first and back, and on from where the focus was when a control it was on disappeared.
  function cycleFocus(box, back) {
    const list = focusables(box);
    if (list.length === 0) return false;
    let at = list.indexOf(document.activeElement);
    if (at < 0 && lastFocus) at = list.indexOf(lastFocus());
    const next = at < 0 ? (back ? list.length - 1 : 0) : (at + (back ? -1 : 1) + list.length) % list.length;
    list[next].focus();
    return true;
  }

  // Keyboard focus shows the accent ring (as `.keys` in the style sheet) from the first key until the
  // next press of the pointer, also on a control the page focuses itself in answer to a key.
  const MODIFIER_KEYS = /^(Shift|Control|Alt|Meta|AltGraph|CapsLock)$/;
  const ringShown = () => document.documentElement.classList.contains('keys');

  // Enter or Space on "Replace them" act only once the ring shows that the focus is there: the first
  // such key on an unringed "Replace them" (focused by a press of the pointer) only shows the ring.
  // WebKit's own :focus-visible cannot tell: it turns on at the very key press it would have to judge.
  function unseenReplace(e) {
    return (e.key === 'Enter' || e.key === ' ') && document.activeElement === $('lossGo') && !ringShown();
  }

  // What the focused control inside a dialog does with a key itself: text fields take every key, a
  // button Enter and Space. Any other key would scroll or act on what lies beneath.
  function controlTakes(front, e) {
    const focus = document.activeElement;
    if (!focus || focus === document.body || !front.contains(focus)) return false;
    if (/^(INPUT|TEXTAREA|SELECT)$/.test(focus.tagName)) return true;
    return focus.tagName === 'BUTTON' && (e.key === 'Enter' || e.key === ' ');
  }

  // WebKitGTK names Shift+Tab's key "Unidentified" (GTK's ISO_Left_Tab); its code is still Tab.
  const isTab = (e) => e.key === 'Tab' || e.code === 'Tab';

  function onKey(e) {
    const front = frontDialog();
    const unseen = front === $('lossBack') && unseenReplace(e);
    if (!MODIFIER_KEYS.test(e.key)) document.documentElement.classList.add('keys');
    if (!front) {
      // The page's own order, the same in every engine: no press ever leaves the page for somewhere
      // nothing shows (past the last control WebKitGTK would hand the focus to the window around it).
      // With the focus on nothing after a press of the pointer, the engine goes on from that point.
      const known = usable(document.activeElement) || (lastFocus && lastFocus());
      if (isTab(e) && known && cycleFocus(document.querySelector('.wrap'), e.shiftKey)) e.preventDefault();
      return;
    }
    const entry = DIALOGS.find(([id]) => $(id) === front);
    if (unseen) {
      e.preventDefault();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      entry[1]();
    } else if (isTab(e)) {
      e.preventDefault();
      cycleFocus(front, e.shiftKey);
    } else if (front === $('rollBack') && (e.key === 'Delete' || e.key === 'Backspace')) {
      const focus = document.activeElement;
      if (focus && !/^(INPUT|TEXTAREA|SELECT)$/.test(focus.tagName)) {
        e.preventDefault();
        deleteSelected();
      }
    } else if (!controlTakes(front, e) && !e.ctrlKey && !e.metaKey && !e.altKey) {
      // Page Down, End, the arrows or Space on a button, or any key with the focus on no control
      // (after a click on the dialog's text or backdrop), would scroll or act on the page beneath.
      e.preventDefault();
    }
  }

  function buildPage() {
    const brand = $('brandLink');
    brand.href = PRODUCT_PAGE;
    brand.addEventListener('click', (e) => {
      if (!PLUG) return;
      e.preventDefault();
      PLUG.call('qmOpenUrl', PRODUCT_PAGE);
    });
    buildControls();
    buildTransport();
    buildRoll();
    buildKit();
    buildUpdate();
    buildSuggest();
    $('reroll').addEventListener('click', makeASong);
    $('chordReset').addEventListener('click', resetChords);
    $('keysBtn').addEventListener('click', toggleKeys);
    document.addEventListener('keydown', onKey);
    document.addEventListener('pointerdown', () => {
      document.documentElement.classList.remove('keys');
      lastFocus = null;
    }, true);
    document.addEventListener('focusin', (e) => { lastFocus = placeOf(e.target); });
    $('chordStrip').addEventListener('keydown', chordStripKey);
    $('chordStrip').addEventListener('focusin', (e) => { if (e.target.matches('button[data-bar]')) setChordStop(e.target); });
    const watch = new MutationObserver(holdModal);
    for (const [id] of DIALOGS) watch.observe($(id), { attributes: true, attributeFilter: ['hidden'] });
    window.addEventListener('pagehide', releaseScreenNotes);
    window.addEventListener('blur', () => {
      for (const pad of $('pads').children) if (pad.cancelHold) pad.cancelHold();
    });
    if (PLUG) PLUG.on('qmLearnNote', onLearnNote);
    fillPickers();
    syncControls();
    syncOut();
    renderKit();
  }

  buildPage();
  start();
})();
