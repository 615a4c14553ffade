// The page's side of the native bridge, installed at document start before any
// other script. The page emits events to the native side with emitEvent and
// listens to native events with addEventListener; the native side delivers its
// events (and the answers to native calls, as "__juce__complete") by calling
// emitByBackend with the event id and the value as JSON text.
(function () {
  'use strict';
  const channel = window.webkit.messageHandlers.quillmere;
  const post = channel.postMessage.bind(channel);
  const listeners = new Map();
  let nextToken = 1;

  function emitEvent(id, object) {
    post(JSON.stringify([String(id), object === undefined ? null : object]));
  }

  function addEventListener(id, fn) {
    const key = String(id);
    const token = nextToken++;
    if (!listeners.has(key)) listeners.set(key, new Map());
    listeners.get(key).set(token, fn);
    return [key, token];
  }

  function removeEventListener(registration) {
    if (!Array.isArray(registration)) return;
    const forId = listeners.get(registration[0]);
    if (forId) forId.delete(registration[1]);
  }

  function emitByBackend(id, jsonText) {
    const forId = listeners.get(String(id));
    if (!forId || forId.size === 0) return;
    let value;
    try { value = JSON.parse(jsonText); } catch (e) { return; }
    for (const fn of Array.from(forId.values())) {
      try { fn(value); } catch (e) { console.error(e); }
    }
  }

  const backend = Object.freeze({ emitEvent, addEventListener, removeEventListener, emitByBackend });
  Object.defineProperty(window, '__JUCE__', {
    value: Object.freeze({ backend }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
