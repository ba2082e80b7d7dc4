'use strict';
// The file forms users really have, each chosen through the page's file input: a spreadsheet
// saved in the Chinese code page (GB18030), a broker terminal's export with a title line and a
// footer, and the three-line header of the Python Yahoo Finance client.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { browserSuite, waitToast, text, WORKER_MODES, expectWorker } = require('./page-helpers');

const { withPage } = browserSuite();
const FIXTURES = path.join(__dirname, '..', 'fixtures');

async function chooseFixture(page, name, basis) {
  await page.selectOption('#csvAdjust', basis);
  await page.setInputFiles('#file', { name, mimeType: 'text/csv', buffer: fs.readFileSync(path.join(FIXTURES, name)) });
}

// The bars the page installed, as [date, open, high, low, close, volume].
const installed = (page) => page.evaluate(() => KP.state.bars.map((b) => [b.d, b.o, b.h, b.l, b.c, b.v]));

test('GB18030 bytes are decoded as GB18030 and the data line says so; UTF-8 stays UTF-8', () => withPage(async (page) => {
  await chooseFixture(page, 'gbk-sheet.csv', 'qfq');
  await waitToast(page, '已载入 gbk-sheet.csv · 40 根K线');
  const ui = await page.evaluate(() => ({ headers: KP.state.headers, symbol: KP.state.symbol, map: KP.state.map }));
  assert.deepEqual(ui.headers, ['日期', '股票代码', '开盘价', '最高价', '最低价', '收盘价', '成交量']);
  assert.equal(ui.symbol, '600000');
  assert.deepEqual(ui.map, { date: 0, open: 2, high: 3, low: 4, close: 5, volume: 6, symbol: 1 });
  const bars = await installed(page);
  assert.equal(bars.length, 40);
  assert.deepEqual(bars[0], ['2024-01-02', 10, 10.12, 9.9, 10.02, 100000]);
  assert.match(await text(page, '#dataMeta'), /GB18030/);

  // The same table written as UTF-8 loads alike, without the encoding line.
  const utf8 = fs.readFileSync(path.join(FIXTURES, 'gbk-sheet.csv'));
  const asText = new TextDecoder('gb18030').decode(utf8);
  await page.setInputFiles('#file', { name: 'utf8.csv', mimeType: 'text/csv', buffer: Buffer.from(asText, 'utf8') });
  await waitToast(page, '已载入 utf8.csv · 40 根K线');
  assert.deepEqual(await installed(page), bars);
  assert.doesNotMatch(await text(page, '#dataMeta'), /GB18030/);
}));

test('broker terminal export: header found on line 2, footer skipped, a basis unlike the title is told', () => withPage(async (page) => {
  await chooseFixture(page, 'broker-title.txt', 'none');
  await waitToast(page, '已载入 broker-title.txt · 30 根K线，跳过 1 行');
  const bars = await installed(page);
  assert.deepEqual(bars[0], ['2024-03-01', 8, 8.13, 7.92, 8.05, 100000]);
  assert.equal(bars[29][0], '2024-04-11');
  const meta = await text(page, '#dataMeta');
  assert.match(meta, /600000 浦发银行 日线 前复权/);
  assert.match(meta, /GB18030/);
  let notice = await page.evaluate(() => ({ hidden: notice.hidden, text: notice.textContent, cls: notice.className }));
  assert.equal(notice.hidden, false);
  assert.match(notice.text, /文件标题注明「前复权」，所选数据口径为「不复权」/);
  assert.equal(notice.cls, 'notice warn');

  // Choosing the basis the title names clears the message without a reload.
  await page.selectOption('#csvAdjust', 'qfq');
  notice = await page.evaluate(() => ({ hidden: notice.hidden, text: notice.textContent }));
  assert.ok(notice.hidden || !/文件标题注明/.test(notice.text), notice.text);

  // Loaded with the matching basis there is no message at all.
  await chooseFixture(page, 'yahoo-3line.csv', 'none');
  await waitToast(page, '已载入 yahoo-3line.csv · 25 根K线');
  await chooseFixture(page, 'broker-title.txt', 'qfq');
  await waitToast(page, '已载入 broker-title.txt · 30 根K线，跳过 1 行');
  assert.equal(await page.evaluate(() => notice.hidden), true);
}));

