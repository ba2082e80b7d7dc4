'use strict';
// The statistics of a symbol: each direction of a category measured on its own, a bar of two
// directions counted once in the category.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadTasks } = require('../lib/engine');
const { rng, walkBars } = require('../lib/gen');

const T = loadTasks(['symbolStats']);
const E = T.ENGINE;

test('directions apart: each its own sample, a bar of both counted once in the category', () => {
  const bars = walkBars(rng(7), 400);
  const N = 5;
  const results = [];
  const add = (idx, cat, dir) => results.push({ idx, date: bars[idx].d, close: bars[idx].c, cat, dir, stats: E.forwardStats(bars, idx, N) });
  // bottoms and tops; bar 22 is both, as a bottom and a top can end on one bar
  for (let k = 0; k < 30; k++) add(10 + 12 * k, 'double', k % 3 ? 1 : -1);
  add(22, 'double', -1);
  for (let k = 0; k < 12; k++) add(15 + 25 * k, 'doji', 0);
  results.sort((a, b) => a.idx - b.idx || (a.cat < b.cat ? -1 : a.cat > b.cat ? 1 : b.dir - a.dir));

  const agg = E.aggregate(results, N);
  const dbl = agg.find((a) => a.cat === 'double');
  const bars2 = new Set(results.filter((r) => r.cat === 'double').map((r) => r.idx));
  assert.equal(dbl.count, bars2.size);
  const ups = results.filter((r) => r.cat === 'double' && r.dir > 0);
  const downs = results.filter((r) => r.cat === 'double' && r.dir < 0);
  assert.deepEqual([dbl.posCount, dbl.negCount], [ups.length, downs.length]);
  assert.ok(ups.length + downs.length > dbl.count);

  const { groups } = T.symbolStats(bars, results, agg, N, -Infinity, Infinity);
  const g = groups.find((x) => x.cat === 'double');
  assert.deepEqual(g.dirs.map((d) => [d.dir, d.count]), [[1, ups.length], [-1, downs.length]]);
  for (const [d, list] of [[g.dirs[0], ups], [g.dirs[1], downs]]) {
    assert.equal(d.medianFinal, E.median(list.map((r) => r.stats.final)));
    assert.equal(d.upRatio, list.reduce((s, r) => s + r.stats.upCount, 0) / (list.length * N));
    assert.ok(d.test && d.test.p > 0 && d.test.p <= 1);
  }
  // a category without directions has none
  assert.deepEqual(groups.find((x) => x.cat === 'doji').dirs, []);
});

const R = JSON.parse(require('fs').readFileSync(require('path').join(__dirname, '..', 'fixtures', 'stats-r.json'), 'utf8'));
const S = loadTasks(['normalTail', 'rankSum', 'rankBase', 'qValues', 'shiftTest', 'shiftPlan', 'sides', 'spanMeans']);
const sortedF = (a) => Float64Array.from(a).sort();
const rel = (a, b) => (a === b ? 0 : Math.abs(a - b) / Math.abs(b));

test('arithmetic as R computes it: normal tail, rank-sum test without own days, BH q-values', () => {
  R.z.forEach((z, k) => assert.ok(rel(S.normalTail(z), R.tail[k]) < 1e-14, `tail at ${z}: ${S.normalTail(z)} vs ${R.tail[k]}`));
  for (const c of R.ranksum) {
    // x tested against a baseline that holds x's own days, which the test leaves out
    const r = S.rankSum(sortedF(c.x), S.rankBase(sortedF([...c.y, ...c.x])), sortedF(c.x));
    assert.equal(r.u, c.u);
    assert.ok(rel(r.p, c.p) < 1e-12, `p ${r.p} vs ${c.p}`);
    // with them left in, the two samples overlap and the figures differ
    assert.notEqual(S.rankSum(sortedF(c.x), S.rankBase(sortedF([...c.y, ...c.x]))).u, c.u);
  }
  const q = S.qValues(R.bh.p);
  q.forEach((v, k) => assert.ok(rel(v, R.bh.q[k]) < 1e-14, `q ${k}`));
  assert.deepEqual(S.qValues([null, 0.01, NaN, 0.04]), [null, 0.02, null, 0.04]);
});

