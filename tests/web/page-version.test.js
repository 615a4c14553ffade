'use strict';
// The version is written once, in CMakeLists.txt: the plug-in takes it from there, CMake hands it to
// the page build, and the page's configuration (and through it the screen) carries it.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { joinPage, projectVersion } = require('../../web/build');
const config = require('../../web/config.js');

const root = path.join(__dirname, '..', '..');
const read = (file) => fs.readFileSync(path.join(root, file), 'utf8');

// Runs the page configuration's inline script out of a joined page, as the page's first script.
function pageConfig(version) {
  const page = joinPage(read('web/index.html'), version);
  const script = /<script>\n([^]*?)<\/script>/.exec(page)[1];
  assert.match(script, /^\/\/ Quillmere page configuration/);
  const context = vm.createContext({});
  vm.runInContext(script, context);
  return context;
}

test('CMakeLists.txt writes the version once and the plug-in takes it from there', () => {
  const cmake = read('CMakeLists.txt');
  const written = cmake.match(/\d+\.\d+\.\d+/g).filter((v) => v !== '7.0.5' && v !== '3.22');
  assert.deepEqual(written, [projectVersion()]);
  assert.match(cmake, /^project\(Quillmere VERSION \d+\.\d+\.\d+ /m);
  assert.match(cmake, /juce_add_plugin\(Quillmere[^)]*\n {4}VERSION \$\{PROJECT_VERSION\}\n/);
  assert.match(cmake, /web\/build \$\{QM_PAGE\} \$\{PROJECT_VERSION\}/);
});

test('no page module writes a version of its own', () => {
  for (const file of fs.readdirSync(path.join(root, 'web')).filter((f) => /\.(js|html)$/.test(f)))
    assert.ok(!read('web/' + file).includes(projectVersion()), file);
});

test('the page build writes the version it is handed into the page configuration', () => {
  for (const version of ['7.8.9', '0.5.1', '10.0.0']) {
    const page = pageConfig(version);
    assert.equal(page.QM_CONFIG.version, version);
    assert.equal(page.QMConfig.version, version);
    assert.ok(Object.isFrozen(page.QMConfig));
    assert.equal(page.QM_CONFIG.suggestUrl, 'https://' + page.QMConfig.siteHost + '/quillmere/api/suggest');
  }
  assert.equal(pageConfig().QM_CONFIG.version, projectVersion(), 'without one, the build reads CMakeLists.txt');
});

test('the page build refuses what is not a version', () => {
  for (const bad of ['1.2', '1.2.3.4', 'v1.2.3', '1.2.3"; alert(1); "', '', '12345.0.0'])
    assert.throws(() => joinPage(read('web/index.html'), bad), /not a version/, JSON.stringify(bad));
});

test('in Node the page configuration reads the version from CMakeLists.txt', () => {
  assert.equal(config.version, projectVersion());
  assert.equal(config.suggestUrl, 'https://' + config.siteHost + '/quillmere/api/suggest');
});
