// Quillmere value helpers shared by the page's modules: a member lookup that never takes an inherited
// one ("constructor", "__proto__") for the value's own, the plain-object check and clamping.
// Loads unchanged as a browser script before the other modules (global `QMValues`) and as a Node module.
(function (root, factory) {
  const api = factory();
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.QMValues = api;
})(typeof globalThis !== 'undefined' ? globalThis : this, function () {
  'use strict';

  // Whether `obj` is an object (or array) that holds `key` as its own member.
  const own = (obj, key) => obj !== null && typeof obj === 'object' && Object.prototype.hasOwnProperty.call(obj, key);

  // An object that is not an array.
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

  const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

  return Object.freeze({ own, isObject, clamp });
});