test('Yahoo Finance three-line header loads without mapping, named by its ticker', () => withPage(async (page) => {
  await chooseFixture(page, 'yahoo-3line.csv', 'unknown');
  await waitToast(page, '已载入 yahoo-3line.csv · 25 根K线');
  const ui = await page.evaluate(() => ({ map: KP.state.map, symbol: KP.state.symbol, title: chartTitle.textContent }));
  assert.deepEqual(ui.map, { date: 0, open: 4, high: 2, low: 3, close: 1, volume: 5, symbol: -1 });
  assert.equal(ui.symbol, 'AAPL');
  assert.match(ui.title, /^AAPL/);
  const bars = await installed(page);
  assert.deepEqual(bars[0], ['2024-05-01', 180, 182.31, 178.2, 180.5, 100000]);
  assert.match(await text(page, '#dataMeta'), /Yahoo Finance/);
}));

test('a plain file whose first line is not a header still fails as before', () => withPage(async (page) => {
  // Line 2 is data, not a header: nothing is skipped over and the missing column is named.
  await page.selectOption('#csvAdjust', 'none');
  await page.setInputFiles('#file', { name: 'bad.csv', mimeType: 'text/csv',
    buffer: Buffer.from('日期,开盘,最高,最低,收市\n2024-01-02,1,2,0.5,1.5\n2024-01-03,1,2,0.5,1.5\n', 'utf8') });
  await waitToast(page, '载入失败：缺少必要列：close');
}));

// A file above the size that is read off the page's own work (in the worker, or in slices where
// there is none): grouped by symbol, or with its symbols mixed, it gives the very sets and skipped count of one build over the whole text, and so does a change
// of the column map afterwards.
function bigCsv(mixed) {
  const { rng, walkBars } = require('../lib/gen');
  const lines = ['date,open,high,low,close,volume,symbol'];
  const blocks = [];
  for (let k = 0; k < 80; k++) {
    const sym = 'S' + String(k).padStart(3, '0');
    const n = k === 7 ? 2 : 700 + (k % 5) * 60; // S007 has two rows only and is left out
    blocks.push(walkBars(rng(k + 1), n, { base: 10 + k, startTs: Date.UTC(2015, 0, 5) })
      .map((b) => [b.d, b.o.toFixed(2), b.h.toFixed(2), b.l.toFixed(2), b.c.toFixed(2), b.v, sym].join(',')));
  }
  blocks[3][10] = blocks[3][10].replace(/,[0-9.]+,/, ',bad,'); // a skipped row
  if (mixed) {
    const longest = Math.max(...blocks.map((b) => b.length));
    for (let i = 0; i < longest; i++) for (const b of blocks) if (i < b.length) lines.push(b[i]);
  } else {
    for (const b of blocks) lines.push(...b);
  }
  return lines.join('\r\n');
}

const sameAsOneBuild = (page) => page.evaluate(() => {
  const E = KP.engine;
  const want = E.buildBars(E.parseCSV(window.__text), KP.state.map);
  return JSON.stringify(KP.state.sets) === JSON.stringify(want.sets) ? want.skipped : -1;
});

