'use strict';
// A fresh clone has no node_modules yet: the root's dev dependencies (playwright-core, for the
// Chromium side) are installed as the test run installs them, before anything needs them.
const path = require('path');
const { execFileSync } = require('child_process');

const ROOT = path.join(__dirname, '..');

module.exports = function needModules() {
  try {
    require.resolve('playwright-core', { paths: [ROOT] });
  } catch {
    execFileSync('bash', [path.join(ROOT, 'tools', 'deps.sh'), 'npm'], { stdio: 'inherit' });
  }
};
