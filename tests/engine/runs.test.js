'use strict';
// Sorted runs of a shared market-wide run: merged, they are the sort of their union; their
// median is medianSelect's of the whole list; and parts whose runners sorted their baselines
// join into the figures of one runner, whatever the split.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadTasks } = require('../lib/engine');
const { rng, walkBars } = require('../lib/gen');

const T = loadTasks(['mergeRuns', 'medianOfRuns', 'medianSelect', 'sideTable', 'sideTableOfRuns', 'finiteSorted', 'sortDoubles', 'packSets', 'marketJob', 'marketPart', 'sharePack', 'splitShares',
  'chanceKeep', 'chanceSums', 'partSorted', 'partForMessage', 'joinBase', 'joinedStats']);

const drain = (gen) => {
  for (;;) {
    const r = gen.next();
    if (r.done) return r.value;
  }
};

// Values with ties, both zeros, infinities and NaN, cut into runs at `cuts` and each run sorted.
function runsOf(values, cuts) {
  const runs = [];
  let at = 0;
  for (const c of [...cuts, values.length]) {
    runs.push(Float64Array.from(values.slice(at, c)).sort());
    at = c;
  }
  return runs;
}
const bits = (a) => Array.from(a, (x) => (Object.is(x, -0) ? '-0' : String(x)));

test('merged runs are the sort of their union; their median is that of the whole list', () => {
  const r = rng(11);
  const small = [3, -0, 0, NaN, -Infinity, 2, 2, 0, -0, Infinity, NaN, -1.5, 2, 7];
  const big = Array.from({ length: 9001 }, (x, k) => (k % 97 === 0 ? NaN : k % 13 === 0 ? 0 : Math.round(r.next() * 400) / 100 - 2));
  const cases = [
    [small, []], [small, [0]], [small, [3, 3, 9]], [small, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13]],
    [big, [4500]], [big, [1, 2000, 2000, 6000, 8999]], [big.slice(0, 9000), [3000, 6000]], [big.slice(0, 4000), [100, 3900]],
  ];
  for (const [values, cuts] of cases) {
    const runs = runsOf(values, cuts);
    const whole = Float64Array.from(values).sort();
    assert.deepEqual(bits(T.mergeRuns(runs)), bits(whole), values.length + ' cut at ' + cuts);
    const one = drain(T.medianSelect(Float64Array.from(values)));
    assert.ok(Object.is(T.medianOfRuns(runs), one), 'median ' + values.length + ' cut at ' + cuts + ': ' + T.medianOfRuns(runs) + ' vs ' + one);
    // the shift test's table of quantiles of the finite values, read off the runs
    assert.deepEqual(bits(T.sideTableOfRuns(runs)), bits(T.sideTable(T.finiteSorted(whole))), 'side table ' + values.length + ' cut at ' + cuts);
  }
  for (const values of [[], [NaN, Infinity, -Infinity], [Infinity, 5, -Infinity, 5]]) {
    assert.deepEqual(bits(T.sideTableOfRuns(runsOf(values, [1]))), bits(T.sideTable(T.finiteSorted(Float64Array.from(values).sort()))), 'side table of ' + values);
  }
  assert.equal(T.mergeRuns([]).length, 0);
});

test('a sort with a scratch list gives the typed-array order in the list itself', () => {
  const r = rng(3);
  const lists = [
    Array.from({ length: 5000 }, () => r.next() * 2 - 1),
    Array.from({ length: 5000 }, (x, k) => (k % 11) - 5), // low words all zero: two passes skipped
    Array.from({ length: 5000 }, (x, k) => 2 ** ((k % 60) - 30)), // only the exponent differs: three skipped
    Array.from({ length: 6000 }, (x, k) => [0, -0, NaN, Infinity, -Infinity, 1e-300][k % 6]),
  ];
  const scratch = new Uint32Array(2 * 6000);
  for (const values of lists) {
    const a = Float64Array.from(values);
    assert.equal(T.sortDoubles(a, scratch), a);
    assert.deepEqual(bits(a), bits(Float64Array.from(values).sort()));
  }
});

test('parts with their baselines sorted by their runners join into the figures of one run', () => {
  const r = rng(8);
  const sets = [];
  for (let k = 0; k < 14; k++) {
    sets.push({ symbol: 'S' + k, bars: walkBars(rng(40 + k), r.int(200, 900), { base: 4 + r.next() * 30, startTs: Date.UTC(2017, 0, 1) + k * 5 * 86400000 }) });
  }
  const pack = T.packSets(sets);
  const opts = { cats: new Set(['hammer', 'engulf', 'star', 'double', 'doji', 'gap']), n: 5, fromTs: -Infinity, toTs: Infinity };
  const one = JSON.stringify(drain(T.marketJob(pack, opts, 5, true)));
  for (const count of [2, 3, 7]) {
    const made = T.splitShares(pack.offsets, count).map(([from, to]) => drain(T.marketPart(T.sharePack(pack, from, to), 0, to - from, opts, 5)));
    const kept = made.map((part) => T.chanceKeep(part));
    const parts = made.map((part) => T.partForMessage(T.partSorted(part)).part);
    const { joined, based } = drain(T.joinBase(parts, true));
    const sums = kept.map((k, w) => T.chanceSums(k, based.table, based.offsets[w], based.shifts));
    assert.equal(JSON.stringify(drain(T.joinedStats(joined, sums, based.shifts, 5, true))), one, count + ' shares');
  }
});
