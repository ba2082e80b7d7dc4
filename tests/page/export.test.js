'use strict';
// Exports in a real browser: the results CSV and the chart PNG as the browser edition downloads
// them (names, bytes, sizes, contents), and the desktop edition's hand-over to the host's
// save_export command, with the browser download as its fallback.
const fs = require('fs');
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openCustom, waitToast, barsCsv, plainBars, dojiBars, tableRows, browserSuite } = require('./page-helpers');

const { browser, withPage } = browserSuite();

const APP = 'TarselK线形态识别';
const HEADER = ['日期', '形态', '类别', '所处位置', '形态日收盘', '其后N根', '终值变化%', '收涨根数', '最大上探%', '最大回撤%', '备注', '标的', '确认日'];


async function downloadOf(page, selector) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
  return { name: download.suggestedFilename(), bytes: fs.readFileSync(await download.path()) };
}

// Strict CSV reader: records end with CR LF, and a CR or LF anywhere else must sit inside a
// quoted field; quotes inside quoted fields are doubled.
function readCsv(text) {
  const rows = [];
  let row = [];
  let field = '';
  let i = 0;
  let quoted = false;
  while (i < text.length) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') { field += '"'; i += 2; continue; }
      if (ch === '"') { quoted = false; i++; continue; }
      field += ch;
      i++;
      continue;
    }
    if (ch === '"' && field === '') { quoted = true; i++; continue; }
    if (ch === '"') throw new Error('quote inside a bare field at ' + i);
    if (ch === ',') { row.push(field); field = ''; i++; continue; }
    if (ch === '\r' && text[i + 1] === '\n') { row.push(field); rows.push(row); row = []; field = ''; i += 2; continue; }
    if (ch === '\r' || ch === '\n') throw new Error('bare line break at ' + i);
    field += ch;
    i++;
  }
  row.push(field);
  rows.push(row);
  return rows;
}

function csvText(bytes) {
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'byte-order mark');
  const text = bytes.subarray(3).toString('utf8');
  assert.ok(!text.endsWith('\n'), 'no line break after the last line');
  return text;
}

// The line a result should give, from the record itself.
const fix2 = (x) => x.toFixed(2);
function expectedRow(r, n, symbol) {
  const s = r.stats;
  return [
    r.date, r.label, r.catName, r.position, fix2(r.close), String(n),
    s && s.full ? fix2(s.final * 100) : '', s ? String(s.upCount) : '',
    s ? fix2(s.maxUp * 100) : '', s ? fix2(s.maxDown * 100) : '', r.note || '', symbol, r.confirmDate,
  ];
}

test('results CSV: name from the whole series, BOM, CR LF, one line per result in order', () => withPage(async (page) => {
  // A narrower search range changes the lines but not the file name.
  await page.fill('#startDate', '2025-01-01');
  await page.dispatchEvent('#startDate', 'change');
  const st = await page.evaluate(() => ({ results: KP.state.results, n: KP.state.N, symbol: KP.state.symbol }));
  assert.ok(st.results.length > 5 && st.results[0].date >= '2025-01-01');
  const { name, bytes } = await downloadOf(page, '#btnCsv');
  assert.equal(name, `${APP}_结果_DEMO-A_2024-06-03_2026-04-03.csv`);
  await waitToast(page, '已生成：' + name);
  const rows = readCsv(csvText(bytes));
  assert.deepEqual(rows[0], HEADER);
  assert.deepEqual(rows.slice(1), st.results.map((r) => expectedRow(r, st.n, 'DEMO-A')));
  // Numbers as written: two decimals, minus sign only, close among them.
  for (const row of rows.slice(1)) {
    assert.match(row[4], /^\d+\.\d\d$/);
    for (const k of [6, 8, 9]) assert.match(row[k], /^(-?\d+\.\d\d)?$/);
  }
}));

test('results CSV: every hit, also those the results table has not written yet', () => withPage(async (page) => {
  await page.evaluate((csv) => KP.loadText(csv, 'many.csv', 'file', 'none'), barsCsv(dojiBars(400)));
  await waitToast(page, '已载入 many.csv · 400 根K线');
  const st = await page.evaluate(() => ({ results: KP.state.results, symbol: KP.state.symbol }));
  assert.ok(st.results.length > 300 && (await tableRows(page)) < st.results.length);
  const { bytes } = await downloadOf(page, '#btnCsv');
  assert.deepEqual(readCsv(csvText(bytes)).slice(1), st.results.map((r) => expectedRow(r, 5, st.symbol)));
}));

