'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { loadEngine } = require('../lib/engine');

test('engine loads from the page as a module', () => {
  const E = loadEngine();
  assert.strictEqual(typeof E, 'object');
});
