// The page's side of the native bridge, installed at document start before any
// other script. The page emits events to the native side with emitEvent and
// listens to native events with addEventListener; the native side delivers its
// events (and the answers to native calls, as "__juce__complete") by calling
// emitByBackend with the event id and the value as JSON text.
//
// This text is a function of the bridge's generation, which the helper calls
// with the one current when the page starts. Every message carries it, and an
// event for another generation is dropped: a page that outlives its window
// (the helper kept for the next one) never talks to the next window.
(function (generation) {
  'use strict';
  const channel = window.webkit.messageHandlers.quillmere;
  const post = (text) => channel.postMessage(generation + ' ' + text);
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

  function emitByBackend(id, jsonText, forGeneration) {
    if (forGeneration !== generation) return;
    const forId = listeners.get(String(id));
    if (!forId || forId.size === 0) return;
    let value;
    try { value = JSON.parse(jsonText); } catch (e) { return; }
    for (const fn of Array.from(forId.values())) {
      try { fn(value); } catch (e) { console.error(e); }
    }
  }

  // Tells the helper once the page's first picture is out, so that it shows the page from then on.
  const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => post('painted')));
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', painted, { once: true });
  else painted();

  const backend = Object.freeze({ emitEvent, addEventListener, removeEventListener, emitByBackend });
  Object.defineProperty(window, '__JUCE__', {
    value: Object.freeze({ backend }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})