test('results CSV: short windows near the end; symbols with commas, quotes or a lone CR stay one field', () => withPage(async (page) => {
  // A quiet rise with a gap up three bars before the end and one on the last bar.
  const t0 = Date.UTC(2024, 0, 1);
  const bars = plainBars(40).map((r, i) => [
    new Date(t0 + i * 86400000).toISOString().slice(0, 10),
    ...r.map((v) => v + (i >= 37 ? 0.5 : 0) + (i >= 39 ? 0.5 : 0)),
    1000000 + i,
  ]);
  for (const name of ['浦发,"银行"', '浦发\r银行']) {
    await page.evaluate((d) => KP.applyOnline(d, 'qfq'), { ts_code: '600000.SH', name, bars });
    const st = await page.evaluate(() => ({ results: KP.state.results, symbol: KP.state.symbol }));
    assert.equal(st.symbol, '600000.SH ' + name);
    const { bytes } = await downloadOf(page, '#btnCsv');
    const got = readCsv(csvText(bytes));
    assert.deepEqual(got.slice(1), st.results.map((r) => expectedRow(r, 5, st.symbol)));

    const gap = (k) => got.find((row) => row[1] === '向上跳空' && row[0] === bars[k][0]);
    // Two bars after the first gap: no final change (not a full window), the rest from those two.
    const partial = gap(37);
    assert.deepEqual(partial.slice(5, 10).map((v) => v !== ''), [true, false, true, true, true]);
    assert.equal(partial[7], '2');
    // Nothing after the last bar.
    assert.deepEqual(gap(39).slice(5, 10), ['5', '', '', '', '']);
  }
}));

// Decodes a PNG in the page and compares its chart part with the chart canvas laid over the
// image's background colour. Returns sizes, the largest and mean channel difference, and what the
// title area holds.
const comparePng = (page, b64) => page.evaluate(async (data) => {
  const img = new Image();
  img.src = 'data:image/png;base64,' + data;
  await img.decode();
  const c = document.createElement('canvas');
  c.width = img.naturalWidth;
  c.height = img.naturalHeight;
  const g = c.getContext('2d');
  g.drawImage(img, 0, 0);
  const png = g.getImageData(0, 0, c.width, c.height).data;
  const chart = document.getElementById('chart');
  const cw = chart.clientWidth;
  const ch = chart.clientHeight;
  const src = chart.getContext('2d').getImageData(0, 0, chart.width, chart.height).data;
  const ratio = chart.width / cw;
  const bg = [0x0e, 0x13, 0x17];
  let max = 0;
  let sum = 0;
  let n = 0;
  const add = (have, s) => {
    const a = src[s + 3] / 255;
    for (let k = 0; k < 3; k++) {
      const d = Math.abs(have(k) - (src[s + k] * a + bg[k] * (1 - a)));
      if (d > max) max = d;
      sum += d;
      n++;
    }
  };
  const at = (x, y, k) => png[((y + 128) * c.width + x) * 4 + k];
  if (ratio === 2) {
    // The image's chart part is the backing store itself, pixel for pixel.
    for (let y = 0; y < chart.height; y++) {
      for (let x = 0; x < chart.width; x++) add((k) => at(x, y, k), (y * chart.width + x) * 4);
    }
  } else {
    // Each 2 × 2 block of the image against the canvas pixel it was enlarged from.
    for (let y = 0; y < ch; y++) {
      for (let x = 0; x < cw; x++) {
        add((k) => (at(2 * x, 2 * y, k) + at(2 * x + 1, 2 * y, k) + at(2 * x, 2 * y + 1, k) + at(2 * x + 1, 2 * y + 1, k)) / 4,
          (y * chart.width + x) * 4);
      }
    }
  }
  // Title area: bright text pixels on the background; the corner is plain background.
  let bright = 0;
  for (let y = 24; y < 56; y++) for (let x = 28; x < 400; x++) if (png[(y * c.width + x) * 4] > 180) bright++;
  return {
    size: [c.width, c.height], css: [cw, ch], max, mean: sum / n, bright,
    corner: Array.from(png.slice((10 * c.width + c.width - 10) * 4, (10 * c.width + c.width - 10) * 4 + 4)),
  };
}, b64);

