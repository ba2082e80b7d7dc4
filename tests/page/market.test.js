'use strict';
// The baseline tile and comparison lines, and the market-wide statistics, against a direct
// computation on a small multi-symbol file: the engine's own forwardStats and detect over every
// bar and symbol, medians by the engine, and the rank-sum test by plain ranking.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { browserSuite, chooseFile, waitToast, WORKER_MODES, expectWorker } = require('./page-helpers');
const { loadEngine } = require('../lib/engine');
const { rng, walkBars } = require('../lib/gen');

const E = loadEngine();
const { withPage } = browserSuite();

// Four symbols of different lengths and levels, one after the other.
function marketCsv() {
  const lines = ['date,open,high,low,close,volume,symbol'];
  [['AAA', 420, 30], ['BBB', 260, 12], ['CCC', 380, 55], ['DDD', 150, 8]].forEach(([sym, n, base], k) => {
    for (const b of walkBars(rng(40 + k), n, { base, startTs: Date.UTC(2020, 0, 6 + k * 21) })) {
      lines.push([b.d, b.o.toFixed(2), b.h.toFixed(2), b.l.toFixed(2), b.c.toFixed(2), b.v, sym].join(','));
    }
  });
  return lines.join('\n');
}

// Two-sided Mann–Whitney p by plain ranking of the pooled values (midranks for ties), normal
// approximation with the tie correction.
function mannWhitney(xs, ys) {
  xs = xs.filter(Number.isFinite);
  ys = ys.filter(Number.isFinite);
  if (xs.length < 10 || ys.length < 10) return null;
  const pooled = xs.map((v) => [v, 0]).concat(ys.map((v) => [v, 1])).sort((a, b) => a[0] - b[0]);
  let r1 = 0;
  let ties = 0;
  for (let k = 0; k < pooled.length;) {
    let j = k;
    while (j < pooled.length && pooled[j][0] === pooled[k][0]) j++;
    const rank = (k + 1 + j) / 2;
    for (let m = k; m < j; m++) if (pooled[m][1] === 0) r1 += rank;
    ties += (j - k) ** 3 - (j - k);
    k = j;
  }
  const n1 = xs.length;
  const n2 = ys.length;
  const n = n1 + n2;
  const u = r1 - (n1 * (n1 + 1)) / 2;
  const z = (u - (n1 * n2) / 2) / Math.sqrt(((n1 * n2) / 12) * (n + 1 - ties / (n * (n - 1))));
  // erfc through the error function's series is needless here: the page's tail is good to 1e-7,
  // and p is shown with two or three decimals, so compare against a high-precision tail.
  return 2 * upperTail(Math.abs(z));
}

// Upper tail of the standard normal by the continued fraction / series of erfc (double precision).
function upperTail(z) {
  // Simpson integration of the density from z to z + 12 is ample for two decimals.
  const steps = 20000;
  const h = 12 / steps;
  const f = (x) => Math.exp(-x * x / 2) / Math.sqrt(2 * Math.PI);
  let sum = f(z) + f(z + 12);
  for (let k = 1; k < steps; k++) sum += f(z + k * h) * (k % 2 ? 4 : 2);
  return (sum * h) / 3;
}

const pText = (p) => (p < 0.001 ? 'p<0.001' : 'p=' + (p < 0.01 ? p.toFixed(3) : p.toFixed(2)));

function tileText(name, g, N) {
  const ratio = Number.isFinite(g.upRatio) ? (g.upRatio * 100).toFixed(1) + '%' : '—';
  return name + g.count + ' 个样本' + '其后 ' + N + ' 根终值中位' + E.pct(g.medianFinal, 2) + '收涨根数占比' + ratio +
    '最大上探中位' + E.pct(g.medianUp, 2) + '最大回撤中位' + E.pct(g.medianDown, 2);
}

function figures(sample, N) {
  return {
    count: sample.length,
    medianFinal: E.median(sample.map((s) => s.final)),
    upRatio: sample.reduce((a, s) => a + s.upCount, 0) / (sample.length * N),
    medianUp: E.median(sample.map((s) => s.maxUp)),
    medianDown: E.median(sample.map((s) => s.maxDown)),
  };
}

const qText = (q) => (q < 0.001 ? 'q<0.001' : 'q=' + (q < 0.01 ? q.toFixed(3) : q.toFixed(2)));

