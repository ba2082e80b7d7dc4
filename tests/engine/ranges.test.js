'use strict';
// The radix sort and the short lists' insertion sort give the typed-array order; and the figures of a shared market-wide run read by
// ranges of values are those of the whole sorted lists, however the values are dealt among the
// runners and wherever the ranges meet.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadTasks } = require('../lib/engine');
const { rng } = require('../lib/gen');
const { rangedRun } = require('../lib/shared-run');

const T = loadTasks(['sideTable', 'finiteSorted', 'sortDoubles', 'sortedShort', 'middleOf', 'rankBase', 'sortedFigures',
  'tieTerm', 'exactValue', 'rangeKeep', 'rangeSample', 'rangeLimits', 'cutPart', 'rangePlan', 'rangePieces', 'rangeWork', 'rangeJoin', 'rangeReads', 'rangedFigures']);

const bits = (a) => Array.from(a, (x) => (Object.is(x, -0) ? '-0' : String(x)));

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
  // a short list's insertion sort, the same order
  for (const values of [[], [NaN], [0, -0, NaN, -Infinity, 0, -0, 2, Infinity, 1e-300, -2], lists[3].slice(0, 200), lists[0].slice(0, 255), lists[2].slice(0, 300)]) {
    assert.deepEqual(bits(T.sortedShort(values)), bits(Float64Array.from(values).sort()), values.length + ' values');
  }
});

// Each runner's lists as the part of a shared run holds them: the baseline, group x (every list
// in every runner) and group y (in the first runner only). Every list of a group takes the
// group's final changes but its own days; the rises and falls take values of their own.
function rangedParts(base, x, own, y, runners, r) {
  const deal = (values) => {
    const out = Array.from({ length: runners }, () => []);
    for (const v of values) out[r.int(0, runners - 1)].push(v);
    return out.map((a) => Float64Array.from(a));
  };
  const rise = (a) => a.map((v) => (Number.isFinite(v) ? Math.abs(v) * 2 : v));
  const [b, u, w, f, o] = [deal(base), deal(rise(base)), deal(base.map((v) => -Math.abs(v))), deal(x), deal(own)];
  const [fu, fw, fe, fl] = [deal(rise(x)), deal(x.map((v) => -Math.abs(v))), deal(x.slice(0, x.length >> 1)), deal(x.slice(x.length >> 1))];
  const group = (k) => ({ final: f[k], own: o[k], maxUp: fu[k], maxDown: fw[k], early: fe[k], late: fl[k] });
  const lone = Float64Array.from(y);
  return b.map((final, k) => ({
    base: { final, maxUp: u[k], maxDown: w[k] },
    byCat: [['x', group(k)], ...(k === 0 ? [['y', { final: lone, own: new Float64Array(0), maxUp: lone, maxDown: lone, early: lone, late: new Float64Array(0) }]] : [])],
    byDir: [],
  }));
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
    const parts = rangedParts(b, xs, o, [1, NaN, 2, 2], runners, r);
    const ranged = rangedRun(T, parts, limits);
    const sortedOf = (list) => {
      const all = [];
      for (const p of parts) for (const a of list(p)) for (const v of a) all.push(v);
      return Float64Array.from(all).sort();
    };
    const whole = sortedOf((p) => [p.base.final]);
    const reads = T.rangeReads(ranged, 'f');
    assert.ok(Object.is(reads.middle, T.middleOf(whole)), label + ': middle');
    assert.deepEqual(bits(reads.table), bits(T.sideTable(T.finiteSorted(whole))), label + ': side table');
    for (const [name, list] of [['u', 'maxUp'], ['w', 'maxDown']]) {
      assert.ok(Object.is(T.rangeReads(ranged, name).middle, T.middleOf(sortedOf((p) => [p.base[list]]))), label + ': baseline ' + list);
    }
    const rank = T.rankBase(T.finiteSorted(whole));
    for (const key of ['x', 'y']) {
      const lists = (name) => sortedOf((p) => p.byCat.filter(([k]) => k === key).map(([, g]) => g[name]));
      const { middle, test, medianCI, up, down, halves } = T.rangedFigures(ranged, 'c' + key);
      assert.deepEqual({ middle, test, medianCI }, T.sortedFigures(lists('final'), lists('own'), rank), label + ': group ' + key);
      const mid = (name) => T.middleOf(lists(name));
      assert.deepEqual([up, down, halves], [mid('maxUp'), mid('maxDown'), [{ count: lists('early').length, medianFinal: mid('early') }, { count: lists('late').length, medianFinal: mid('late') }]],
        label + ': medians of group ' + key);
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
