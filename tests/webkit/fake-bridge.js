// The plug-in's side of the page's bridge, faked for the page in a test browser (tests/browser) and
// in the WebKitGTK page runner (tests/webkit): run before the page's own scripts. Options come from
// window.QM_FAKE_OPTIONS when a script before this one set it: answers (by native function name), hold
// (names never answered), storage (local storage at the first load), nativeStore (the injected
// settings store), noBridge (no bridge at all). Every native call is recorded in window.__fake.calls
// and answered a moment later from window.__fake.answers (true for names without an answer).
(() => {
  const options = window.QM_FAKE_OPTIONS || {};
  if (!sessionStorage.getItem('qm-test-started')) {
    sessionStorage.setItem('qm-test-started', '1');
    localStorage.clear();
    for (const [k, v] of Object.entries(options.storage || {})) localStorage.setItem(k, v);
  }
  if (options.nativeStore) window.QM_NATIVE_STORE = options.nativeStore;
  if (options.noBridge) return;
  const listeners = {};
  const fake = {
    log: [],
    calls: [],
    answers: Object.assign({
      qmHostName: 'Unknown', qmGetSong: '', qmGetPos: { tick: 0, playing: false, host: false, bpm: 0 },
      qmSetSong: true, qmSaveFile: '', qmPickKit: '', qmStoreSet: true,
    }, options.answers),
    hold: new Set(options.hold || []),
    emit(id, payload) {
      for (const fn of listeners[id] || []) fn(payload);
    },
    listenerCount(id) {
      return (listeners[id] || []).length;
    },
  };
  window.__fake = fake;
  window.__JUCE__ = {
    backend: {
      addEventListener(id, fn) {
        (listeners[id] = listeners[id] || []).push(fn);
      },
      emitEvent(id, payload) {
        if (id !== '__juce__invoke') return;
        const { name, params, resultId } = payload;
        fake.calls.push({ name, params, at: performance.now() });
        fake.log.push('call:' + name);
        if (fake.hold.has(name)) return;
        const answer = Object.prototype.hasOwnProperty.call(fake.answers, name) ? fake.answers[name] : true;
        setTimeout(() => {
          fake.log.push('answer:' + name);
          fake.emit('__juce__complete', { promiseId: resultId, result: answer });
        }, 5);
      },
    },
  };
})();