// The line up to its chance measure, and the rank-sum p of its tip, against the baseline
// without the pattern's own days.
function cmpText(g, base) {
  if (g.count < 10) return ['较任意日：样本过少（不足 10 个）', null];
  const dUp = (g.upRatio - base.upRatio) * 100;
  const p = mannWhitney(g.finals, base.without(g.own));
  return ['较任意日：中位 ' + E.pct(g.medianFinal - base.medianFinal, 2) + ' · 收涨占比 ' + (dUp > 0 ? '+' : '') + dUp.toFixed(1) + ' 个百分点 · ', '秩和检验（假定各日独立）' + pText(p)];
}

// Benjamini–Hochberg by its definition: q of the k-th smallest of m is the least m·p(j)/j, j ≥ k.
function bh(ps) {
  const order = ps.map((p, k) => [p, k]).sort((a, b) => a[0] - b[0]);
  const q = [];
  order.forEach(([, k], r) => {
    q[k] = Math.min(1, ...order.slice(r).map(([p], j) => (p * ps.length) / (r + j + 1)));
  });
  return q;
}

// What the statistics card shows, and the engine's raw material for the direct computation: the
// full-window statistics of every bar in range (baseline) and every full-window hit, over the
// given symbols (all of them, or the current one with the chosen range).
async function readCard(page, market) {
  return page.evaluate((all) => {
    const st = KP.state;
    const E = KP.engine;
    const sets = all ? st.sets : st.sets.filter((s) => s.symbol === st.symbol);
    const fromTs = all ? -Infinity : st.range.fromTs;
    const toTs = all ? Infinity : st.range.toTs;
    const base = [];
    const hits = [];
    const byCat = {};
    const own = {};
    const baseDays = [];
    let hitCount = 0;
    for (const set of sets) {
      const bars = set.bars;
      for (let i = 0; i < bars.length; i++) {
        if (bars[i].t < fromTs || bars[i].t > toTs) continue;
        const s = E.forwardStats(bars, i, st.N);
        if (s && s.full) {
          base.push(s);
          baseDays.push([set.symbol + '#' + i, s.final]);
        }
      }
      const res = E.detect(bars, { cats: st.cats, n: st.N, fromTs, toTs });
      hitCount += res.length;
      hits.push(...res);
      // a bar that is both directions of a category is one sample of it; a hit known on a
      // baseline day is one of the pattern's own days
      const seen = new Set();
      for (const r of res) {
        if (!r.stats || !r.stats.full || seen.has(r.cat + r.idx)) continue;
        seen.add(r.cat + r.idx);
        (byCat[r.cat] = byCat[r.cat] || []).push(r.stats);
        const day = bars[r.confirmIdx];
        if (day.t >= fromTs && day.t <= toTs) (own[r.cat] = own[r.cat] || []).push(set.symbol + '#' + r.confirmIdx);
      }
    }
    const agg = E.aggregate(hits, st.N);
    return {
      N: st.N,
      sub: document.getElementById('statsSub').textContent,
      tiles: [...document.querySelectorAll('#statsWrap .tile')].map((t) => t.textContent),
      cmps: [...document.querySelectorAll('#statsWrap .tile + .tile-cmp')].map((t) => [t.textContent, (t.querySelector('.chance') || {}).title || null]),
      shown: [...document.querySelectorAll('#statsWrap .chance')].map((t) => t.textContent),
      baseTile: (document.querySelector('#statsWrap .base-tile') || {}).textContent,
      agg: agg.map((a) => ({ cat: a.cat, name: a.name, count: a.count, medianFinal: a.medianFinal, upRatio: a.upRatio, medianUp: a.medianUp, medianDown: a.medianDown })),
      byCat,
      own,
      baseDays,
      base,
      hitCount,
      symbols: sets.length,
      hitSymbols: sets.filter((s) => E.detect(s.bars, { cats: st.cats, n: st.N, fromTs, toTs }).length > 0).length,
    };
  }, market);
}

