// The plug-in's side of the page's bridge, faked for the page script runner: loaded at document start
// (before the page's own scripts). Every native call is recorded in window.__fake.calls and answered
// a moment later from window.__fake.answers (true for names without an answer); a name in
// window.__fake.hold is never answered. window.QM_FAKE_STORE, when a start script set it, becomes
// the injected settings store.
(() => {
  const listeners = {};
  const fake = {
    calls: [],
    hold: new Set(),
    answers: {
      qmHostName: 'Unknown', qmGetSong: '', qmGetPos: { tick: 0, playing: false, host: false, bpm: 0 },
      qmSetSong: true, qmSaveFile: '', qmPickKit: '', qmStoreSet: true,
    },
    emit(id, payload) {
      for (const fn of listeners[id] || []) fn(payload);
    },
  };
  window.__fake = fake;
  window.QM_NATIVE_STORE = Object.assign({}, window.QM_FAKE_STORE || {});
  window.__JUCE__ = {
    backend: {
      addEventListener(id, fn) {
        (listeners[id] = listeners[id] || []).push(fn);
      },
      emitEvent(id, payload) {
        if (id !== '__juce__invoke') return;
        const { name, params, resultId } = payload;
        fake.calls.push({ name, params });
        if (fake.hold.has(name)) return;
        const answer = Object.prototype.hasOwnProperty.call(fake.answers, name) ? fake.answers[name] : true;
        setTimeout(() => fake.emit('__juce__complete', { promiseId: resultId, result: answer }), 5);
      },
    },
  };
})();
