'use strict';
// Many files at once: a folder through the folder input and through a drop, with CSV and
// terminal .day files side by side, files the load skips or refuses, symbols from file names,
// and the bars of one symbol from two files merged by date.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { browserSuite, waitToast, text, barsCsv, plainBars, WORKER_MODES, expectWorker } = require('./page-helpers');

const { withPage } = browserSuite();

// .day bytes from records [YYYYMMDD, open, high, low, close, volume], prices as the integers the
// file holds.
function dayBytes(records) {
  const buf = Buffer.alloc(records.length * 32);
  records.forEach((r, k) => {
    buf.writeUInt32LE(r[0], k * 32);
    for (let f = 1; f <= 4; f++) buf.writeUInt32LE(r[f], k * 32 + 4 * f);
    buf.writeUInt32LE(r[5], k * 32 + 24);
  });
  return buf;
}
const dayRun = (n, base) => Array.from({ length: n }, (_, k) => [20240102 + k, base + k, base + k + 9, base + k - 9, base + k + 3, 500 + k]);

// A folder as a user has one: CSV exports without a symbol column, .day files (one in a
// subfolder, one damaged), a CSV the reader refuses, and files the load skips.
function writeFolder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarsel-many-'));
  const put = (name, body) => {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), body);
  };
  put('600000.SH.csv', barsCsv(plainBars(8, 10)));
  // The same symbol again from the fifth bar on, at other prices: three dates replaced.
  put('SH#600000.txt', barsCsv(plainBars(6, 20), { start: '2024-01-05' }));
  put('sh510300.day', dayBytes(dayRun(5, 4123))); // a fund: thousandths
  put('sh600519.day', dayBytes(dayRun(5, 168850))); // a share: cents
  put('sub/sz000001.day', dayBytes(dayRun(4, 1012)));
  put('sh600004.day', dayBytes(dayRun(5, 900).map((r, k) => (k === 2 ? [20240230].concat(r.slice(1)) : r))));
  // Unadjusted prices halved by a split after the third day.
  put('sh600010.day', dayBytes(dayRun(6, 2000).map((r, k) => (k < 3 ? r : [r[0]].concat(r.slice(1, 5).map((p) => p - 1000), r[5])))));
  put('bad.csv', 'when,price\n2024-01-02,1\n');
  put('.hidden.csv', barsCsv(plainBars(5)));
  put('notes.xls', 'x');
  return dir;
}

const symbols = (page) => page.evaluate(() => KP.state.sets.map((s) => s.symbol).sort());
const firstBar = (page, symbol) => page.evaluate((s) => {
  const b = KP.state.sets.find((x) => x.symbol === s).bars[0];
  return [b.d, b.o, b.h, b.l, b.c, b.v];
}, symbol);

// What a folder load must show, however it came.
async function expectFolder(page, { failed }) {
  assert.deepEqual(await symbols(page), ['000001.SZ', '510300.SH', '600000.SH', '600004.SH', '600010.SH', '600519.SH']);
  assert.deepEqual(await firstBar(page, '510300.SH'), ['2024-01-02', 4.123, 4.132, 4.114, 4.126, 500]);
  assert.deepEqual(await firstBar(page, '600519.SH'), ['2024-01-02', 1688.5, 1688.59, 1688.41, 1688.53, 500]);
  assert.equal(await page.$eval('#csvAdjust', (el) => el.value), 'none');
  assert.equal(await text(page, '#adjBadge'), '不复权 · CSV');
  const meta = await text(page, '#dataMeta');
  assert.match(meta, /已跳过 2 个隐藏文件或其他类型的文件/);
  assert.match(meta, /「bad\.csv」缺少必要列：date/);
  assert.match(meta, /「sh600004\.day」第 3 条记录的日期不是有效日期（20240230），已跳过/);
  assert.match(meta, /终端 \.day 文件为不复权数据，数据口径已设为不复权/);
  if (failed) assert.match(meta, new RegExp('「' + failed + '」文件无法读取'));
  // The symbol in two files: the later file's rows replace the dates both have.
  await page.selectOption('#symbol', '600000.SH');
  const merged = await page.evaluate(() => KP.state.bars.map((b) => [b.d, b.c]));
  assert.equal(merged.length, 10);
  assert.deepEqual(merged[4], ['2024-01-05', 20.1]);
  assert.deepEqual(merged[3], ['2024-01-04', 10.13]);
  assert.match(await text(page, '#dataMeta'), /4 行日期重复，已由其后同日期的行替换/);
  // The ex-rights warning of unadjusted data, as for a CSV file.
  await page.selectOption('#symbol', '600010.SH');
  assert.match(await text(page, '#notice'), /检测到 1 处疑似除权跳空/);
}