// Both ways a large file is read: in the worker, and in slices on a page without Worker.
for (const mode of WORKER_MODES) {
  test(`a large file loads with the sets and skipped rows of one whole build (${mode.name})`, () => withPage(async (page) => {
    for (const mixed of [false, true]) {
      const csv = bigCsv(mixed);
      assert.ok(csv.length > 2.5 * 1024 * 1024);
      await page.evaluate((t) => { window.__text = t; }, csv);
      const name = mixed ? 'mixed.csv' : 'grouped.csv';
      await page.selectOption('#csvAdjust', 'none');
      await page.setInputFiles('#file', { name, mimeType: 'text/csv', buffer: Buffer.from(csv, 'utf8') });
      await page.waitForFunction((n) => document.getElementById('toast').textContent.startsWith('已载入 ' + n), name, { timeout: 60000 });
      assert.equal(await sameAsOneBuild(page), 1);
      assert.equal(await page.evaluate(() => KP.state.sets.length), 79);
      assert.match(await text(page, '#toast'), /，跳过 1 行$/);
    }
    // A new map builds again: from the text the page kept, or in the worker from the file read again.
    await page.evaluate(() => { mapBox.open = true; });
    await page.selectOption('#map-volume', '-1');
    await page.waitForFunction(() => KP.state.sets.length && KP.state.sets[0].bars[0].v === 0, null, { timeout: 60000 });
    assert.equal(await sameAsOneBuild(page), 1);
    expectWorker(page, mode);
  }, mode.opts));
}

// A market-wide run asked for while a large file is still being read (a change of N with 全部标的
// on) must not stop the reading: the file loads whole, and the run that follows covers it.
for (const mode of WORKER_MODES) {
  test(`a market-wide run asked for during a large load leaves the load whole (${mode.name})`, () => withPage(async (page) => {
    const { rng, walkBars } = require('../lib/gen');
    const small = ['date,open,high,low,close,volume,symbol'];
    for (const sym of ['X1', 'X2']) {
      for (const b of walkBars(rng(sym.length + sym.charCodeAt(1)), 300, { base: 20, startTs: Date.UTC(2020, 0, 6) })) {
        small.push([b.d, b.o.toFixed(2), b.h.toFixed(2), b.l.toFixed(2), b.c.toFixed(2), b.v, sym].join(','));
      }
    }
    await page.selectOption('#csvAdjust', 'none');
    await page.setInputFiles('#file', { name: 'two.csv', mimeType: 'text/csv', buffer: Buffer.from(small.join('\n')) });
    await waitToast(page, '已载入 two.csv · 600 根K线');
    await page.click('#statsScope [data-scope="market"]');
    await page.waitForFunction(() => KP.state.market !== null && KP.state.market.symbols === 2);
    const csv = bigCsv(true);
    await page.evaluate((t) => { window.__text = t; }, csv);
    await page.setInputFiles('#file', { name: 'during.csv', mimeType: 'text/csv', buffer: Buffer.from(csv, 'utf8') });
    // Well into the reading of the rows.
    await page.waitForFunction(() => Number((/正在载入… ([0-9]+)%/.exec(document.getElementById('dataMeta').textContent) || [])[1]) >= 40, null, { timeout: 60000, polling: 5 });
    await page.selectOption('#fwd', '10');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('已载入 during.csv'), null, { timeout: 60000 });
    assert.equal(await sameAsOneBuild(page), 1);
    await page.waitForFunction(() => KP.state.market !== null && KP.state.market.symbols === 79 && KP.state.market.N === 10, null, { timeout: 60000 });
    expectWorker(page, mode);
  }, mode.opts));
}

