'use strict';
// The search panel, results table and statistics card in a real browser: every control reruns the
// engine's search with the right options, and the table and tiles show what it returned.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { waitToast, text, barsCsv, plainBars, dojiBars, tableRows, scrollTable, browserSuite } = require('./page-helpers');

const { withPage } = browserSuite();

// True when the page's current results are exactly what the engine gives for these options.
const matchesEngine = (page, opts) => page.evaluate((o) => {
  const st = KP.state;
  const cats = o.cats || ['hammer', 'engulf', 'star', 'double', 'doji', 'gap'];
  const want = KP.engine.detect(st.bars, { n: 5, ...o, cats: new Set(cats) });
  return JSON.stringify(st.results) === JSON.stringify(want);
}, opts);

async function commitNumber(page, key, value) {
  const sel = `#advGrid input[data-key="${key}"]`;
  await page.fill(sel, value);
  await page.press(sel, 'Enter');
}

test('threshold inputs: limits, fallback to the default, conversion to the engine, reset', () => withPage(async (page) => {
  await page.click('#advBox summary');
  const cases = [
    // key, typed, shown and used
    ['dojiBodyMax', '100', 20],
    ['dojiBodyMax', '0', 1],
    ['dojiBodyMax', '', 6],
    ['dojiBodyMax', '6.3', 6.3],
    ['hammerBodyMax', '61', 60],
    ['engulfGrowth', '5', 3],
    ['doubleTolerance', '0.1', 0.5],
    ['doubleNeckline', '4.5', 4.5],
    ['gapMin', '0.01', 0.05],
    ['exGapWarn', '50', 40],
  ];
  for (const [key, typed, want] of cases) {
    await commitNumber(page, key, typed);
    const got = await page.evaluate((k) => [document.querySelector(`#advGrid input[data-key="${k}"]`).value, KP.state.adv[k]], key);
    assert.deepEqual(got, [String(want), want], key + ' ' + JSON.stringify(typed));
  }
  // Percentages reach the engine divided by 100, the multiplier unchanged.
  assert.ok(await matchesEngine(page, { params: {
    dojiBodyMax: 6.3 / 100, hammerBodyMax: 60 / 100, engulfGrowth: 3, doubleTolerance: 0.5 / 100, doubleNeckline: 4.5 / 100, gapMin: 0.05 / 100,
  } }));
  const dojiWide = await page.evaluate(() => KP.state.results.filter((r) => r.cat === 'doji').length);
  await commitNumber(page, 'dojiBodyMax', '1');
  assert.ok(await page.evaluate(() => KP.state.results.filter((r) => r.cat === 'doji').length) < dojiWide);

  await page.click('#btnAdvReset');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#advGrid input')].map((i) => i.value)),
    ['6', '35', '1.25', '2.5', '3', '0.25', '15']);
  assert.deepEqual(await page.evaluate(() => KP.state.adv),
    { dojiBodyMax: 6, hammerBodyMax: 35, engulfGrowth: 1.25, doubleTolerance: 2.5, doubleNeckline: 3, gapMin: 0.25, exGapWarn: 15 });
  assert.ok(await matchesEngine(page, {}));
}));

test('date range: narrowing, a start after the end, and a cleared input', () => withPage(async (page) => {
  const all = await page.evaluate(() => KP.state.results.length);
  await page.fill('#startDate', '2025-01-01');
  const from = Date.UTC(2025, 0, 1);
  assert.ok(await matchesEngine(page, { fromTs: from, toTs: Date.UTC(2026, 3, 3) }));
  const narrowed = await page.evaluate(() => KP.state.results.map((r) => r.date));
  assert.ok(narrowed.length > 0 && narrowed.length < all);
  assert.ok(narrowed.every((d) => d >= '2025-01-01'));
  assert.equal(await text(page, '#resultRange'), '2024-06-03 — 2026-04-03 · N=5', 'the range line shows the whole series');
  assert.equal(await text(page, '#resultCount'), narrowed.length + ' 条');

  await page.fill('#endDate', '2025-12-31');
  const kept = await page.evaluate(() => [KP.state.results.length, document.getElementById('tbody').innerHTML]);
  await page.fill('#startDate', '2026-03-01');
  await waitToast(page, '开始日期晚于结束日期');
  assert.deepEqual(await page.evaluate(() => [KP.state.results.length, document.getElementById('tbody').innerHTML]), kept);

  await page.fill('#endDate', '2026-04-03');
  const march = await page.evaluate(() => KP.state.results.map((r) => r.date));
  assert.ok(march.length > 0 && march.every((d) => d >= '2026-03-01'));
  await page.fill('#startDate', '');
  assert.deepEqual(await page.evaluate(() => KP.state.results.map((r) => r.date)), march, 'a cleared input keeps its bound');
}));

