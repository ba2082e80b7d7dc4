'use strict';
// The scan of the latest patterns (最新形态) against the engine run directly on every symbol, its
// K, its order, a row opening its hit, its CSV, and the market-wide figures shared among workers
// against one worker's.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const { browserSuite, chooseFile, waitToast, WORKER_MODES, expectWorker, PAGE_URL } = require('./page-helpers');
const { rng, walkBars } = require('../lib/gen');

const { withPage } = browserSuite();

// Five symbols of different lengths, ending on different days, so that the newest hits are not
// all of one date.
const SYMBOLS = [['AAA', 420, 30, 0], ['BBB', 260, 12, 40], ['CCC', 380, 55, 3], ['DDD', 150, 8, 90], ['EEE', 300, 20, 1]];
const BARS = SYMBOLS.reduce((a, s) => a + s[1], 0);
function scanCsv() {
  const lines = ['date,open,high,low,close,volume,symbol'];
  SYMBOLS.forEach(([sym, n, base, early], k) => {
    const end = Date.UTC(2021, 5, 30) - early * 86400000;
    for (const b of walkBars(rng(96 + k), n, { base, startTs: end - Math.round(n * 1.4) * 86400000 })) {
      lines.push([b.d, b.o.toFixed(2), b.h.toFixed(2), b.l.toFixed(2), b.c.toFixed(2), b.v, sym].join(','));
    }
  });
  return lines.join('\n');
}

async function loadScan(page) {
  await chooseFile(page, 'scan.csv', scanCsv(), 'none');
  await waitToast(page, '已载入 scan.csv · ' + BARS + ' 根K线');
  await page.click('#statsScope [data-scope="scan"]');
  await page.waitForFunction(() => KP.state.market !== null && document.querySelector('#statsWrap .scan-table'));
}

