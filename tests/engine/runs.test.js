'use strict';
// Sorted runs of a shared market-wide run: merged, they are the sort of their union; their
// median is medianSelect's of the whole list; and the figures read by ranges of values are those
// of the whole sorted lists, whatever the runs and wherever the ranges meet.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadTasks } = require('../lib/engine');
const { rng } = require('../lib/gen');
const { drain } = require('../lib/shared-run');

const T = loadTasks(['mergeRuns', 'medianOfRuns', 'medianSelect', 'sideTable', 'finiteSorted', 'sortDoubles', 'middleOf', 'rankBase', 'sortedFigures',
  'tieTerm', 'exactValue', 'rangeKeep', 'rangeLimits', 'cutPart', 'rangePlan', 'rangePieces', 'rangeWork', 'rangeJoin', 'rangeReads', 'rangedFigures']);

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

// Each runner's sorted lists as the part of a shared run holds them: the baseline, group x (final
// changes and own days in every runner) and group y (in the first runner only).
function rangedParts(base, x, own, y, runners, r) {
  const deal = (values) => {
    const out = Array.from({ length: runners }, () => []);
    for (const v of values) out[r.int(0, runners - 1)].push(v);
    return out.map((a) => Float64Array.from(a).sort());
  };
  const [b, f, o] = [deal(base), deal(x), deal(own)];
  return b.map((final, w) => ({
    base: { final },
    byCat: [['x', { final: f[w], own: o[w] }], ...(w === 0 ? [['y', { final: Float64Array.from(y).sort(), own: new Float64Array(0) }]] : [])],
    byDir: [],
  }));
}

// The ranged figures of those parts, the ranges meeting at `limits` (by default, where the
// runners' samples put them).
function rangedOf(parts, limits) {
  const keeps = parts.map((p) => T.rangeKeep(p));
  const cuts = keeps.map((k) => structuredClone(T.cutPart(k.lists, limits || T.rangeLimits(keeps.map((x) => x.sample), parts.length))));
  const plan = T.rangePlan(cuts);
  return T.rangeJoin(plan, plan.wants.map((wants, r) => structuredClone(drain(T.rangeWork(T.rangePieces(cuts, r), wants)))));
}

test('figures read by ranges of values are those of the whole sorted lists, ties, zeros, infinities and NaN included', () => {
  const r = rng(21);
  const specials = [0, -0, NaN, Infinity, -Infinity];
  const value = () => (r.next() < 0.1 ? specials[r.int(0, 4)] : Math.round(r.next() * 300) / 100 - 1.5);
  const base = Array.from({ length: 20000 }, value);
  const own = base.filter(() => r.next() < 0.1);
  const x = own.concat(Array.from({ length: 300 }, value));
  // a tie term past 2^53 (a run of 300,001 equal values, t³ > 10^16), and runs after it whose
  // terms a sum of doubles would round
  const heavy = [...Array(300001).fill(-0.5), ...Array.from({ length: 80080 }, (v, k) => 0.125 * (k % 40)), ...Array.from({ length: 5000 }, value)];
  const heavyOwn = heavy.filter((v, k) => k % 7 === 0);
  const cases = [
    [base, x, own, 1], [base, x, own, 2], [base, x, own, 3], [base, x, own, 8],
    [base, x, own, 4, [0, 0, 0.5]], // ranges meeting at zero (-0 and 0 stay together), one empty
    [base, x, own, 3, [-Infinity, Infinity]], // limits no finite value reaches
    [base.slice(0, 40), x.slice(0, 3), own.slice(0, 2), 5], // too few values for a test or an interval
    [heavy, heavyOwn, heavyOwn, 3], [heavy, heavyOwn, heavyOwn, 6, [-0.5, 0, 0, 0.125, 1]],
  ];
  for (const [b, xs, o, runners, limits] of cases) {
    const label = b.length + ' values, ' + runners + ' runners' + (limits ? ' at ' + limits : '');
    const ranged = rangedOf(rangedParts(b, xs, o, [1, NaN, 2, 2], runners, r), limits);
    const whole = Float64Array.from(b).sort();
    const reads = T.rangeReads(ranged, 'b');
    assert.ok(Object.is(reads.middle, T.middleOf(whole)), label + ': middle');
    assert.deepEqual(bits(reads.table), bits(T.sideTable(T.finiteSorted(whole))), label + ': side table');
    const rank = T.rankBase(T.finiteSorted(whole));
    const sortedOf = (a) => Float64Array.from(a).sort();
    for (const [key, list, ownList] of [['cx', xs, o], ['cy', [1, NaN, 2, 2], []]]) {
      const one = T.sortedFigures(sortedOf(list), sortedOf(ownList), rank);
      assert.deepEqual(T.rangedFigures(ranged, key), one, label + ': group ' + key);
    }
  }
  // the tie term is exact, where a sum of doubles is not
  const fin = T.finiteSorted(Float64Array.from(heavy).sort());
  let exact = 0n;
  let plain = 0;
  for (let k = 0; k < fin.length; ) {
    let j = k;
    while (j < fin.length && fin[j] === fin[k]) j++;
    exact += BigInt(j - k) ** 3n - BigInt(j - k);
    plain += (j - k) ** 3 - (j - k);
    k = j;
  }
  assert.equal(T.exactValue(T.tieTerm(fin)), Number(exact));
  assert.notEqual(plain, Number(exact));
});