test('entry and cost: the next open, the A-share preset, a cost held to its limits; tiles and baseline alike', () => withPage(async (page) => {
  await page.click('#advBox summary');
  const tiles = () => page.evaluate(() => [...document.querySelectorAll('#statsWrap .tile, #statsWrap .base-tile')].map((t) => t.textContent));
  const before = await tiles();
  await page.selectOption('#entryMode', 'open');
  assert.ok(await matchesEngine(page, { entry: 'open', cost: 0 }));
  await page.click('#btnCostPreset');
  assert.equal(await page.inputValue('#costPct'), '0.102');
  assert.ok(await matchesEngine(page, { entry: 'open', cost: 0.102 / 100 }));
  assert.equal(await text(page, '#statsSub'), '按形态聚合当前检索结果（仅统计其后完整 5 根的样本） · 次日开盘入场 · 已扣往返成本 0.102%');
  // the baseline tile is figured with the same entry and cost as the hits
  const ui = await page.evaluate(() => {
    const st = KP.state;
    const finals = [];
    for (let i = 0; i + 5 < st.bars.length; i++) finals.push(KP.engine.forwardStats(st.bars, i, 5, { entry: 'open', cost: 0.102 / 100 }).final);
    return { want: KP.engine.pct(KP.engine.median(finals), 2), shown: document.querySelector('#statsWrap .base-tile .tile-row b').textContent };
  });
  assert.equal(ui.shown, ui.want);
  assert.notDeepEqual(await tiles(), before);
  for (const [typed, want] of [['9', '5'], ['-1', '0'], ['', '0']]) {
    await page.fill('#costPct', typed);
    await page.press('#costPct', 'Enter');
    assert.equal(await page.inputValue('#costPct'), want);
  }
  await page.selectOption('#entryMode', 'close');
  assert.ok(await matchesEngine(page, {}));
  assert.deepEqual(await tiles(), before);
}));

test('N changes the statistics everywhere; the header keeps its letter N', () => withPage(async (page) => {
  await page.selectOption('#fwd', '10');
  assert.ok(await matchesEngine(page, { n: 10 }));
  const ui = await page.evaluate(() => {
    const agg = KP.engine.aggregate(KP.state.results, 10);
    const pct = KP.engine.pct;
    const tile = document.querySelector('#statsWrap .tile');
    const first = KP.state.results.find((r) => r.stats && r.stats.full);
    const row = document.querySelector(`#tbody tr[data-i="${KP.state.results.indexOf(first)}"]`);
    return {
      sub: statsSub.textContent,
      rowLabels: [...document.querySelectorAll('#statsWrap .tile-row')].slice(0, 4).map((r) => r.firstChild.textContent),
      tile: tile.textContent,
      tileWant: agg[0].name + agg[0].count + ' 个样本' + '其后 10 根终值中位' + pct(agg[0].medianFinal, 2) + '收涨根数占比' +
        (agg[0].upRatio * 100).toFixed(1) + '%' + '最大上探中位' + pct(agg[0].medianUp, 2) + '最大回撤中位' + pct(agg[0].medianDown, 2),
      tiles: document.querySelectorAll('#statsWrap .tile').length,
      aggs: agg.length,
      cell: row.cells[6].textContent,
      cellWant: pct(first.stats.final, 2) + ' 终值 · 收涨 ' + first.stats.upCount + '/10' + '最大上探 ' + pct(first.stats.maxUp, 1) + ' · 最大回撤 ' + pct(first.stats.maxDown, 1),
      rowText: [row.cells[1].textContent, row.cells[2].textContent, row.cells[3].textContent, row.cells[4].textContent, row.cells[5].textContent, row.cells[7].textContent],
      rowWant: [first.date, first.confirmDate, first.label, first.position, first.close.toFixed(2), first.note],
      head: document.querySelector('.results-table thead').textContent,
      range: resultRange.textContent,
    };
  });
  assert.equal(ui.sub, '按形态聚合当前检索结果（仅统计其后完整 10 根的样本）');
  assert.deepEqual(ui.rowLabels, ['其后 10 根终值中位', '收涨根数占比', '最大上探中位', '最大回撤中位']);
  assert.equal(ui.tile, ui.tileWant);
  assert.equal(ui.tiles, ui.aggs);
  assert.equal(ui.cell, ui.cellWant);
  assert.deepEqual(ui.rowText, ui.rowWant);
  assert.equal(ui.head, '#日期确认日形态所处位置形态日收盘其后 N 根历史统计备注');
  assert.equal(ui.range, '2024-06-03 — 2026-04-03 · N=10');
}));