test('shift test: the same input gives the same p; a planted effect is found, noise is not', () => {
  const r = rng(3);
  const L = 800;
  const final = Float64Array.from({ length: L }, () => r.normal());
  const spans = { start: Int32Array.of(0), len: Int32Array.of(L) };
  const sorted = sortedF(final);
  const side = S.sides(final, sorted);
  const means = S.spanMeans(side, spans);
  const plan = S.shiftPlan(spans, 999);
  // runs of 5 days every 40 days
  const days = [];
  for (let s = 7; s + 5 < L; s += 40) for (let k = 0; k < 5; k++) days.push(s + k);
  const test = (d) => S.shiftTest(side, spans, new Int32Array(d.length), Int32Array.from(d), plan, means);
  const noise = test(days);
  assert.deepEqual(test(days), noise);
  assert.deepEqual(S.shiftTest(side, spans, new Int32Array(days.length), Int32Array.from(days), S.shiftPlan(spans, 999), means), noise);
  assert.ok(noise.p > 0.05 && noise.p <= 1);
  // the same days on the largest changes
  const top = [...final.keys()].sort((a, b) => final[b] - final[a]).slice(0, days.length);
  const found = test(top);
  assert.ok(found.rank > 0.9);
  assert.equal(found.p, 1 / 1000);
  assert.equal(test(days.slice(0, 9)), null);
});

// A side is a day's place among the table's quantiles, ties at the middle of their run: a search
// of the whole table, as the side is defined, against the one narrowed by the table's buckets.
test('a day\'s side read through the table\'s buckets is the one a search of the whole table gives', () => {
  const Q = loadTasks(['sidesBy', 'sideTable', 'RANK_STEPS']);
  const steps = (table) => table.length - 1;
  const place = (x, table) => {
    const n = steps(table);
    let lo = 0;
    while (lo <= n && table[lo] < x) lo++;
    let hi = lo;
    while (hi <= n && table[hi] === x) hi++;
    if (hi > lo) return (lo + hi - 1) / 2;
    if (lo === 0) return 0;
    if (lo > n) return n;
    return lo - 1 + (x - table[lo - 1]) / (table[lo] - table[lo - 1]);
  };
  const r = rng(4);
  const kinds = [
    () => Math.round(r.next() * 300) / 100 - 1.5, // a price grid, many ties
    () => (r.next() < 0.5 ? 0 : r.next() * 1e-300), // a span near the least double
    () => Math.exp(r.next() * 50 - 25) * (r.next() < 0.5 ? -1 : 1), // fifty orders of magnitude
    () => (r.next() < 0.9 ? 1 : 2), // a table of two values
    () => 5, // of one
  ];
  for (const kind of kinds) {
    for (const n of [2, 50, 5000]) {
      const values = Float64Array.from({ length: n }, kind);
      const table = Q.sideTable(Float64Array.from(values).sort());
      const probe = Float64Array.from([...values, -1e308, 1e308, 0, -0, table[0], table[steps(table)], NaN, Infinity]);
      const got = Q.sidesBy(probe, table);
      probe.forEach((x, k) => {
        const want = Number.isFinite(x) ? Math.round((Math.min(place(x, table), steps(table)) / steps(table)) * Q.RANK_STEPS) : Q.RANK_STEPS >> 1;
        assert.equal(got[k], want, n + ' values, ' + x);
      });
    }
  }
});

