'use strict';
// No rule looks ahead: changing every bar after the one a hit is known on changes neither the hit
// nor the price its statistics start from; and a double's statistics start three bars after its
// second extreme, where the pivot is first seen.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadEngine } = require('../lib/engine');
const { rng, walkBars } = require('../lib/gen');

const E = loadEngine();

// The hits of one rule (by label) known on or before bar `upTo`, as the fields that must not move.
function knownBy(bars, label, upTo) {
  return E.detect(bars, { params: { gapMin: 0.001 } })
    .filter((r) => r.label === label && r.confirmIdx <= upTo)
    .map((r) => [r.idx, r.confirmIdx, r.label, r.dir, r.note, r.zone, r.trend, r.entry]);
}

// Every bar after `cut` replaced by another walk (a sharp fall, then a sharp rise).
function newFuture(bars, cut, seed) {
  const r = rng(seed);
  const out = bars.slice(0, cut + 1);
  let c = bars[cut].c;
  for (let k = cut + 1; k < bars.length; k++) {
    const drift = k - cut < 15 ? -0.03 : 0.03;
    const o = c * (1 + r.normal() * 0.01);
    c = Math.max(0.5, o * (1 + drift + r.normal() * 0.02));
    const b = bars[k];
    out.push({ d: b.d, t: b.t, o, h: Math.max(o, c) * 1.01, l: Math.min(o, c) * 0.99, c, v: b.v });
  }
  return out;
}

const LABELS = ['锤子线', '上吊线', '锤子线（趋势中性）', '十字星', '看涨吞没', '看跌吞没', '启明星', '黄昏星', '向上跳空', '向下跳空', '双底', '双顶'];

test('no rule looks ahead: a changed future leaves every known hit and its entry price', () => {
  const seen = new Set();
  for (let seed = 1; seed <= 12; seed++) {
    const bars = walkBars(rng(seed), 900, { vol: 0.025 });
    for (const cut of [300, 450, 600, 750]) {
      const other = newFuture(bars, cut, seed * 100 + cut);
      for (const label of LABELS) {
        const before = knownBy(bars, label, cut);
        if (before.length) seen.add(label);
        assert.deepEqual(knownBy(other, label, cut), before, `${label}, seed ${seed}, cut ${cut}`);
      }
    }
  }
  // each rule had hits to keep, or the table would prove nothing for it
  assert.deepEqual(LABELS.filter((l) => !seen.has(l)), []);
});

test('a double bottom is measured from the third bar after its second trough', () => {
  const closes = [];
  for (let k = 0; k < 10; k++) closes.push(100 + (10 - k) * 0.5);
  closes.push(100);
  for (let k = 1; k < 10; k++) closes.push(k <= 5 ? 100 + 2 * k : 100 + 2 * (10 - k));
  closes.push(100.5);
  for (let k = 1; k <= 8; k++) closes.push(100.5 + 2 * k);
  const DAY = 86400000;
  const bars = closes.map((c, k) => ({ d: 'd' + k, t: k * DAY, o: c, h: c + 1, l: c, c, v: 1 }));
  const [r] = E.detect(bars, { cats: ['double'], n: 5 });
  assert.deepEqual([r.idx, r.date, r.confirmIdx, r.confirmDate, r.entry], [20, 'd20', 23, 'd23', 106.5]);
  assert.deepEqual(r.stats, E.forwardStats(bars, 23, 5));
  // from the trough the rise it needed to be seen would count as its gain
  assert.ok(r.stats.final < E.forwardStats(bars, 20, 5).final);
});