test('pattern categories: counts follow the ticks; none ticked leaves an empty, unexportable result', () => withPage(async (page) => {
  const counts = () => page.evaluate(() => [...document.querySelectorAll('#checks .cnt')].map((c) => c.textContent));
  const before = await counts();
  await page.uncheck('#checks input[value="doji"]');
  assert.deepEqual(await counts(), before.map((c, i) => (i === 4 ? '' : c)));
  assert.ok(await matchesEngine(page, { cats: ['hammer', 'engulf', 'star', 'double', 'gap'] }));

  for (const k of ['hammer', 'engulf', 'star', 'double', 'gap']) await page.uncheck(`#checks input[value="${k}"]`);
  await page.waitForFunction(() => getComputedStyle(btnPng).opacity === '0.45'); // after its fade
  const ui = await page.evaluate(() => ({
    empty: [document.getElementById('empty').hidden, document.getElementById('empty').textContent],
    rows: document.getElementById('tbody').rows.length,
    count: resultCount.textContent,
    stats: statsCard.hidden,
    exports: [btnCsv.disabled, btnPng.disabled, getComputedStyle(btnCsv).opacity, getComputedStyle(btnCsv).cursor],
  }));
  assert.deepEqual(ui.empty, [false, '未命中形态请调整时间区间、形态库或更换数据后再试。']);
  assert.equal(ui.rows, 0);
  assert.equal(ui.count, '0 条');
  assert.ok(ui.stats);
  assert.deepEqual(ui.exports, [true, true, '0.45', 'not-allowed']);
  assert.deepEqual(await counts(), ['', '', '', '', '', '']);

  await page.check('#checks input[value="gap"]');
  assert.deepEqual(await page.evaluate(() => [...new Set(KP.state.results.map((r) => r.cat))]), ['gap']);
  assert.deepEqual(await page.evaluate(() => [btnCsv.disabled, document.getElementById('empty').hidden]), [false, true]);
}));

test('hits near the end: partial windows get a grey pill, the last bar no statistics, neither a tile', () => withPage(async (page) => {
  // Two dojis on an otherwise plain rise: one two bars before the end, one on the last bar.
  const rows = plainBars(30);
  rows[27] = [10.27, 10.37, 10.17, 10.27];
  rows[29] = [10.2, 10.3, 10.1, 10.2];
  await page.evaluate((csv) => KP.loadText(csv, 'end.csv', 'file', 'none'), barsCsv(rows));
  await waitToast(page, '已载入 end.csv · 30 根K线');
  const ui = await page.evaluate(() => ({
    hits: KP.state.results.map((r) => r.idx + ':' + r.label),
    cells: [...document.querySelectorAll('#tbody tr')].map((tr) => tr.cells[6].textContent),
    pill: [...document.querySelectorAll('#tbody .pill.grey')].map((p) => p.textContent),
    stats: statsCard.hidden,
  }));
  assert.deepEqual(ui.hits, ['27:十字星', '29:十字星']);
  assert.deepEqual(ui.cells, ['-0.68% 终值 · 收涨 1/2 · 不足5根最大上探 +1.3% · 最大回撤 -1.7%', '其后不足 5 根，暂缺统计']);
  assert.deepEqual(ui.pill, ['不足5根']);
  assert.ok(ui.stats, 'no full window, no statistics card');
}));