for (const mode of WORKER_MODES) {
  test(`a folder through the folder input (${mode.name}): CSV and .day files, skipped and refused ones told`, () => withPage(async (page) => {
    const dir = writeFolder();
    try {
      await page.selectOption('#csvAdjust', 'qfq');
      await page.setInputFiles('#folder', dir);
      await waitToast(page, '已载入 8 个文件 · 34 根K线，跳过 1 行');
      await expectFolder(page, {});
      expectWorker(page, mode);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }, mode.opts));
}

test('a dropped folder is walked through; an entry that cannot be read is named and the others load', () => withPage(async (page) => {
  const dir = writeFolder();
  try {
    const files = [];
    const walk = (rel) => {
      for (const name of fs.readdirSync(path.join(dir, rel))) {
        const p = path.join(rel, name);
        if (fs.statSync(path.join(dir, p)).isDirectory()) walk(p);
        else files.push([p, fs.readFileSync(path.join(dir, p)).toString('base64')]);
      }
    };
    walk('');
    await page.selectOption('#csvAdjust', 'qfq');
    await page.evaluate((list) => {
      // A folder entry as the browser gives one for a dropped folder, its entries in two batches.
      const fileEntry = (name, b64) => ({
        name, isFile: true, isDirectory: false,
        file: (ok, no) => (b64 === null ? setTimeout(() => no(new DOMException('gone', 'NotFoundError'))) : ok(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name))),
      });
      const dirEntry = (name, children) => ({
        name, isFile: false, isDirectory: true,
        createReader: () => {
          const batches = [children.slice(0, 2), children.slice(2), []];
          return { readEntries: (ok) => setTimeout(() => ok(batches.shift())) };
        },
      });
      const tree = {};
      for (const [p, b64] of list.concat([['broken.csv', null]])) {
        let at = tree;
        const parts = p.split('/');
        for (const part of parts.slice(0, -1)) at = at[part] = at[part] || {};
        at[parts[parts.length - 1]] = b64;
      }
      const build = (name, node) => (typeof node === 'object' && node !== null
        ? dirEntry(name, Object.keys(node).map((k) => build(k, node[k])))
        : fileEntry(name, node));
      const root = build('data', tree);
      const dt = { items: [{ kind: 'file', webkitGetAsEntry: () => root }], files: [] };
      const zone = document.getElementById('drop');
      const ev = new DragEvent('drop', { bubbles: true, cancelable: true });
      Object.defineProperty(ev, 'dataTransfer', { value: dt });
      zone.dispatchEvent(ev);
    }, files);
    await waitToast(page, '已载入 8 个文件 · 34 根K线，跳过 1 行');
    await expectFolder(page, { failed: 'data/broken.csv' });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}));

test('symbols from file names, when a file has no symbol column', () => withPage(async (page) => {
  const names = [
    ['600000.SH.csv', '600000.SH'], ['SH#600001.txt', '600001.SH'], ['sh600002.csv', '600002.SH'], ['sz000002.CSV', '000002.SZ'],
    ['000001.csv', '000001.SZ'], ['300750.csv', '300750.SZ'], ['510300.csv', '510300.SH'], ['159915.csv', '159915.SZ'],
    ['830799.csv', '830799.BJ'], ['920002.csv', '920002.BJ'], ['900901.csv', '900901.SH'], ['bj430047.txt', '430047.BJ'],
    ['我的数据.csv', '我的数据'],
  ];
  await page.selectOption('#csvAdjust', 'none');
  await page.setInputFiles('#file', names.map(([name], k) => ({ name, mimeType: 'text/csv', buffer: Buffer.from(barsCsv(plainBars(4, 10 + k))) })));
  await waitToast(page, '已载入 13 个文件 · 52 根K线');
  assert.deepEqual(await symbols(page), names.map((x) => x[1]).sort());
  // Each file's bars under its own symbol.
  for (const [k, [, symbol]] of names.entries()) assert.equal((await firstBar(page, symbol))[1], 10 + k, symbol);
  // Outside text stays text in the data line and the symbol list.
  assert.equal(await page.$$eval('#symbol option', (els) => els.some((o) => o.textContent === '我的数据')), true);
}));

test('a file whose name could inject markup is shown as text', () => withPage(async (page) => {
  await page.selectOption('#csvAdjust', 'none');
  const evil = '<img src=x onerror=window.__hit=1>.csv';
  await page.setInputFiles('#file', [
    { name: evil, mimeType: 'text/csv', buffer: Buffer.from('a,b\n1,2\n') },
    { name: '600000.csv', mimeType: 'text/csv', buffer: Buffer.from(barsCsv(plainBars(4))) },
  ]);
  await waitToast(page, '已载入 2 个文件 · 4 根K线');
  assert.match(await text(page, '#dataMeta'), /「<img src=x onerror=window\.__hit=1>\.csv」缺少必要列/);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#dataMeta img').length), 0);
}));

test('one cancel stops the whole load: the data on show stays, a later load is not mixed with it', () => withPage(async (page) => {
  const folder = (codes) => codes.map((code, k) => ({ name: 'sh' + code + '.day', b64: dayBytes(dayRun(5, 1000 + k)).toString('base64') }));
  // The folder chosen and, with `cancel`, the load cancelled in the same task, before any of it
  // can have come back: whether the cancel button was on show then.
  const choose = (list, cancel) => page.evaluate(([files, cancelNow]) => {
    const dt = new DataTransfer();
    for (const f of files) dt.items.add(new File([Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0))], f.name));
    const input = document.getElementById('folder');
    input.files = dt.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
    const button = document.getElementById('btnCancelLoad');
    const shown = !button.hidden;
    if (cancelNow) button.click();
    return shown;
  }, [list, cancel]);
  // Every symbol list the page shows, from here on.
  await page.evaluate(() => {
    window.__lists = [];
    new MutationObserver(() => window.__lists.push(Array.from(document.getElementById('symbol').options, (o) => o.value)))
      .observe(document.getElementById('symbol'), { childList: true });
  });
  const before = await symbols(page);
  assert.equal(await choose(folder(['600100', '600101', '600102']), true), true);
  assert.equal(await text(page, '#dataMeta'), '已取消载入');
  assert.equal(await page.$eval('#btnCancelLoad', (b) => b.hidden), true);
  assert.deepEqual(await symbols(page), before);
  await choose(folder(['600200', '600201']), false);
  await waitToast(page, '已载入 2 个文件 · 10 根K线');
  assert.deepEqual(await symbols(page), ['600200.SH', '600201.SH']);
  assert.equal(await text(page, '#adjBadge'), '不复权 · .day 日线');
  const shown = await page.evaluate(() => window.__lists.flat());
  assert.ok(!shown.some((s) => s.startsWith('6001')), shown.join(' '));
}));