const scanTable = (page) => page.$$eval('#statsWrap .scan-table tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
const COLUMN = { symbol: 0, date: 1, pattern: 2, position: 3, age: 4, ownCount: 5, ownMedian: 6, ownUp: 7, mktCount: 8, mktMedian: 9, mktDiff: 10, mktUp: 11, mktUpDiff: 12, p: 13, q: 14 };

// What the scan should list, from the engine's detect on every symbol: the hits known on one of
// each symbol's last K bars, with the figures of the full-window hits of the same pattern (and
// direction) of that symbol and of every symbol, and the chance text of that pattern's line in
// the 全部标的 panel.
function expectedRows(page, K) {
  return page.evaluate((k) => {
    const E = KP.engine;
    const st = KP.state;
    const N = st.N;
    const figures = (hits) => {
      const finals = hits.map((h) => h.stats.final);
      return { count: hits.length, median: E.median(finals), up: hits.reduce((a, h) => a + h.stats.upCount, 0) / (hits.length * N) };
    };
    // a bar both directions of one category is one sample of the category
    const samples = (res, cat, dir) => {
      const seen = new Set();
      return res.filter((h) => {
        if (!h.stats || !h.stats.full || h.cat !== cat) return false;
        if (dir !== 0) return h.dir === dir;
        if (seen.has(h.idx)) return false;
        seen.add(h.idx);
        return true;
      });
    };
    const all = st.sets.map((s) => E.detect(s.bars, { cats: st.cats, n: N }));
    const rows = [];
    st.sets.forEach((s, si) => {
      const res = all[si];
      for (const h of res) {
        const age = s.bars.length - 1 - h.confirmIdx;
        if (age >= k) continue;
        const own = figures(samples(res, h.cat, h.dir));
        const market = figures(all.flatMap((r) => samples(r, h.cat, h.dir)));
        const dateCell = h.date + (h.confirmIdx !== h.idx ? '确认 ' + h.confirmDate : '');
        rows.push({ si, t: s.bars[h.confirmIdx].t, idx: h.idx, symbol: s.symbol, date: dateCell, label: h.label, position: h.position, age, own, market, cat: h.cat, dir: h.dir });
      }
    });
    return rows;
  }, K);
}

const pct = (x) => (Number.isFinite(x) ? (x > 0 ? '+' : '') + (x * 100).toFixed(2) + '%' : '—');
const share = (x) => (Number.isFinite(x) ? (x * 100).toFixed(1) + '%' : '—');

// The chance text of each pattern line in the 全部标的 panel, by pattern name.
async function marketChance(page) {
  await page.click('#statsScope [data-scope="market"]');
  await page.waitForSelector('#statsWrap .tile');
  const out = await page.$$eval('#statsWrap .stat-cell', (cells) => {
    const map = {};
    for (const c of cells) {
      const name = c.querySelector('.tile-head b').textContent;
      const own = c.querySelector('.tile-cmp .chance');
      if (own) map[name] = own.textContent;
      for (const d of c.querySelectorAll('.tile-dir')) {
        const ch = d.querySelector('.chance');
        if (ch) map[d.querySelector('b').textContent] = ch.textContent;
      }
    }
    return map;
  });
  await page.click('#statsScope [data-scope="scan"]');
  await page.waitForSelector('#statsWrap .scan-table');
  return out;
}

for (const mode of WORKER_MODES) {
  test(`the scan lists each symbol's newest hits with its own and the market's history (${mode.name})`, () => withPage(async (page) => {
    await loadScan(page);
    expectWorker(page, mode);
    const chance = await marketChance(page);
    const CAT_NAME = await page.evaluate(() => KP.engine.CATS);
    const expected = await expectedRows(page, 3);
    assert.ok(expected.length >= 3 && new Set(expected.map((r) => r.symbol)).size >= 2, 'the fixture has recent hits on several symbols');
    assert.ok(expected.some((r) => r.age > 0) && new Set(expected.map((r) => r.date)).size > 1);
    // newest first, then the pattern with the most market samples
    expected.sort((a, b) => b.t - a.t || b.market.count - a.market.count || a.si - b.si || a.idx - b.idx || (a.label < b.label ? -1 : 1));
    const shown = await scanTable(page);
    assert.deepEqual(await page.$$eval('#statsWrap th:not([aria-sort="none"])', (els) => els.map((el) => [el.dataset.sort, el.getAttribute('aria-sort')])), [['date', 'descending']]);
    assert.deepEqual(shown.map((c) => [c[0], c[1], c[2], c[3], c[4], c[5].replace(' 样本少', ''), c[6], c[7], c[8].replace(' 样本少', ''), c[9], c[11]]),
      expected.map((r) => [r.symbol, r.date, r.label, r.position, r.age + ' 根', String(r.own.count), pct(r.own.median), share(r.own.up),
        String(r.market.count), pct(r.market.median), share(r.market.up)]));
    shown.forEach((c, k) => {
      const r = expected[k];
      // the pattern's own line in the market panel: its direction's, or its category's
      const name = r.dir !== 0 ? r.label : CAT_NAME[r.cat];
      const want = chance[name] ? chance[name].split(' · ') : ['—', '—'];
      assert.deepEqual([c[COLUMN.p], c[COLUMN.q]], want, r.symbol + ' ' + r.label);
      assert.equal(c[COLUMN.ownCount].endsWith('样本少'), r.own.count < 10);
    });
    const sub = await page.$eval('#statsSub', (el) => el.textContent);
    assert.ok(sub.startsWith('最新形态：5 个标的中 ' + new Set(expected.map((r) => r.symbol)).size + ' 个在最近 3 根内出现所选形态 · 共 ' + expected.length + ' 次'), sub);
  }, mode.opts));
}

test('K is held to 1–20 and chooses how many last bars are scanned', () => withPage(async (page) => {
  await loadScan(page);
  for (const [typed, K] of [['1', 1], ['0', 1], ['20', 20], ['25', 20], ['-4', 1], ['', 3], ['7', 7]]) {
    await page.fill('#scanK', typed);
    await page.dispatchEvent('#scanK', 'change');
    assert.equal(await page.inputValue('#scanK'), String(K), 'typed ' + typed);
    const expected = await expectedRows(page, K);
    assert.equal((await scanTable(page)).length, expected.length, 'K = ' + K);
  }
}));

test('a click on a heading sorts by its column, a second turns the order round; missing figures stay last', () => withPage(async (page) => {
  await loadScan(page);
  await page.fill('#scanK', '20');
  await page.dispatchEvent('#scanK', 'change');
  const num = (t) => (t === '—' ? NaN : parseFloat(t.replace(/[^\d.+-]/g, '')));
  for (const [key, value] of [['ownCount', (c) => num(c[COLUMN.ownCount])], ['mktDiff', (c) => num(c[COLUMN.mktDiff])], ['age', (c) => num(c[COLUMN.age])]]) {
    for (const dir of ['descending', 'ascending']) {
      await page.click(`#statsWrap th[data-sort="${key}"]`);
      const th = await page.$eval(`#statsWrap th[data-sort="${key}"]`, (el) => [el.getAttribute('aria-sort'), el.querySelector('i') ? el.querySelector('i').textContent : '']);
      assert.deepEqual(th, [dir, dir === 'descending' ? '▼' : '▲']);
      assert.equal(await page.$$eval('#statsWrap th[aria-sort="none"]', (els) => els.length), 14, 'one column shows a direction');
      const values = (await scanTable(page)).map(value);
      const finite = values.filter(Number.isFinite);
      assert.ok(finite.length > 1 && new Set(finite).size > 1, key + ' has different values');
      assert.deepEqual(values.slice(0, finite.length), finite, key + ': missing figures last');
      const sorted = finite.slice().sort((a, b) => (dir === 'descending' ? b - a : a - b));
      assert.deepEqual(finite, sorted, key + ' ' + dir);
    }
  }
  // By symbol: text order.
  await page.click('#statsWrap th[data-sort="symbol"]');
  const symbols = (await scanTable(page)).map((c) => c[0]);
  assert.deepEqual(symbols, symbols.slice().sort().reverse());
}));

test('a row opens its symbol with the hit selected and the chart on it', () => withPage(async (page) => {
  await loadScan(page);
  await page.fill('#scanK', '10');
  await page.dispatchEvent('#scanK', 'change');
  const rows = await scanTable(page);
  const current = await page.evaluate(() => KP.state.symbol);
  const k = rows.findIndex((c) => c[0] !== current);
  assert.ok(k >= 0);
  const [symbol, date, label] = rows[k];
  await page.click(`#statsWrap .scan-table tbody tr[data-r="${k}"] td:nth-child(4)`);
  const got = await page.evaluate(() => {
    const st = KP.state;
    const r = st.results[st.selected];
    return { symbol: st.symbol, picked: document.getElementById('symbol').value, date: r && r.date, label: r && r.label, idx: r && r.idx, view: st.view, bars: st.bars.length,
      row: document.querySelector('#tbody tr.sel') ? Number(document.querySelector('#tbody tr.sel').dataset.i) : -1, selected: st.selected, scope: st.scope };
  });
  assert.deepEqual([got.symbol, got.picked, got.date, got.label], [symbol, symbol, date.slice(0, 10), label]);
  assert.equal(got.row, got.selected, 'the hit is selected in the results table');
  // The chart puts the hit where it reveals a selection (a little right of the middle), as far
  // as the series' end allows: a newest hit sits at the right.
  const { start, count } = got.view;
  assert.ok(got.idx >= start && got.idx < start + count, 'the hit is in the window');
  assert.equal(start, Math.max(0, Math.min(got.bars - count, got.idx - Math.round(count * 0.55))));
  // The scan stays listed, its row marked, and the market run is not made again.
  assert.equal(got.scope, 'scan');
  assert.equal(await page.$eval(`#statsWrap .scan-table tbody tr[data-r="${k}"]`, (tr) => tr.classList.contains('sel')), true);
  assert.deepEqual(await scanTable(page), rows);
}));

test('导出扫描 CSV writes the list as shown, with the results CSV conventions', () => withPage(async (page) => {
  await loadScan(page);
  await page.fill('#scanK', '5');
  await page.dispatchEvent('#scanK', 'change');
  await page.click('#statsWrap th[data-sort="ownCount"]');
  const shown = await scanTable(page);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#btnScanCsv')]);
  const bytes = fs.readFileSync(await download.path());
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  const lines = bytes.toString('utf8').slice(1).split('\r\n');
  assert.equal(lines[0], '标的,日期,确认日,形态,类别,所处位置,距末根根数,最近K根,其后N根,本标的样本,本标的终值中位%,本标的收涨占比%,' +
    '全市场样本,全市场终值中位%,任意日终值中位%,全市场收涨占比%,任意日收涨占比%,平移检验p,q');
  assert.equal(lines.length, shown.length + 1);
  const market = await page.evaluate(() => KP.state.market);
  const newest = lines.slice(1).map((l) => l.split(',')[2]).sort().pop();
  assert.equal(download.suggestedFilename(), 'TarselK线形态识别_扫描_最近5根_' + newest + '.csv');
  lines.slice(1).forEach((line, k) => {
    const f = line.split(',');
    const c = shown[k];
    assert.deepEqual([f[0], f[1], f[3], f[5], f[6] + ' 根', f[7], f[8], f[9]], [c[0], c[1].slice(0, 10), c[2], c[3], c[4], '5', '5', c[5].replace(' 样本少', '')]);
    // percentages with two decimals, as the table shows them; p and q to four
    const asShown = (v) => (v === '' ? '—' : (Number(v) > 0 ? '+' : '') + v + '%');
    assert.deepEqual([asShown(f[10]), asShown(f[13])], [c[COLUMN.ownMedian], c[COLUMN.mktMedian]]);
    assert.equal(f[14], (market.base.medianFinal * 100).toFixed(2));
    assert.equal(f[16], (market.base.upRatio * 100).toFixed(2));
    const pShown = (v) => (v === '' ? '—' : Number(v) < 0.001 ? 'p<0.001' : 'p=' + (Number(v) < 0.01 ? Number(v).toFixed(3) : Number(v).toFixed(2)));
    assert.equal(pShown(f[17]), c[COLUMN.p]);
    assert.match(f[17] + ',' + f[18], /^(\d\.\d{4},\d\.\d{4}|,)$/);
  });
}));

// A scan longer than the rows the page writes at once: scrolled from top to bottom, its box shows
// every row of the list once, in order, as the export lists them, and a row far down opens its hit.
function longScanCsv() {
  const lines = ['date,open,high,low,close,volume,symbol'];
  for (let k = 0; k < 90; k++) {
    for (const b of walkBars(rng(700 + k), 160, { base: 5 + k, startTs: Date.UTC(2020, 0, 1) + (k % 7) * 86400000 })) {
      lines.push([b.d, b.o.toFixed(2), b.h.toFixed(2), b.l.toFixed(2), b.c.toFixed(2), b.v, 'L' + String(k).padStart(2, '0')].join(','));
    }
  }
  return lines.join('\n');
}

test('a long scan is written a window at a time and scrolls through every row', () => withPage(async (page) => {
  await chooseFile(page, 'long.csv', longScanCsv(), 'none');
  await waitToast(page, '已载入 long.csv · ' + 90 * 160 + ' 根K线');
  await page.click('#statsScope [data-scope="scan"]');
  await page.waitForFunction(() => KP.state.market !== null && document.querySelector('#statsWrap .scan-table'));
  await page.fill('#scanK', '20');
  await page.dispatchEvent('#scanK', 'change');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#btnScanCsv')]);
  const listed = fs.readFileSync(await download.path()).toString('utf8').slice(1).split('\r\n').slice(1).map((l) => l.split(','));
  const seen = await page.evaluate(async () => {
    const frame = () => new Promise((done) => requestAnimationFrame(done));
    const box = document.querySelector('#statsWrap .scan-scroll');
    const written = [];
    const rows = new Map();
    for (;;) {
      const trs = [...box.querySelectorAll('.scan-table tbody tr[data-r]')];
      written.push(trs.length);
      for (const tr of trs) {
        const cells = [...tr.cells].map((td) => td.textContent);
        const r = Number(tr.dataset.r);
        if (rows.has(r) && rows.get(r).join() !== cells.join()) throw new Error('row ' + r + ' changed');
        rows.set(r, cells);
      }
      // Every row the box shows is written: no gap row reaches into its view.
      const view = box.getBoundingClientRect();
      for (const gap of box.querySelectorAll('tr.scan-gap')) {
        const g = gap.getBoundingClientRect();
        if (g.bottom > view.top + 40 && g.top < view.bottom - 1) throw new Error('a gap in view at ' + box.scrollTop);
      }
      if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1) break;
      box.scrollTop += box.clientHeight * 0.7;
      await frame();
      await frame();
    }
    return { written, rows: [...rows].sort((a, b) => a[0] - b[0]) };
  });
  assert.ok(listed.length > 400, 'the fixture lists more rows than are written at once: ' + listed.length);
  assert.ok(Math.max(...seen.written) < listed.length / 2, 'a window of the rows is written');
  assert.deepEqual(seen.rows.map(([r]) => r), listed.map((f, k) => k));
  assert.deepEqual(seen.rows.map(([, c]) => [c[0], c[1].slice(0, 10), c[2]]), listed.map((f) => [f[0], f[1], f[3]]));
  // The last row, reached by scrolling, opens its symbol with its hit selected.
  const k = listed.length - 1;
  await page.click(`#statsWrap .scan-table tbody tr[data-r="${k}"] td:nth-child(4)`);
  const got = await page.evaluate(() => {
    const st = KP.state;
    const r = st.results[st.selected];
    return [st.symbol, r && r.date, r && r.label];
  });
  assert.deepEqual(got, [listed[k][0], listed[k][1], listed[k][3]]);
}));