function checkCard(ui) {
  const N = ui.N;
  const base = Object.assign(figures(ui.base, N), { finals: ui.base.map((s) => s.final) });
  assert.ok(ui.agg.length > 0);
  assert.deepEqual(ui.tiles, ui.agg.map((a) => tileText(a.name, a, N)));
  assert.equal(ui.baseTile, tileText('任意日基准', base, N));
  base.without = (keys) => {
    const out = new Set(keys || []);
    return ui.baseDays.filter(([key]) => !out.has(key)).map(([, v]) => v);
  };
  const cmps = ui.agg.map((a) => cmpText(Object.assign({}, a, { finals: ui.byCat[a.cat].map((s) => s.final), own: ui.own[a.cat] }), base));
  ui.cmps.forEach(([textShown, tip], k) => {
    const [head, rank] = cmps[k];
    if (!rank) return assert.equal(textShown, head);
    assert.ok(textShown.startsWith(head), textShown + ' / ' + head);
    assert.match(textShown.slice(head.length), /^p[=<][\d.]+ · q[=<][\d.]+$/);
    assert.equal(tip, rank);
  });
  // q: Benjamini–Hochberg over every p on show, the directions' among them
  const ps = ui.shown.map((t) => t.match(/^p([=<])([\d.]+)/)).map((m) => (m[1] === '<' ? NaN : Number(m[2])));
  const exact = ps.every(Number.isFinite);
  if (exact) {
    const q = bh(ps);
    // p is shown rounded: the q of the rounded p's agrees to the shown digits or one step
    ui.shown.forEach((t, k) => {
      const got = Number(t.match(/q=([\d.]+)$/)[1]);
      assert.ok(Math.abs(got - q[k]) <= 0.011, t + ' vs q ' + q[k]);
    });
  }
  assert.ok(ui.shown.length > ui.agg.filter((a) => a.count >= 10).length, 'directions are tested too');
  return ui.cmps.map(([shownText]) => shownText);
}

test('baseline tile and comparison lines of the current symbol match a direct computation', () => withPage(async (page) => {
  await chooseFile(page, 'market.csv', marketCsv(), 'qfq');
  await waitToast(page, '已载入 market.csv · 1210 根K线');
  checkCard(await readCard(page, false));

  // A narrower range and N = 10 change both sides alike; a sample under ten says so.
  await page.selectOption('#fwd', '10');
  await page.fill('#startDate', '2020-06-01');
  await page.dispatchEvent('#startDate', 'change');
  const cmps = checkCard(await readCard(page, false));
  assert.ok(cmps.some((c) => c.includes('样本过少')), 'the fixture has a pattern with fewer than ten samples');
  assert.ok(cmps.some((c) => /p[=<]/.test(c)));
}));

// The run goes to the worker, small file and all; on a page without Worker it runs in slices.
for (const mode of WORKER_MODES) {
  test(`全部标的 aggregates every symbol against the market baseline; a newer request replaces an older one (${mode.name})`, () => withPage(async (page) => {
    await chooseFile(page, 'market.csv', marketCsv(), 'none');
    await waitToast(page, '已载入 market.csv · 1210 根K线');
    const symbolSub = await page.$eval('#statsSub', (el) => el.textContent);
    assert.equal(await page.$eval('#statsScope', (el) => el.hidden), false);

    await page.click('#statsScope [data-scope="market"]');
    // A change of N right away: the first run is dropped, only the N = 10 run finishes.
    await page.selectOption('#fwd', '10');
    await page.waitForFunction(() => KP.state.market !== null);
    assert.equal(await page.evaluate(() => KP.state.market.N), 10);
    expectWorker(page, mode);
    const ui = await readCard(page, true);
    checkCard(ui);
    assert.equal(ui.symbols, 4);
    assert.equal(ui.sub, '全部标的：4 个标的（' + ui.hitSymbols + ' 个有命中）· 共 ' + ui.hitCount + ' 次命中 · 全部日期（仅统计其后完整 10 根的样本）');
    // The table and the chart stay on the current symbol.
    assert.equal(await page.evaluate(() => KP.state.results.every((r) => r.idx < KP.state.bars.length) && KP.state.symbol), 'AAA');
    assert.equal(await page.$eval('#resultCount', (el) => el.textContent), (await page.evaluate(() => KP.state.results.length)) + ' 条');

    await page.click('#statsScope [data-scope="symbol"]');
    const back = await readCard(page, false);
    checkCard(back);
    assert.equal(back.sub, symbolSub.replace('5', '10'));
  }, mode.opts));
}