test('selecting a row moves the chart window to it; every new search clears the selection', () => withPage(async (page) => {
  const layout = await page.evaluate(() => ({ len: KP.state.bars.length, idx: KP.state.results.map((r) => r.idx) }));
  assert.equal(layout.len, 480);
  const pick = (test) => layout.idx.findIndex(test);
  const cases = [
    [pick((i) => i < 60), () => 0],
    [pick((i) => i > 150 && i < 300), (i) => i - 88],
    [layout.idx.length - 1, () => 320],
  ];
  for (const [k, start] of cases) {
    assert.ok(k >= 0);
    await page.click(`#tbody tr[data-i="${k}"]`);
    const s = await page.evaluate(() => ({
      selected: KP.state.selected, view: KP.chart.view(),
      marked: [...document.querySelectorAll('#tbody tr.sel')].map((tr) => Number(tr.dataset.i)),
      bar: getComputedStyle(document.querySelector('#tbody tr.sel td')).boxShadow,
    }));
    assert.equal(s.selected, k);
    assert.deepEqual(s.marked, [k]);
    assert.deepEqual(s.view, { start: start(layout.idx[k]), count: 160 });
    assert.match(s.bar, /rgb\(216, 166, 74\) 2px 0px 0px 0px inset/);
  }

  const changes = [
    () => page.selectOption('#fwd', '3'),
    () => page.fill('#startDate', '2024-07-01'),
    () => page.uncheck('#checks input[value="gap"]'),
    async () => { await page.click('#advBox summary'); await commitNumber(page, 'gapMin', '0.3'); },
    () => page.click('#btnRun'),
  ];
  for (const change of changes) {
    await page.click('#tbody tr[data-i="3"]');
    assert.equal(await page.evaluate(() => KP.state.selected), 3);
    await change();
    assert.deepEqual(await page.evaluate(() => [KP.state.selected, document.querySelectorAll('#tbody tr.sel').length]), [null, 0]);
  }
}));

test('many hits: the table writes a first chunk and the rest as the box is scrolled to its bottom', () => withPage(async (page) => {
  await page.evaluate((csv) => KP.loadText(csv, 'many.csv', 'file', 'none'), barsCsv(dojiBars(700)));
  await waitToast(page, '已载入 many.csv · 700 根K线');
  const total = await page.evaluate(() => KP.state.results.length);
  assert.ok(total > 600, String(total));
  assert.equal(await text(page, '#resultCount'), total + ' 条', 'the count is of all hits, not of the rows written');
  assert.equal(await tableRows(page), 150);

  // Scrolling well above the bottom writes nothing; at the bottom one more chunk, and so on to the end.
  await scrollTable(page, 300);
  assert.equal(await tableRows(page), 150);
  await scrollTable(page, 'bottom');
  assert.equal(await tableRows(page), 300);
  for (let i = 0; i < 8 && (await tableRows(page)) < total; i++) await scrollTable(page, 'bottom');
  const table = await page.evaluate(() => [...document.querySelectorAll('#tbody tr')].map((tr) => [tr.dataset.i, tr.cells[0].textContent, tr.cells[1].textContent]));
  assert.deepEqual(table, await page.evaluate(() => KP.state.results.map((r, k) => [String(k), String(k + 1), r.date])));

  // A row written late selects like any other.
  await page.click(`#tbody tr[data-i="${total - 1}"]`);
  assert.deepEqual(await page.evaluate(() => [KP.state.selected, KP.chart.view().start, [...document.querySelectorAll('#tbody tr.sel')].map((tr) => tr.dataset.i)]),
    [total - 1, 540, [String(total - 1)]]);

  // A new search keeps the box where it stood, writing only the rows down to there; back at the
  // top, a search writes the first chunk alone.
  const topRow = () => page.evaluate(() => {
    const box = document.getElementById('tableScroll');
    const edge = box.getBoundingClientRect().top + document.querySelector('.results-table thead').offsetHeight;
    return [box.scrollTop, [...document.querySelectorAll('#tbody tr')].findIndex((tr) => tr.getBoundingClientRect().bottom > edge + 1)];
  });
  await page.evaluate(() => {
    const box = document.getElementById('tableScroll');
    box.scrollTop += document.querySelector('#tbody tr[data-i="350"]').getBoundingClientRect().top - box.getBoundingClientRect().top - 40;
  });
  const at = await topRow();
  assert.ok(at[1] > 300 && at[1] < 360, String(at));
  await page.selectOption('#fwd', '3');
  assert.deepEqual(await topRow(), at);
  const rows = await tableRows(page);
  assert.ok(rows > at[1] + 10 && rows < total, String(rows));
  assert.deepEqual(await page.evaluate(() => [KP.state.selected, document.querySelectorAll('#tbody tr.sel').length]), [null, 0]);
  await scrollTable(page, 0);
  await page.selectOption('#fwd', '5');
  assert.equal(await tableRows(page), 150);
}));
