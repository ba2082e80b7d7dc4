'use strict';
// Loads the pattern engine straight out of web/index.html, so Node runs the very text the page runs.
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const PAGE = path.join(__dirname, '..', '..', 'web', 'index.html');

function engineSource(file = PAGE) {
  const html = fs.readFileSync(file, 'utf8');
  const start = html.indexOf('/* ENGINE-START */');
  const end = html.indexOf('/* ENGINE-END */');
  if (start < 0 || end < start) throw new Error('engine markers not found in ' + file);
  return html.slice(start, end);
}

function loadEngine(file = PAGE) {
  const wrapper = '(function (module, exports) {' + engineSource(file) + '\n})';
  const fn = vm.runInThisContext(wrapper, { filename: 'web/index.html#engine' });
  const mod = { exports: {} };
  fn(mod, mod.exports);
  return mod.exports;
}

module.exports = { loadEngine, engineSource, PAGE };