// A file over the size read on the page (2 MB): its build stays in the worker that read it,
// which cuts the other workers' shares from it.
function bigCsv(seed = 500) {
  const lines = ['date,open,high,low,close,volume,symbol'];
  for (let k = 0; k < 32; k++) {
    const n = 1200 + 37 * k;
    for (const b of walkBars(rng(seed + k), n, { base: 6 + k, startTs: Date.UTC(2019, 0, 1) - k * 5 * 86400000 })) {
      lines.push([b.d, b.o.toFixed(2), b.h.toFixed(2), b.l.toFixed(2), b.c.toFixed(2), b.v, 'S' + String(k).padStart(2, '0')].join(','));
    }
  }
  return lines.join('\n');
}

test('the market-wide figures and the scan are the same with one worker and with three', async () => {
  for (const [name, csv] of [['scan.csv', scanCsv()], ['big.csv', bigCsv()]]) {
    if (name === 'big.csv') assert.ok(Buffer.byteLength(csv) > 2 * 1024 * 1024);
    const bars = csv.split('\n').length - 1;
    const seen = [];
    for (const workers of [1, 3]) {
      await withPage(async (page) => {
        assert.equal(await page.evaluate(() => KP.state.workers), workers);
        await chooseFile(page, name, csv, 'none');
        await page.waitForFunction((t) => document.getElementById('toast').textContent === t, '已载入 ' + name + ' · ' + bars + ' 根K线', { timeout: 20000 });
        await page.click('#statsScope [data-scope="market"]');
        await page.waitForFunction(() => KP.state.market !== null, null, { timeout: 20000 });
        const tiles = await page.$eval('#statsWrap', (el) => el.textContent);
        const market = await page.evaluate(() => JSON.stringify(KP.state.market, (k, v) => (['ms', 'sets', 'key'].includes(k) ? undefined : v)));
        // the run was shared: a helper per share beside the worker that read the file
        assert.ok(page.workers().length >= workers, workers + ' workers');
        await page.click('#statsScope [data-scope="scan"]');
        await page.fill('#scanK', '20');
        await page.dispatchEvent('#scanK', 'change');
        seen.push({ tiles, market, scan: await scanTable(page) });
      }, { url: PAGE_URL + '?workers=' + workers });
    }
    assert.ok(seen[0].scan.length > 10, name);
    assert.equal(seen[1].tiles, seen[0].tiles, name);
    assert.equal(seen[1].market, seen[0].market, name);
    assert.deepEqual(seen[1].scan, seen[0].scan, name);
  }
});

