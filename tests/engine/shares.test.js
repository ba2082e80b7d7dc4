'use strict';
// A market-wide run shared among runners: the parts of runs of the symbols, each made over a pack
// of its own symbols as a helper gets it, joined, and their figures by ranges of values, give the
// figures of one run over every symbol, whatever the split, the range or the entry.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadTasks } = require('../lib/engine');
const { rng, walkBars } = require('../lib/gen');
const { sharedRun, SHARED_NAMES, drain } = require('../lib/shared-run');

const T = loadTasks(['packSets', 'marketJob', 'marketPart', 'sharePack', 'splitShares', ...SHARED_NAMES]);

// Twelve symbols of 60 to 700 bars, some with gaps in time, one too short for any window.
function market() {
  const r = rng(5);
  const sets = [];
  for (let k = 0; k < 12; k++) {
    const n = k === 7 ? 4 : r.int(60, 700);
    sets.push({ symbol: 'S' + k, bars: walkBars(rng(300 + k), n, { base: 5 + r.next() * 40, startTs: Date.UTC(2018, 0, 1) + k * 9 * 86400000 }) });
  }
  return T.packSets(sets);
}

test('parts joined in symbol order give the figures of one run over every symbol', () => {
  const pack = market();
  const cats = new Set(['hammer', 'engulf', 'star', 'double', 'doji', 'gap']);
  const settings = [
    { opts: { cats, n: 5, fromTs: -Infinity, toTs: Infinity }, N: 5 },
    { opts: { cats: new Set(['doji', 'gap', 'double']), n: 10, fromTs: Date.UTC(2018, 5, 1), toTs: Date.UTC(2019, 8, 1), entry: 'open', cost: 0.001 }, N: 10 },
  ];
  for (const { opts, N } of settings) {
    const one = JSON.stringify(drain(T.marketJob(pack, opts, N, true)));
    for (const count of [2, 3, 5, 12]) {
      const shares = T.splitShares(pack.offsets, count);
      assert.equal(shares[0][0], 0);
      assert.equal(shares[shares.length - 1][1], pack.symbols.length);
      shares.forEach(([from, to], k) => assert.ok(to > from && (k === 0 || shares[k - 1][1] === from)));
      // the first share over the whole build, the others over packs of their own, as sent
      const made = shares.map(([from, to], k) => (k === 0
        ? drain(T.marketPart(pack, from, to, opts, N))
        : drain(T.marketPart(T.sharePack(pack, from, to), 0, to - from, opts, N))));
      assert.equal(JSON.stringify(sharedRun(T, made, N)), one, count + ' shares, N = ' + N);
    }
  }
});