test('entry and cost: the next open or the signal close, a cost off every final change, hits and baseline alike', () => {
  const bars = walkBars(rng(9), 300);
  const N = 5;
  const median = (a) => E.median(a);
  const cases = [
    // options, entry of a hit known on bar i
    [{}, (i) => bars[i].c],
    [{ entry: 'close', cost: 0 }, (i) => bars[i].c],
    [{ entry: 'open' }, (i) => bars[i + 1].o],
    [{ entry: 'open', cost: 0.00102 }, (i) => bars[i + 1].o],
    [{ cost: 0.01 }, (i) => bars[i].c],
    [{ cost: -1 }, (i) => bars[i].c], // no negative cost
  ];
  for (const [how, entryAt] of cases) {
    const cost = how.cost > 0 ? how.cost : 0;
    const res = E.detect(bars, Object.assign({ n: N }, how));
    assert.ok(res.length > 10);
    for (const r of res) {
      if (r.confirmIdx + 1 >= bars.length) continue;
      const e = entryAt(r.confirmIdx);
      assert.equal(r.entry, e);
      const last = Math.min(bars.length - 1, r.confirmIdx + N);
      assert.equal(r.stats.final, (bars[last].c - e) / e - cost);
      assert.equal(r.stats.upCount, bars.slice(r.confirmIdx + 1, last + 1).filter((b) => b.c > e).length);
    }
    // the baseline: every day of the range with a full window, figured the same way
    const days = [];
    for (let i = 0; i + N < bars.length; i++) days.push(E.forwardStats(bars, i, N, how));
    const { base } = T.symbolStats(bars, res, E.aggregate(res, N), N, -Infinity, Infinity, how);
    assert.equal(base.count, days.length);
    assert.equal(base.medianFinal, median(days.map((s) => s.final)));
    assert.equal(base.upRatio, days.reduce((a, s) => a + s.upCount, 0) / (days.length * N));
    assert.equal(base.medianUp, median(days.map((s) => s.maxUp)));
  }
  // with the next open, a hit on the second-last bar has one bar; on the last bar none
  assert.equal(E.forwardStats(bars, bars.length - 2, N, { entry: 'open' }).n, 1);
  assert.equal(E.forwardStats(bars, bars.length - 1, N, { entry: 'open' }), null);
});

test('intervals as R computes them: the median between order statistics, Wilson for a share', () => {
  const I = loadTasks(['medianRank', 'medianInterval', 'wilson']);
  R.medianRank.n.forEach((n, k) => assert.equal(I.medianRank(n), R.medianRank.k[k], 'n ' + n));
  for (const c of R.wilson) {
    const [lo, hi] = I.wilson(c.x, c.n);
    assert.ok(Math.abs(lo - c.lo) < 1e-14 && Math.abs(hi - c.hi) < 1e-14, `${c.x}/${c.n}: ${lo} ${hi} vs ${c.lo} ${c.hi}`);
  }
  assert.equal(I.wilson(0, 0), null);
  const xs = Float64Array.from({ length: 20 }, (_, k) => k / 10);
  assert.deepEqual(I.medianInterval(xs), [xs[5], xs[14]]);
  assert.equal(I.medianInterval(xs.subarray(0, 5)), null);
});

test('a tile\'s intervals and the two halves of its range, against a direct computation', () => {
  const bars = walkBars(rng(21), 700);
  const N = 5;
  const from = 100;
  const to = 600;
  const res = E.detect(bars, { n: N, fromTs: bars[from].t, toTs: bars[to].t });
  const agg = E.aggregate(res, N);
  const { groups } = T.symbolStats(bars, res, agg, N, bars[from].t, bars[to].t);
  const len = to - from + 1; // every day of the range has a full window here
  let checked = 0;
  for (const g of groups) {
    const mine = res.filter((r) => r.cat === g.cat && r.stats && r.stats.full).filter((r, k, a) => k === 0 || a[k - 1].idx !== r.idx);
    const finals = mine.map((r) => r.stats.final).sort((a, b) => a - b);
    if (finals.length < 10) continue;
    checked++;
    const n = finals.length;
    let k = 0;
    for (let j = 1, cdf = 0; j <= n; j++) {
      cdf += binom(n, j - 1);
      if (cdf > 0.025) break;
      k = j;
    }
    assert.deepEqual(g.medianCI, k ? [finals[k - 1], finals[n - k]] : null, g.cat);
    assert.ok(g.upCI[0] < g.upRatio && g.upRatio < g.upCI[1]);
    const inRange = mine.filter((r) => r.confirmIdx <= to);
    const early = inRange.filter((r) => (r.confirmIdx - from) * 2 < len).map((r) => r.stats.final);
    const late = inRange.filter((r) => (r.confirmIdx - from) * 2 >= len).map((r) => r.stats.final);
    assert.deepEqual(g.halves.map((h) => h.count), [early.length, late.length], g.cat);
    assert.deepEqual(g.halves.map((h) => h.medianFinal), [E.median(early), E.median(late)], g.cat);
  }
  assert.ok(checked >= 3);
});

// P(B = j) for B ~ Bin(n, 1/2), by logarithms.
function binom(n, j) {
  let log = -n * Math.LN2;
  for (let i = 0; i < j; i++) log += Math.log((n - i) / (i + 1));
  return Math.exp(log);
}
