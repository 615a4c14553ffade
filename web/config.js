// Quillmere page configuration: the maker's web site and the version text. The site host is set here
// and only here; the update query, the suggestion address and the update tick box's label derive from it.
// Loads as the page's first script (global `QM_CONFIG`) and as a Node module.
(function (root) {
  'use strict';
  const SITE_HOST = 'quillmere.tarvenhold.com';
  const config = {
    siteHost: SITE_HOST,
    suggestUrl: 'https://' + SITE_HOST + '/quillmere/api/suggest',
    version: '0.5.1',
  };
  if (typeof module === 'object' && module && module.exports) module.exports = config;
  else root.QM_CONFIG = config;
})(typeof globalThis !== 'undefined' ? globalThis : this);
