// Quillmere page configuration: the maker's web site and the version text. The site host is set here
// and only here; the update query, the suggestion address and the update tick box's label derive from it.
// The version is written in one place, the project's CMakeLists.txt: CMake hands it to the page build
// (web/build), which writes it into BUILD_VERSION below; in Node it is read from that file.
// Loads as the page's first script (globals `QMConfig`, these values, and `QM_CONFIG`, the page's
// configuration, a copy of them) and as a Node module.
(function (root) {
  'use strict';
  const SITE_HOST = 'quillmere.tarvenhold.com';
  const BUILD_VERSION = null;
  const projectVersion = () => (typeof require === 'function' ? require('./build').projectVersion() : '');
  const config = Object.freeze({
    siteHost: SITE_HOST,
    suggestUrl: 'https://' + SITE_HOST + '/quillmere/api/suggest',
    version: BUILD_VERSION || projectVersion(),
  });
  if (typeof module === 'object' && module && module.exports) module.exports = config;
  else {
    root.QMConfig = config;
    root.QM_CONFIG = Object.assign({}, config);
  }
})(typeof globalThis !== 'undefined' ? globalThis : this);
