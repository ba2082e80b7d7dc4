'use strict';
// 周线 and 月线: the series on show, its search, ex-rights check, chart title, N's label, the
// market-wide run (in the worker and on the page) and the results file all follow the period,
// against weekly and monthly bars made here by a rule of the test's own (UTC weekdays and the
// month of the date text) and the engine's detect run on them.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { browserSuite, chooseFile, WORKER_MODES, expectWorker } = require('./page-helpers');
const { loadEngine } = require('../lib/engine');
const { rng, walkBars } = require('../lib/gen');

const E = loadEngine();
const { withPage } = browserSuite();
const DAY = 86400000;

// Three symbols over several year ends, each with a holiday week (two days out), a suspension
// of four weeks and a week of one day.
function symbolSets() {
  return [['AAA', 700, 30], ['BBB', 520, 12], ['CCC', 610, 55]].map(([symbol, n, base], k) => {
    const all = walkBars(rng(70 + k), n, { base, startTs: Date.UTC(2019, 11, 2 + k * 7), jumpP: 0.01 });
    const bars = all.filter((b, i) => !(i >= 100 && i < 120) && i !== 200 && i !== 201 && !(i >= 301 && i < 305));
    return { symbol, bars };
  });
}

function csvOf(sets) {
  const lines = ['date,open,high,low,close,volume,symbol'];
  for (const { symbol, bars } of sets) for (const b of bars) lines.push([b.d, b.o, b.h, b.l, b.c, b.v, symbol].join(','));
  return lines.join('\n');
}

// The test's own aggregation: a bar's week is named by its Monday (from the UTC weekday), its
// month by the first seven characters of its date.
function byPeriod(bars, period) {
  const keyOf = (b) => (period === 'week' ? b.t - ((new Date(b.t).getUTCDay() + 6) % 7) * DAY : b.d.slice(0, 7));
  const out = [];
  let key = null;
  for (const b of bars) {
    const k = keyOf(b);
    if (k !== key) {
      out.push({ d: b.d, t: b.t, o: b.o, h: b.h, l: b.l, c: b.c, v: b.v });
      key = k;
      continue;
    }
    const w = out[out.length - 1];
    Object.assign(w, { d: b.d, t: b.t, h: Math.max(w.h, b.h), l: Math.min(w.l, b.l), c: b.c, v: w.v + b.v });
  }
  return out;
}

const hitsOf = (list) => list.map((r) => [r.date, r.label, r.idx]);

// What the market-wide run must find over every symbol in the period: hits, symbols with hits
// and baseline days (full windows of N bars ahead).
function marketFigures(sets, period, N) {
  let hits = 0, hitSymbols = 0, base = 0;
  for (const s of sets) {
    const bars = period === 'day' ? s.bars : byPeriod(s.bars, period);
    const n = E.detect(bars, { n: N }).length;
    hits += n;
    if (n) hitSymbols++;
    for (let i = 0; i < bars.length; i++) if (E.forwardStats(bars, i, N)?.full) base++;
  }
  return { hits, hitSymbols, base };
}

for (const mode of WORKER_MODES) {
  test(`周线 and 月线 follow the period in the search, the chart and 全部标的 (${mode.name})`, () => withPage(async (page) => {
    const sets = symbolSets();
    await chooseFile(page, 'periods.csv', csvOf(sets), 'none');
    await page.waitForFunction(() => KP.state.sets.length === 3 && KP.state.symbol === 'AAA');
    const show = () => page.evaluate(() => ({
      bars: KP.state.bars.map((b) => ({ d: b.d, t: b.t, o: b.o, h: b.h, l: b.l, c: b.c, v: b.v })),
      hits: KP.state.results.map((r) => [r.date, r.label, r.idx]),
      gaps: KP.state.exGaps.map((g) => [g.idx, g.d]),
      title: document.getElementById('chartTitle').textContent,
      label: document.getElementById('fwdLabel').textContent,
      option: document.querySelector('#fwd option').textContent,
      N: KP.state.N,
    }));
    const market = async () => {
      await page.waitForFunction(() => KP.state.market !== null);
      return page.evaluate(() => ({ hits: KP.state.market.hits, hitSymbols: KP.state.market.hitSymbols, base: KP.state.market.base.count, symbols: KP.state.market.symbols }));
    };
    const cases = [
      ['week', '周线', '其后观察根数 N（周）', '3 周'],
      ['month', '月线', '其后观察根数 N（月）', '3 月'],
      ['day', '', '其后观察根数 N', '3 根'],
    ];
    for (const [period, mark, label, option] of cases) {
      await page.click(`#periodSwitch [data-period="${period}"]`);
      const s = await show();
      const want = period === 'day' ? sets[0].bars : byPeriod(sets[0].bars, period);
      assert.deepEqual(s.bars, want, period);
      assert.deepEqual(s.hits, hitsOf(E.detect(want, { n: s.N })), period + ' hits');
      assert.deepEqual(s.gaps, E.exRightsGaps(want, 0.15).map((g) => [g.idx, g.d]), period + ' ex-rights');
      assert.ok(s.title.startsWith('AAA' + (mark ? ' ' + mark : '') + want[0].d), s.title);
      assert.deepEqual([s.label, s.option], [label, option]);
    }
    // The market-wide run over every symbol, switched between periods while it is on show.
    await page.click('#statsScope [data-scope="market"]');
    // Each switch starts a new run (the last one's figures are cleared at once).
    for (const period of ['week', 'month', 'day']) {
      await page.click(`#periodSwitch [data-period="${period}"]`);
      assert.deepEqual(await market(), Object.assign({ symbols: 3 }, marketFigures(sets, period, 5)), period + ' market');
    }
    expectWorker(page, mode);
  }, mode.opts));
}

