'use strict';
// Loads the pattern engine straight out of web/index.html, so Node runs the very text the page runs.
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const PAGE = path.join(__dirname, '..', '..', 'web', 'index.html');

function regionSource(name, file = PAGE) {
  const html = fs.readFileSync(file, 'utf8');
  const start = html.indexOf('/* ' + name + '-START */');
  const end = html.indexOf('/* ' + name + '-END */');
  if (start < 0 || end < start) throw new Error(name.toLowerCase() + ' markers not found in ' + file);
  return html.slice(start, end);
}

function engineSource(file = PAGE) {
  return regionSource('ENGINE', file);
}

function loadEngine(file = PAGE) {
  const wrapper = '(function (module, exports) {' + engineSource(file) + '\n})';
  const fn = vm.runInThisContext(wrapper, { filename: 'web/index.html#engine' });
  const mod = { exports: {} };
  fn(mod, mod.exports);
  return mod.exports;
}

// The page's task region (large-file reading, market-wide statistics) over its engine, as the
// worker runs it: the named declarations of the region, and ENGINE.
function loadTasks(names, file = PAGE) {
  const body = engineSource(file) + '\n' + regionSource('TASKS', file) + '\nreturn { ENGINE, ' + names.join(', ') + ' };';
  return vm.runInThisContext("(function (module) {'use strict';\n" + body + '\n})', { filename: 'web/index.html#tasks' })(undefined);
}

module.exports = { loadEngine, loadTasks, engineSource, PAGE };