// Each worker keeps its run of the build's symbols after a shared run: the next run of the same
// build hands no columns over and gives the same figures, and a new build's run is that build's
// own (none of the runs kept of the last build is read).
test('a second run of a build reads the runs the workers kept, and a new build none of them', async () => {
  const files = [['a.csv', bigCsv(500)], ['b.csv', bigCsv(900)]];
  const marketOf = (page) => page.evaluate(() => JSON.stringify(KP.state.market, (k, v) => (['ms', 'sets', 'key'].includes(k) ? undefined : v)));
  const load = async (page, name, csv) => {
    await chooseFile(page, name, csv, 'none');
    await page.waitForFunction((t) => document.getElementById('toast').textContent === t, '已载入 ' + name + ' · ' + (csv.split('\n').length - 1) + ' 根K线', { timeout: 20000 });
  };
  // A run of 全部标的, again when it is on show already, and the part requests sent since
  // `from` (the load, or the run itself): how the first run among them and the run shown had
  // their columns (a run the page started again sends its own).
  const run = async (page, fromLoad) => {
    await page.evaluate((keep) => {
      if (!keep) window.__parts = [];
      KP.state.market = null;
    }, !!fromLoad);
    await page.click('#statsScope [data-scope="symbol"]');
    await page.click('#statsScope [data-scope="market"]');
    await page.waitForFunction(() => KP.state.market !== null, null, { timeout: 20000 });
    // The requests of the run shown (a run the page started again sent its own).
    const sent = await page.evaluate(() => window.__parts);
    const of = (run) => sent.filter(([, r]) => r === run).map(([how]) => how);
    return { market: await marketOf(page), parts: of(sent.length ? sent[sent.length - 1][1] : null), firstParts: of(sent.length ? sent[0][1] : null) };
  };
  const one = [];
  await withPage(async (page) => {
    for (const [name, csv] of files) {
      await load(page, name, csv);
      one.push((await run(page)).market);
    }
  }, { url: PAGE_URL + '?workers=1' });
  assert.notEqual(one[0], one[1]);
  await withPage(async (page) => {
    await page.evaluate(() => {
      const post = Worker.prototype.postMessage;
      Worker.prototype.postMessage = function (msg, transfer) {
        if (msg && msg.type === 'part' && window.__parts) window.__parts.push([msg.pack ? 'pack' : msg.share !== undefined ? 'share' : 'build', msg.run]);
        if (msg && msg.type === 'unshare' && window.__parts) window.__unshared = (window.__unshared || 0) + 1;
        return post.call(this, msg, transfer);
      };
    });
    await load(page, ...files[0]);
    const first = await run(page);
    assert.deepEqual(first.parts, ['pack', 'pack', 'pack']);
    assert.equal(first.market, one[0]);
    const again = await run(page);
    assert.deepEqual(again.parts, ['share', 'share', 'share']);
    assert.equal(again.market, one[0]);
    // 全部标的 on show: the new build's run starts with its load.
    await page.evaluate(() => {
      window.__parts = [];
    });
    await load(page, ...files[1]);
    const next = await run(page, true);
    assert.deepEqual(next.firstParts, ['pack', 'pack', 'pack']);
    assert.equal(next.market, one[1]);
    // Two workers: new runs for the two, and the third lets its run go.
    await page.evaluate(() => {
      window.__unshared = 0;
      KP.state.workers = 2;
    });
    const two = await run(page);
    assert.deepEqual(two.parts, ['pack', 'pack']);
    assert.equal(two.market, one[1]);
    assert.equal(await page.evaluate(() => window.__unshared), 1);
  }, { url: PAGE_URL + '?workers=3' });
});
