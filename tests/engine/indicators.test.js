'use strict';
// The chart's indicators against the peer library technicalindicators (MACD, RSI, BOLL) and a
// worked example (KDJ, and the EMA seed), with blanks where a value lacks its history.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const TI = require('technicalindicators');
const { loadTasks } = require('../lib/engine');
const { rng, walkBars } = require('../lib/gen');

const T = loadTasks(['emaOf', 'macdOf', 'kdjOf', 'rsiOf', 'bollOf']);

// A random walk after a flat stretch of 40 bars at its first close. The peer seeds an EMA (and
// Wilder's averages) with the mean of the first N values, we with the first value: over a flat
// start the two seeds are the same number, and every later value must agree exactly (to
// rounding). The walk has flat days and jumps, so gains, losses and zero changes all occur.
const FLAT = 40;
function flatThenWalk(seed, n) {
  const walk = walkBars(rng(seed), n, { flatP: 0.05, jumpP: 0.01 });
  const c0 = walk[0].o;
  const flat = [];
  for (let k = 0; k < FLAT; k++) flat.push({ d: '', t: 0, o: c0, h: c0, l: c0, c: c0, v: 1 });
  return flat.concat(walk);
}

function close(a, b, what) {
  assert.ok(Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(b)), `${what}: ${a} vs ${b}`);
}

const SERIES = [flatThenWalk(3, 900), flatThenWalk(11, 300)];

test('MACD(12,26,9): DIF, DEA and 2 × (DIF − DEA) equal the peer\'s EMA MACD, blank before 26 and 34 bars', () => {
  for (const bars of SERIES) {
    const ours = T.macdOf(bars);
    const peer = TI.MACD.calculate({ values: bars.map((b) => b.c), fastPeriod: 12, slowPeriod: 26, signalPeriod: 9, SimpleMAOscillator: false, SimpleMASignal: false });
    // The peer's first row is the 26th bar; its signal starts 8 rows later.
    assert.equal(peer.length, bars.length - 25);
    peer.forEach((p, k) => {
      const i = k + 25;
      close(ours.dif[i], p.MACD, 'DIF ' + i);
      if (p.signal === undefined) {
        assert.ok(Number.isNaN(ours.dea[i]) && Number.isNaN(ours.bar[i]), 'DEA blank at ' + i);
        return;
      }
      close(ours.dea[i], p.signal, 'DEA ' + i);
      close(ours.bar[i], 2 * p.histogram, 'bar ' + i);
    });
    assert.ok(Number.isNaN(ours.dif[24]) && Number.isFinite(ours.dif[25]));
    assert.ok(Number.isNaN(ours.dea[32]) && Number.isFinite(ours.dea[33]));
  }
});

test('RSI(6, 12, 24) by Wilder\'s smoothing equals 100·G/(G+L) of the peer\'s average gain and loss', () => {
  // The peer's RSI rounds to two decimals, its averages do not: they are compared instead.
  for (const bars of SERIES) {
    const closes = bars.map((b) => b.c);
    for (const n of [6, 12, 24]) {
      const ours = T.rsiOf(bars, n);
      const gain = TI.AverageGain.calculate({ values: closes, period: n });
      const loss = TI.AverageLoss.calculate({ values: closes, period: n });
      // The peer's first average is at bar n (after n changes), as our first value.
      assert.equal(gain.length, bars.length - n);
      let compared = 0;
      gain.forEach((g, k) => {
        const i = k + n;
        const all = g + loss[k];
        if (all === 0) {
          assert.ok(Number.isNaN(ours[i]), 'no change in sight: blank at ' + i);
          return;
        }
        close(ours[i], (100 * g) / all, `RSI${n} ${i}`);
        compared++;
      });
      assert.ok(compared > bars.length - FLAT - n - 1);
      for (let i = 0; i < n; i++) assert.ok(Number.isNaN(ours[i]));
    }
  }
});

test('BOLL(20, 2): MA20 ± 2 population deviations, as the peer computes them; blank before 20 bars', () => {
  for (const bars of SERIES) {
    const ours = T.bollOf(bars);
    const peer = TI.BollingerBands.calculate({ values: bars.map((b) => b.c), period: 20, stdDev: 2 });
    assert.equal(peer.length, bars.length - 19);
    peer.forEach((p, k) => {
      const i = k + 19;
      close(ours.mid[i], p.middle, 'mid ' + i);
      close(ours.upper[i], p.upper, 'upper ' + i);
      close(ours.lower[i], p.lower, 'lower ' + i);
    });
    assert.ok(Number.isNaN(ours.mid[18]) && Number.isNaN(ours.upper[18]));
  }
  // Population, not sample: closes 1 … 20 have variance (20² − 1) / 12.
  const ramp = Array.from({ length: 20 }, (_, k) => ({ c: k + 1 }));
  const b = T.bollOf(ramp);
  close(b.upper[19] - b.mid[19], 2 * Math.sqrt(399 / 12), 'band width');
});

test('EMA seeded with the first value; KDJ(9,3,3) on a worked example, and a window without range', () => {
  // α = 2 / (2 + 1): 10, then 10 + ⅔·(13 − 10) = 12, then 12 + ⅔·(9 − 12) = 10.
  assert.deepEqual(Array.from(T.emaOf([10, 13, 9], 2)), [10, 12, 10]);

  const rows = [[14, 10, 12], [15, 12, 13], [20, 13, 18], [15, 12, 13], [15, 12, 13], [15, 12, 13], [15, 12, 13], [15, 12, 13], [19.5, 14, 19], [16, 12, 12]];
  const bars = rows.map(([h, l, c]) => ({ o: c, h, l, c }));
  const { k, d, j } = T.kdjOf(bars);
  for (let i = 0; i < 8; i++) assert.ok(Number.isNaN(k[i]) && Number.isNaN(d[i]) && Number.isNaN(j[i]), 'blank at ' + i);
  // Bar 8: H9 = 20, L9 = 10, RSV = (19 − 10) / 10 = 90; K = (2·50 + 90) / 3, D = (2·50 + K) / 3.
  const K8 = 190 / 3, D8 = (100 + K8) / 3;
  // Bar 9: bar 0 leaves the window, L9 = 12, the close is 12: RSV = 0.
  const K9 = (2 * K8) / 3, D9 = (2 * D8 + K9) / 3;
  for (const [i, K, D] of [[8, K8, D8], [9, K9, D9]]) {
    close(k[i], K, 'K' + i);
    close(d[i], D, 'D' + i);
    close(j[i], 3 * K - 2 * D, 'J' + i);
  }
  // Nine bars without range: K and D stay at 50 where the first full window has no range.
  const flat = Array.from({ length: 12 }, () => ({ o: 5, h: 5, l: 5, c: 5 }));
  const f = T.kdjOf(flat);
  assert.deepEqual([f.k[8], f.d[8], f.j[8], f.k[11]], [50, 50, 50, 50]);
});