test('results CSV of weekly bars: 周线 in the name, N counted in weeks; the daily file keeps its name', () => withPage(async (page) => {
  const fs = require('fs');
  const save = async () => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#btnCsv')]);
    return { name: download.suggestedFilename(), text: fs.readFileSync(await download.path(), 'utf8') };
  };
  const daily = await save();
  assert.match(daily.name, /^TarselK线形态识别_结果_DEMO-A_2024-06-03_2026-04-03\.csv$/);
  await page.click('#periodSwitch [data-period="week"]');
  const st = await page.evaluate(() => ({ first: KP.state.bars[0].d, last: KP.state.bars.at(-1).d, dates: KP.state.results.map((r) => r.date) }));
  const weekly = await save();
  assert.equal(weekly.name, `TarselK线形态识别_结果_DEMO-A_周线_${st.first}_${st.last}.csv`);
  const lines = weekly.text.replace(/^\uFEFF/, '').split('\r\n');
  assert.equal(lines[0].split(',')[5], '其后N周');
  assert.deepEqual(lines.slice(1).map((l) => l.split(',')[0]), st.dates);
  assert.ok(st.dates.length > 0);
}));

test('a narrowed date range stays through period switches; the whole span follows the period', () => withPage(async (page) => {
  const daily = await page.evaluate(() => KP.state.sets[0].bars.map((b) => ({ d: b.d, t: b.t, o: b.o, h: b.h, l: b.l, c: b.c, v: b.v })));
  const state = () => page.evaluate(() => ({
    hits: KP.state.results.map((r) => [r.date, r.label, r.idx]), range: [KP.state.range.fromTs, KP.state.range.toTs],
    inputs: [document.getElementById('startDate').value, document.getElementById('endDate').value],
  }));
  // Whole span: each period opens on its own first and last bar.
  await page.click('#periodSwitch [data-period="month"]');
  const months = byPeriod(daily, 'month');
  assert.deepEqual((await state()).inputs, [months[0].d, months.at(-1).d]);

  await page.click('#periodSwitch [data-period="day"]');
  await page.fill('#startDate', '2025-01-01');
  await page.fill('#endDate', '2025-12-31');
  const range = { fromTs: Date.UTC(2025, 0, 1), toTs: Date.UTC(2025, 11, 31) };
  for (const period of ['week', 'month', 'day']) {
    await page.click(`#periodSwitch [data-period="${period}"]`);
    const s = await state();
    const bars = period === 'day' ? daily : byPeriod(daily, period);
    assert.deepEqual(s.inputs, ['2025-01-01', '2025-12-31'], period);
    assert.deepEqual(s.range, [range.fromTs, range.toTs], period);
    assert.deepEqual(s.hits, hitsOf(E.detect(bars, Object.assign({ n: 5 }, range))), period);
    assert.ok(s.hits.length > 0 && s.hits.every(([d]) => d >= '2025-01-01' && d <= '2025-12-31'), period);
  }
}));

test('the axis under the chart dates daily bars by month and day, weekly ones in full, monthly ones by year and month', () => withPage(async (page) => {
  for (const [period, form] of [['week', /^\d{4}-\d{2}-\d{2}$/], ['month', /^\d{4}-\d{2}$/], ['day', /^\d{2}-\d{2}$/]]) {
    await page.click(`#periodSwitch [data-period="${period}"]`);
    const got = await page.evaluate(() => {
      const c = document.getElementById('chart');
      const ctx = c.getContext('2d');
      const texts = [];
      ctx.fillText = function (t, x, y) {
        if (y === c.clientHeight - 6) texts.push(String(t));
        return CanvasRenderingContext2D.prototype.fillText.apply(this, arguments);
      };
      KP.chart.draw();
      delete ctx.fillText;
      const dates = KP.state.bars.map((b) => b.d);
      return { texts, dates };
    });
    assert.ok(got.texts.length >= 5, period);
    for (const t of got.texts) {
      assert.match(t, form, period);
      assert.ok(got.dates.some((d) => d.includes(t)), period + ' ' + t);
    }
  }
}));