// Large files in the code page: read piece by piece, a file whose first non-UTF-8 bytes come
// megabytes in is read again from the start as GB18030; a title line and a footer in GB18030
// around a large body are found as in a small file.
for (const mode of WORKER_MODES) {
  test(`large GB18030 files: late code-page bytes, title line and footer over a large body (${mode.name})`, () => withPage(async (page) => {
    const raw = fs.readFileSync(path.join(FIXTURES, 'broker-title.txt'));
    const lines = [];
    for (let at = 0; at < raw.length;) {
      let end = raw.indexOf(0x0a, at);
      if (end < 0) end = raw.length;
      lines.push(raw.subarray(at, end).toString('latin1').replace(/\r$/, ''));
      at = end + 1;
    }
    const title = Buffer.from(lines[0], 'latin1');
    const footer = Buffer.from(lines.filter((l) => l.trim()).pop(), 'latin1');
    const name = title.subarray(title.indexOf(0x20) + 1, title.indexOf(0x20, title.indexOf(0x20) + 1)); // 浦发银行
    const body = bigCsv(false);
    const cases = [
      { file: 'late.csv', bytes: Buffer.concat([Buffer.from(body.slice(0, body.indexOf('S079')), 'latin1'), ...body.slice(body.indexOf('S079')).split('S079').flatMap((p, k) => (k ? [name, Buffer.from(p, 'latin1')] : [Buffer.from(p, 'latin1')]))]),
        sets: 79, skipped: 1, strip: false, symbol: '浦发银行' },
      { file: 'big-title.txt', bytes: Buffer.concat([title, Buffer.from('\r\n'), Buffer.from(body, 'latin1'), Buffer.from('\r\n'), footer, Buffer.from('\r\n')]),
        sets: 79, skipped: 2, strip: true, symbol: 'S000' },
    ];
    for (const c of cases) {
      assert.ok(c.bytes.length > 2.5 * 1024 * 1024);
      let decoded = new TextDecoder('gb18030').decode(c.bytes);
      if (c.strip) decoded = decoded.slice(decoded.indexOf('\n') + 1);
      await page.evaluate((t) => { window.__text = t; }, decoded);
      await page.selectOption('#csvAdjust', 'qfq');
      await page.setInputFiles('#file', { name: c.file, mimeType: 'text/csv', buffer: c.bytes });
      await page.waitForFunction((n) => document.getElementById('toast').textContent.startsWith('已载入 ' + n), c.file, { timeout: 60000 });
      assert.equal(await sameAsOneBuild(page), c.skipped);
      assert.equal(await page.evaluate(() => KP.state.sets.length), c.sets);
      assert.ok(await page.evaluate((s) => KP.state.sets.some((x) => x.symbol === s), c.symbol));
      assert.match(await text(page, '#toast'), new RegExp('，跳过 ' + c.skipped + ' 行$'));
      const meta = await text(page, '#dataMeta');
      assert.match(meta, /GB18030/);
      if (c.strip) assert.match(meta, /600000 浦发银行 日线 前复权/);
    }
    expectWorker(page, mode);
  }, mode.opts));
}

// The worker keeps the build, not the text: a new column map reads the file again. A file gone
// from the disk meanwhile is told, and the data on show stays as it was.
test('a large file removed from the disk: a new column map says it cannot be read again and keeps the data shown', () => withPage(async (page) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarsel-gone-'));
  try {
    const file = path.join(dir, 'gone.csv');
    fs.writeFileSync(file, bigCsv(true));
    await page.selectOption('#csvAdjust', 'none');
    await page.setInputFiles('#file', file);
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('已载入 gone.csv'), null, { timeout: 60000 });
    expectWorker(page, WORKER_MODES[0]);
    await page.evaluate(() => {
      const st = KP.state;
      window.__shown = { sets: st.sets, bars: st.bars, text: JSON.stringify([st.sets, st.bars]) };
    });
    assert.equal(await page.evaluate(() => KP.state.sets.length), 79);

    fs.rmSync(file);
    await page.evaluate(() => { mapBox.open = true; });
    await page.selectOption('#map-volume', '-1');
    const message = '无法再次读取文件「gone.csv」（文件可能已被移动或改动），请重新选择文件';
    await page.waitForFunction((m) => document.getElementById('dataMeta').textContent.includes(m), message, { timeout: 60000 });
    const kept = await page.evaluate(() => {
      const st = KP.state;
      const was = window.__shown;
      return { sameSets: st.sets === was.sets, sameBars: st.bars === was.bars, equal: JSON.stringify([st.sets, st.bars]) === was.text };
    });
    assert.deepEqual(kept, { sameSets: true, sameBars: true, equal: true });
    assert.ok(await page.evaluate(() => KP.state.bars[0].v > 0), 'the bars on show keep their volume');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}));
