'use strict';
// The chance measure holds its level on garch noise at N = 5 (the survey and its bands: tests/lib/noise.js).
const test = require('node:test');
const { checkLevel, SERIES, BARS } = require('../lib/noise');

test(`chance holds its level on garch noise at N = 5 (${SERIES} series of ${BARS} bars)`, () => checkLevel('garch', 5));
