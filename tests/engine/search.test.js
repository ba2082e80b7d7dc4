'use strict';
// The search run: options, ordering, forward statistics, aggregation, ex-rights gaps, pct.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadEngine } = require('../lib/engine');

const E = loadEngine();
const DAY = 86400000;

function series(rows, start = Date.UTC(2024, 0, 1)) {
  return rows.map(([o, h, l, c], k) => {
    const t = start + k * DAY;
    return { d: new Date(t).toISOString().slice(0, 10), t, o, h, l, c, v: 100 + k };
  });
}

// A mixed series with hits of several kinds: a gap-up hammer, engulfings and gaps.
function mixed() {
  const rows = [];
  for (let k = 0; k < 40; k++) {
    const c = 20 + 3 * Math.sin(k / 4) + (k % 7 === 3 ? 1.2 : 0);
    rows.push(k % 5 === 0 ? [c - 0.4, c + 0.05, c - 1.3, c - 0.37] : [c, c + 0.3, c - 0.3, c + (k % 2 ? 0.2 : -0.2)]);
  }
  return series(rows);
}

test('forwardStats: the documented window', () => {
  const bars = series([[10, 10, 10, 10], [10.5, 10.6, 10.4, 10.5], [9.8, 9.9, 9.5, 9.8], [10.2, 10.3, 10.1, 10.2], [10, 10.1, 9.9, 10], [11, 11.2, 10.9, 11], [12, 12, 12, 12]]);
  const s = E.forwardStats(bars, 0, 5);
  assert.deepEqual(Object.keys(s), ['n', 'full', 'upCount', 'upRatio', 'final', 'medianRet', 'maxUp', 'maxDown']);
  assert.deepEqual([s.n, s.full, s.upCount, s.upRatio], [5, true, 3, 0.6]);
  assert.ok(Math.abs(s.final - 0.1) < 1e-12 && Math.abs(s.medianRet - 0.02) < 1e-12);
  assert.ok(Math.abs(s.maxUp - 0.12) < 1e-12 && Math.abs(s.maxDown + 0.05) < 1e-12);
  // near the end the window shrinks; on the last bar there is none
  const tail = E.forwardStats(bars, 4, 5);
  assert.deepEqual([tail.n, tail.full, tail.final], [2, false, (12 - 10) / 10]);
  assert.equal(E.forwardStats(bars, 6, 5), null);
  // maxUp is not floored at zero, nor maxDown capped
  const falling = E.forwardStats(series([[10, 10, 10, 10], [9, 9.5, 8.5, 9], [8, 8.5, 7.5, 8]]), 0, 2);
  assert.ok(falling.maxUp < 0 && falling.maxDown < falling.maxUp);
});

test('detect: options and their defaults', () => {
  const bars = mixed();
  const all = E.detect(bars);
  assert.ok(all.length > 5);
  assert.deepEqual(E.detect(bars, {}), all);
  assert.deepEqual(E.detect(bars, { n: 0 }), all);
  assert.deepEqual(E.detect(bars, { n: 5, cats: new Set(Object.keys(E.CATS)) }), all);
  assert.deepEqual(E.detect(bars, { cats: [] }), []);
  assert.deepEqual(E.detect(bars, { cats: new Set() }), []);
  const onlyGap = E.detect(bars, { cats: ['gap'] });
  assert.deepEqual(onlyGap, all.filter((r) => r.cat === 'gap'));
  // a params record holding one field leaves the others at their defaults
  assert.deepEqual(E.detect(bars, { params: { gapMin: 0.0025 } }), all);
  assert.deepEqual(E.detect(bars, { params: { ...E.DEFAULTS } }), all);
  const looser = E.detect(bars, { params: { gapMin: 0 } }).filter((r) => r.cat !== 'gap');
  assert.deepEqual(looser, all.filter((r) => r.cat !== 'gap'));
  // N reaches the statistics
  assert.ok(E.detect(bars, { n: 3 }).every((r) => !r.stats || r.stats.n <= 3));
  // the record's fields in order
  assert.deepEqual(Object.keys(all[0]), ['idx', 'date', 'cat', 'catName', 'label', 'dir', 'note', 'zone', 'trend', 'position', 'close', 'open', 'high', 'low', 'volume', 'stats', 'confirmIdx', 'confirmDate', 'entry']);
  const r = all[all.length - 1];
  const b = bars[r.idx];
  assert.deepEqual([r.date, r.close, r.open, r.high, r.low, r.volume], [b.d, b.c, b.o, b.h, b.l, b.v]);
  assert.equal(r.position, r.zone + ' · ' + r.trend);
});

test('detect: sorted by bar then category, and a range only removes results', () => {
  const bars = mixed();
  const all = E.detect(bars);
  for (let k = 1; k < all.length; k++) {
    const a = all[k - 1];
    const b = all[k];
    assert.ok(a.idx < b.idx || (a.idx === b.idx && a.cat <= b.cat), `${a.idx}/${a.cat} before ${b.idx}/${b.cat}`);
  }
  const from = bars[10].t;
  const to = bars[25].t;
  const part = E.detect(bars, { fromTs: from, toTs: to });
  assert.deepEqual(part, all.filter((r) => r.idx >= 10 && r.idx <= 25));
  // statistics reach beyond the range's end
  const lastIn = part[part.length - 1];
  assert.ok(lastIn.stats.full);
  // 0 is a bound, not "absent": a series before 1970 lies wholly below it
  const old = series(mixed().map((x) => [x.o, x.h, x.l, x.c]), Date.UTC(1969, 0, 1));
  assert.deepEqual(E.detect(old, { fromTs: 0 }), []);
  assert.equal(E.detect(old, { toTs: 0 }).length, all.length);
});