for (const ratio of [1, 2]) {
  test(`chart PNG at pixel ratio ${ratio}: name, twice the chart's size plus the title band, the chart as shown`, () => withPage(async (page) => {
    // With a result selected, so the band is part of the picture.
    await page.click('#tbody tr[data-i="2"]');
    const st = await page.evaluate(() => ({ n: KP.state.results.length }));
    // Texts written onto the image, with where and how.
    await page.evaluate(() => {
      const fillText = CanvasRenderingContext2D.prototype.fillText;
      window.__texts = [];
      CanvasRenderingContext2D.prototype.fillText = function (t, x, y) {
        if (this.canvas.id !== 'chart') window.__texts.push([t, x, y, this.font, this.fillStyle, this.textAlign]);
        return fillText.apply(this, arguments);
      };
    });
    const { name, bytes } = await downloadOf(page, '#btnPng');
    assert.equal(name, `${APP}_图表_DEMO-A_${st.n}个形态.png`);
    const family = '-apple-system, "Microsoft YaHei", sans-serif';
    assert.deepEqual(await page.evaluate(() => window.__texts), [
      [`DEMO-A  ${APP}`, 14, 26, '600 15px ' + family, '#e2e9ef', 'left'],
      [`2024-06-03 — 2026-04-03 · 命中 ${st.n} 个形态 · N=5 · 仅检索与呈现，不构成投资建议`, 14, 43, '11px ' + family, '#8b9aa8', 'left'],
    ]);
    await waitToast(page, '已生成：' + name);
    assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    const r = await comparePng(page, bytes.toString('base64'));
    assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], r.size);
    assert.deepEqual(r.size, [r.css[0] * 2, (r.css[1] + 64) * 2]);
    assert.deepEqual(r.corner, [0x0e, 0x13, 0x17, 255]);
    assert.ok(r.bright > 200, 'title drawn: ' + r.bright);
    // At ratio 2 the chart is copied as it is; at ratio 1 it is enlarged twofold (smoothing
    // blurs edges a little, the picture stays the same).
    if (ratio === 2) assert.ok(r.max <= 3, JSON.stringify(r));
    else assert.ok(r.mean < 3, JSON.stringify(r));
  }, { deviceScaleFactor: ratio }));
}

// A stand-in for the desktop host: records save_export calls, answers with a path or fails.
function fakeHost() {
  window.__saves = [];
  window.__hostFails = false;
  window.tarselHost = {
    invoke(command, args) {
      if (command !== 'save_export') return Promise.reject('unsupported');
      window.__saves.push(args);
      if (window.__hostFails) return Promise.reject('写入失败 (os error 13)');
      return Promise.resolve('/home/u/Downloads/TarselK线形态识别/' + args.name);
    },
  };
}

test('desktop edition: exports go to save_export as Base64, a failure falls back to the download', async () => {
  const { context, page, errors } = await openCustom(browser(), { before: (p) => p.addInitScript(fakeHost) });
  try {
    let downloads = 0;
    page.on('download', () => downloads++);
    const saved = async (selector) => {
      const count = await page.evaluate(() => window.__saves.length);
      await page.click(selector);
      await page.waitForFunction((c) => window.__saves.length > c, count);
      const args = await page.evaluate(() => window.__saves[window.__saves.length - 1]);
      await waitToast(page, '已保存：/home/u/Downloads/TarselK线形态识别/' + args.name);
      assert.equal(typeof args.dataBase64, 'string');
      assert.match(args.dataBase64, /^[A-Za-z0-9+/]*={0,2}$/);
      const bytes = Buffer.from(args.dataBase64, 'base64');
      assert.equal(bytes.toString('base64'), args.dataBase64);
      return { name: args.name, bytes };
    };

    const csv = await saved('#btnCsv');
    assert.equal(csv.name, `${APP}_结果_DEMO-A_2024-06-03_2026-04-03.csv`);
    assert.deepEqual(readCsv(csvText(csv.bytes))[0], HEADER);

    // The sample is larger than one 32 KiB piece of the encoder.
    const sample = await saved('#btnSampleCsv');
    const text = await page.$eval('#sampleCsv', (el) => el.textContent.trim());
    assert.equal(sample.name, '示例K线数据.csv');
    assert.ok(sample.bytes.length > 32768);
    assert.ok(sample.bytes.equals(Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(text, 'utf8')])));

    const png = await saved('#btnPng');
    assert.deepEqual([...png.bytes.subarray(1, 4)], [0x50, 0x4e, 0x47]);
    const r = await comparePng(page, png.bytes.toString('base64'));
    assert.deepEqual([png.bytes.readUInt32BE(16), png.bytes.readUInt32BE(20)], r.size);
    assert.equal(downloads, 0);

    // The host fails: the user is told, then gets the very same file from the browser.
    await page.evaluate(() => {
      window.__hostFails = true;
      window.__toasts = [];
      // Every text the toast is given, even one replaced within the same task.
      new MutationObserver((records) => {
        for (const rec of records) for (const node of rec.addedNodes) window.__toasts.push(node.textContent);
      }).observe(document.getElementById('toast'), { childList: true });
    });
    const fallback = await downloadOf(page, '#btnCsv');
    assert.equal(fallback.name, csv.name);
    assert.ok(fallback.bytes.equals(csv.bytes));
    await waitToast(page, '已生成：' + csv.name);
    assert.deepEqual(await page.evaluate(() => window.__toasts.slice(-2)), ['保存失败，改用浏览器下载', '已生成：' + csv.name]);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
