// Quillmere screen helpers: the plain-data rules behind the plug-in screen (times, part names, the
// recent-songs list, host names, base64, slider words, saved-project cleaning, note-editor ranges and
// the suggestion form's address rule). No page elements here.
// Loads unchanged as a browser script (global `QMScreenLogic`, after `QMValues` and `Engine`) and as a Node module.
(function (root, factory) {
  const engine = root.Engine || (typeof require === 'function' ? require('./engine.js') : undefined);
  const values = root.QMValues || (typeof require === 'function' ? require('./values.js') : undefined);
  const api = factory(engine, values);
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.QMScreenLogic = api;
})(typeof globalThis !== 'undefined' ? globalThis : this, function (Engine, Values) {
  'use strict';

  const { own, isObject, clamp } = Values;

  const RECENT_MAX = 8;
  const MAX_EDIT_NOTES = 20000;
  const MAX_NOTE_LENGTH = 1920 * 1024;
  const B64_CHUNK = 32768;

  // The longest title the song engine makes: its longest adjective, a space and its longest noun.
  const longestWord = (words) => Math.max(...words.map((w) => w.length));
  const TITLE_CHARS = longestWord(Engine.ADJ) + 1 + longestWord(Engine.NOUN);

  const isRole = (value) => typeof value === 'string' && own(Engine.ROLES, value);
  const isDrumKind = (kind) => isRole(kind) && !!Engine.ROLES[kind].drum;

  // Whole minutes, then two-digit whole seconds: 185 -> "3:05", 59.9 -> "0:59".
  function fmt(seconds) {
    const whole = Math.max(0, Math.floor(Number(seconds) || 0));
    return Math.floor(whole / 60) + ':' + String(whole % 60).padStart(2, '0');
  }

  // A part's name in running text: "Bass / 808" -> "bass", "Melody (hook)" -> "melody".
  function shortName(name) {
    return String(name == null ? '' : name)
      .replace(/\s*\([^)]*\)\s*$/, '')
      .replace(/ \/ (808|strings|pluck)$/, '')
      .toLowerCase();
  }

  function loadRecent(text) {
    let list;
    try {
      list = JSON.parse(text == null ? '[]' : text);
    } catch (e) {
      return [];
    }
    if (!Array.isArray(list)) return [];
    return list.filter((sig) => Array.isArray(sig) && sig.every((t) => typeof t === 'string')).slice(0, RECENT_MAX);
  }

  // The key of each remembered song, newest first; signatures without a readable key give nothing.
  function recentKeys(recent) {
    const keys = [];
    for (const sig of recent || []) {
      const token = (sig || []).find((t) => typeof t === 'string' && t.startsWith('key:'));
      if (!token) continue;
      const text = token.slice(4);
      const key = text.trim() === '' ? NaN : Number(text);
      if (Number.isFinite(key) && key >= 0) keys.push(key);
    }
    return keys;
  }

  const HOST_KINDS = [
    ['studio one', 'studioone'], ['fruityloops', 'fl'], ['ableton', 'ableton'], ['cubase', 'cubase'],
    ['nuendo', 'cubase'], ['reaper', 'reaper'], ['logic', 'logic'], ['garageband', 'logic'],
  ];

  function hostKeyOf(description) {
    const text = String(description == null ? '' : description).toLowerCase();
    const hit = HOST_KINDS.find(([part]) => text.includes(part));
    return hit ? hit[1] : '';
  }

  // A host's own name is used as it is; the stand-in for an unknown host starts with a capital where it
  // begins a sentence or a label.
  function hostNameOf(hostKey, hostDesc, atStart) {
    if (hostKey === 'studioone') return 'Studio One';
    if (hostDesc) return hostDesc;
    return atStart ? 'Your music program' : 'your music program';
  }

  // Standard base64 of a byte array: the bytes become one binary text (built 32,768 at a time, so no
  // call gets a huge argument list), which is encoded once.
  function b64(bytes) {
    const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes || []);
    let text = '';
    for (let i = 0; i < data.length; i += B64_CHUNK) {
      text += String.fromCharCode.apply(null, data.subarray(i, i + B64_CHUNK));
    }
    return btoa(text);
  }

  function bytesFromB64(text) {
    try {
      const binary = atob(String(text));
      const out = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
      return out;
    } catch (e) {
      return new Uint8Array(0);
    }
  }

  // --- slider words ---

  function humanWord(v) {
    const x = Math.round(Number(v) * 10) / 10;
    if (x === 0) return 'Tight';
    if (x === 1) return 'Normal';
    return x < 1 ? 'Tighter' : 'Looser';
  }
  const swingWord = (v) => (Number(v) < 50 ? 'Style default' : v + '%');
  const strumWord = (v) => (Number(v) === 0 ? 'Off' : v + ' ms');
  const gateWord = (v) => Math.round(Number(v) * 100) + '%';
  function advWord(v) {
    const x = Number(v);
    if (x <= 20) return 'Safe';
    if (x <= 40) return 'Steady';
    if (x <= 60) return 'Balanced';
    if (x <= 80) return 'Bold';
    return 'Wild';
  }

  function octaveWords(octave) {
    const n = Math.abs(octave);
    return n + (n > 1 ? ' octaves ' : ' octave ') + (octave > 0 ? 'higher' : 'lower');
  }

  // Tone and release sliders: position p (-100..100) <-> multiplier 4^(p / 100).
  const multiplierToPos = (m) => Math.round((Math.log(m) / Math.log(4)) * 100);
  const posToMultiplier = (p) => Math.round(Math.pow(4, p / 100) * 1000) / 1000;

  // --- saved projects ---

  const isJsonNumber = (v) => typeof v === 'number' && Number.isFinite(v);

  // Hand-edited notes from a saved project: well-formed entries only, clamped, at most 20,000.
  function cleanEditNotes(list) {
    const out = [];
    if (!Array.isArray(list)) return out;
    for (const entry of list) {
      if (out.length >= MAX_EDIT_NOTES) break;
      if (!Array.isArray(entry) || entry.length < 4) continue;
      if (!entry.slice(0, 4).every(isJsonNumber)) continue;
      out.push({
        t: Math.max(0, Math.round(entry[0])),
        d: clamp(Math.round(entry[1]), 10, MAX_NOTE_LENGTH),
        n: clamp(Math.round(entry[2]), 0, 127),
        v: clamp(Math.round(entry[3]), 1, 127),
      });
    }
    return out;
  }

  const SEED_NAMES = ['song', 'chords', 'drums', 'bass', 'melody', 'title', 'perc', 'keys', 'pad', 'arp', 'counter'];

  function usableProg(prog) {
    if (prog == null) return null;
    if (!Array.isArray(prog) || prog.length === 0 || prog.length > 16) return null;
    try {
      for (const s of prog) {
        if (typeof s === 'number') {
          if (!Number.isInteger(s)) return null;
        } else {
          Engine.parseRoman(s);
        }
      }
    } catch (e) {
      return null;
    }
    return prog.slice();
  }

  // The saved song settings laid over `state` (changed in place). Fields the song engine could not
  // use (an unknown mode, length or vibe, a broken progression or seed) fall back to the defaults,
  // so a damaged project can never stop the start-up.
  function restoreSettings(state, saved, fresh) {
    const s = saved;
    const has = (k) => own(s, k);
    for (const k of ['genre', 'key', 'mode', 'vibe', 'feel', 'structure', 'adventure', 'progVerse', 'progChorus']) {
      if (has(k)) state[k] = s[k];
    }
    const feel = state.feel === 'tight' ? 'tight' : 'human';
    if (has('humanize') && s.humanize !== null) {
      const h = Number(s.humanize);
      state.humanize = Number.isFinite(h) ? clamp(h, 0, 2) : 1;
    } else {
      state.humanize = feel === 'tight' ? 0 : 1;
    }
    state.feel = feel;
    const swing = has('swing') && s.swing !== null ? Number(s.swing) : NaN;
    state.swing = Number.isFinite(swing) ? Math.round(clamp(swing, 50, 75)) : null;
    const strum = Number(s.strum);
    state.strum = Number.isFinite(strum) ? Math.round(clamp(strum, 0, 80)) : 0;
    const gate = Number(s.gate);
    state.gate = Number.isFinite(gate) ? clamp(gate, 0.25, 2) : 1;
    state.formBpm = isJsonNumber(s.formBpm) && s.formBpm >= 20 && s.formBpm <= 400 ? s.formBpm : null;
    const overrides = {};
    if (isObject(s.chordOverrides)) {
      for (const key of Object.keys(s.chordOverrides)) {
        const sym = s.chordOverrides[key];
        if (!/^\d+(\.\d)?$/.test(key) || typeof sym !== 'string') continue;
        try {
          Engine.parseRoman(sym);
        } catch (e) {
          continue;
        }
        overrides[key] = sym;
      }
    }
    state.chordOverrides = overrides;
    const key = Number(state.key);
    state.key = Number.isFinite(key) ? clamp(Math.round(key), 0, 11) : 0;
    if (s.keyAuto === true || s.keyAuto === false) state.keyAuto = s.keyAuto;
    const octave = {};
    if (isObject(s.octave)) {
      for (const kind of Object.keys(s.octave)) {
        const o = Number(s.octave[kind]);
        if (isRole(kind) && Number.isFinite(o)) octave[kind] = clamp(Math.round(o), -2, 2);
      }
    }
    state.octave = octave;
    if (has('seeds') && s.seeds && typeof s.seeds === 'object') {
      // Any unsigned 32-bit whole number: new seeds stay below 2^31, but a pinned derived seed is the
      // low 32 bits of its formula.
      const kept = {};
      for (const name of SEED_NAMES) {
        const seed = own(s.seeds, name) ? s.seeds[name] : undefined;
        if (Number.isInteger(seed) && seed >= 0 && seed <= 4294967295) kept[name] = seed;
      }
      for (const name of ['song', 'chords', 'drums', 'bass', 'melody']) if (!own(kept, name)) kept[name] = fresh.seeds[name];
      state.seeds = kept;
    }
    if (!(typeof state.genre === 'string' && own(Engine.GENRES, state.genre))) state.genre = 'trap';
    // Values the song engine cannot use: back to the defaults.
    if (state.mode !== 'major' && state.mode !== 'minor') state.mode = Engine.GENRES[state.genre].mode;
    if (!['chill', 'dark', 'hype'].includes(state.vibe)) state.vibe = fresh.vibe;
    if (!['loop', 'short', 'full'].includes(state.structure)) state.structure = fresh.structure;
    const adv = Number(state.adventure);
    state.adventure = typeof state.adventure === 'number' && Number.isFinite(adv) ? clamp(adv, 0, 1) : fresh.adventure;
    state.progVerse = usableProg(state.progVerse);
    state.progChorus = usableProg(state.progChorus);
    return state;
  }

  // A saved note list read loosely: every entry of at least four elements, turned into numbers.
  // A saved song's title as the screen takes it: a non-empty text, held to the longest title the song
  // engine makes (so never longer than a title the screen made itself), or null. Only the characters
  // kept are walked, so a title of millions costs nothing.
  function savedTitle(value) {
    if (typeof value !== 'string' || value === '') return null;
    let kept = '';
    let count = 0;
    for (const ch of value) {
      if (count++ === TITLE_CHARS) break;
      kept += ch;
    }
    return kept;
  }

  function savedNotes(list) {
    if (!Array.isArray(list)) return [];
    const out = [];
    for (const e of list) {
      if (Array.isArray(e) && e.length >= 4) out.push({ t: Number(e[0]), d: Number(e[1]), n: Number(e[2]), v: Number(e[3]) });
    }
    return out;
  }

  // --- note editor ---

  // The pitch rows the editor opens on, and the pitch it centres: one pass over the notes.
  function rollRange(notes) {
    let lo = 48;
    let hi = 84;
    let centre = 66;
    if (notes && notes.length) {
      let min = Infinity;
      let max = -Infinity;
      let sum = 0;
      for (let i = 0; i < notes.length; i++) {
        const n = notes[i].n;
        if (n < min) min = n;
        if (n > max) max = n;
        sum += n;
      }
      lo = min - 12;
      hi = max + 12;
      centre = sum / notes.length;
    }
    lo = Math.max(0, Math.floor(lo / 12) * 12);
    hi = Math.min(127, Math.floor(hi / 12) * 12 + 11);
    while (hi - lo + 1 < 36 && !(lo === 0 && hi === 127)) {
      const before = lo + ':' + hi;
      lo = Math.max(0, lo - 12);
      if (hi - lo + 1 < 36) hi = Math.min(127, hi + 12);
      if (before === lo + ':' + hi) break;
    }
    return { lo, hi, centre };
  }

  function pitchName(n) {
    return Engine.NOTE_NAMES[((n % 12) + 12) % 12] + (Math.floor(n / 12) - 1);
  }

  function noteInfo(note) {
    const inBar = note.t % 1920;
    let text = pitchName(note.n) + ' · bar ' + (Math.floor(note.t / 1920) + 1) + ', beat ' + (Math.floor(inBar / 480) + 1);
    const sixteenth = Math.round((note.t % 480) / 120) + 1;
    if (sixteenth > 1) text += '.' + sixteenth;
    const steps = note.d / 120;
    return text + ' · ' + (Number.isInteger(steps) ? String(steps) : steps.toFixed(1)) + ' steps';
  }

  // --- suggestion form ---

  const emailOk = (text) => /^[^\s@]+@[^\s@]+\.[^\s@]{2,}$/.test(text);

  return {
    RECENT_MAX, MAX_EDIT_NOTES, isRole, isDrumKind, fmt, shortName, loadRecent, recentKeys, hostKeyOf, hostNameOf,
    b64, bytesFromB64, humanWord, swingWord, strumWord, gateWord, advWord, octaveWords, multiplierToPos, posToMultiplier,
    cleanEditNotes, restoreSettings, savedTitle, savedNotes, rollRange, pitchName, noteInfo, emailOk, TITLE_CHARS,
  };
});