test('detect: a double bottom is kept by its second trough only', () => {
  const closes = [];
  for (let k = 0; k < 10; k++) closes.push(100 + (10 - k) * 0.5);
  closes.push(100);
  for (let k = 1; k < 10; k++) closes.push(k <= 5 ? 100 + 2 * k : 100 + 2 * (10 - k));
  closes.push(100.5);
  for (let k = 1; k <= 5; k++) closes.push(100.5 + 2 * k);
  const bars = series(closes.map((c) => [c, c + 1, c, c]));
  const found = (fromI, toI) => E.detect(bars, { cats: ['double'], fromTs: bars[fromI].t, toTs: bars[toI].t }).map((r) => r.idx);
  assert.deepEqual(found(15, 25), [20]); // first trough before the range
  assert.deepEqual(found(0, 19), []); // second trough after it
  assert.deepEqual(found(20, 20), [20]); // both bounds belong to the range
});

test('inputs stay untouched', () => {
  const bars = mixed();
  const before = JSON.stringify(bars);
  const opts = { cats: ['gap', 'hammer'], params: { gapMin: 0.001 }, n: 4 };
  const results = E.detect(bars, opts);
  E.aggregate(results, 4);
  E.exRightsGaps(bars);
  E.contextOf(bars, 20);
  assert.equal(JSON.stringify(bars), before);
  assert.deepEqual(opts, { cats: ['gap', 'hammer'], params: { gapMin: 0.001 }, n: 4 });
  assert.equal(E.DEFAULTS.gapMin, 0.0025);
  assert.ok(Object.isFrozen(E.DEFAULTS) && Object.isFrozen(E.CATS));
});

test('aggregate: full windows only, grouped, largest group first', () => {
  const rec = (cat, dir, final, full = true) => ({
    cat, dir, stats: { n: full ? 5 : 2, full, upCount: 2, upRatio: 0.4, final, medianRet: 0, maxUp: final + 0.01, maxDown: final - 0.05 },
  });
  const results = [rec('engulf', 1, 0.1), rec('hammer', 1, 0.02), rec('gap', -1, 0.5, false), rec('hammer', -1, 0.04), { cat: 'doji', dir: 0, stats: null }];
  const agg = E.aggregate(results, 5);
  assert.deepEqual(agg.map((a) => [a.cat, a.name, a.count]), [['hammer', '锤子线 / 上吊线', 2], ['engulf', '吞没形态', 1]]);
  const h = agg[0];
  assert.deepEqual(Object.keys(h), ['cat', 'name', 'count', 'n', 'medianFinal', 'upRatio', 'medianUp', 'medianDown', 'posCount', 'negCount']);
  assert.ok(Math.abs(h.medianFinal - 0.03) < 1e-12);
  assert.deepEqual([h.n, h.upRatio, h.posCount, h.negCount], [5, 0.4, 1, 1]);
  assert.deepEqual(E.aggregate([rec('gap', 1, 0.1, false)], 5), []);
  // equal counts keep first-appearance order
  assert.deepEqual(E.aggregate([rec('star', 1, 0), rec('doji', 0, 0)], 5).map((a) => a.cat), ['star', 'doji']);
});

test('exRightsGaps: strict threshold over a positive previous close', () => {
  const bars = series([[10, 10, 10, 10], [11.5, 11.5, 11.5, 11.5], [13.3, 13.3, 13.3, 13.3], [0, 0, 0, 0], [5, 5, 5, 5], [-1, -1, -1, -1], [2, 2, 2, 2], [1.6, 1.6, 1.6, 1.6]]);
  // 10 -> 11.5 is exactly 15 %: not reported; 11.5 -> 13.3 is; a close of 0 or below is no base
  assert.deepEqual(E.exRightsGaps(bars).map((g) => [g.idx, g.d]), [[2, bars[2].d], [3, bars[3].d], [5, bars[5].d], [7, bars[7].d]]);
  assert.ok(Math.abs(E.exRightsGaps(bars)[0].pct - 1.8 / 11.5) < 1e-12);
  assert.equal(E.exRightsGaps(series([[10, 10, 10, 10], [11.51, 11.51, 11.51, 11.51]])).length, 1);
  assert.deepEqual(E.exRightsGaps(bars, 0.5).map((g) => g.idx), [3, 5]);
  assert.deepEqual(E.exRightsGaps(bars, 0).length, 5);
});

test('pct and fixed-decimal rounding', () => {
  const cases = [
    [0.01234, undefined, '+1.23%'],
    [-0.05, 1, '-5.0%'],
    [0, undefined, '0.00%'],
    [-0, undefined, '0.00%'],
    [-0.00001, undefined, '-0.00%'],
    [0.00125, undefined, '+0.13%'], // 0.125 % rounds half away from zero
    [-0.00125, undefined, '-0.13%'],
    [0.01005, undefined, '+1.00%'], // 1.005 lies below the half as a double
    [0.5, 0, '+50%'],
    [NaN, undefined, '—'],
    [Infinity, undefined, '—'],
    [-Infinity, 2, '—'],
    [1e20, 2, '+10000000000000000000000.00%'],
    // finite, but a hundredfold is not (a close near the smallest double before a normal one)
    [1e307, undefined, '—'],
    [-1e307, 1, '—'],
    [1e306, 0, '+' + BigInt(1e308) + '%'],
  ];
  for (const [x, d, want] of cases) assert.equal(E.pct(x, d), want, `${x}/${d}`);
});
