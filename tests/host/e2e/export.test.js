'use strict';
// Exports and file drops of the desktop edition: the page's own buttons, the real bridge and
// the host writing into a temporary HOME.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { openWindow, closeWindow, waitFor, findWindows, XTOOL } = require('./lib');
const { dropFile } = require('./drag');

let x, home, h;

test.before(async () => {
  ({ x, home, h } = await openWindow());
});

test.after(() => closeWindow({ x, home, h }));

const toastText = () => h.eval(`return document.getElementById('toast').textContent`);
const click = (id) => h.eval(`document.getElementById(${JSON.stringify(id)}).click(); return 1`);

// The results CSV of the current search as the page describes it: what both the host save and
// the browser download must carry byte for byte.
async function checkResultsCsv(bytes) {
  const expect = await h.eval(`return { dates: KP.state.results.map((r) => r.date), confirmed: KP.state.results.map((r) => r.confirmDate), symbol: KP.state.symbol }`);
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'starts with the byte-order mark');
  const text = bytes.subarray(3).toString('utf8');
  assert.ok(!text.endsWith('\r\n'), 'no line break after the last line');
  const lines = text.split('\r\n');
  assert.equal(lines[0], '日期,形态,类别,所处位置,形态日收盘,其后N根,终值变化%,收涨根数,最大上探%,最大回撤%,备注,标的,确认日');
  assert.ok(expect.dates.length > 0);
  assert.deepEqual(lines.slice(1).map((l) => l.split(',')[0]), expect.dates);
  for (const [k, l] of lines.slice(1).entries()) assert.ok(l.endsWith(',' + expect.symbol + ',' + expect.confirmed[k]), l);
}

async function csvName() {
  return h.eval(`const b = KP.state.bars; return 'TarselK线形态识别_结果_' + KP.state.symbol + '_' + b[0].d + '_' + b[b.length - 1].d + '.csv'`);
}

test('exporting the results CSV saves it through the host and says where', async () => {
  const name = await csvName();
  const file = path.join(home.exportDir, name);
  await click('btnCsv');
  await waitFor('the saved file', () => fs.existsSync(file));
  await waitFor('the toast', async () => (await toastText()) === '已保存：' + file);
  await checkResultsCsv(fs.readFileSync(file));
});

test('exporting the chart PNG saves an image twice the chart size plus its title band', async () => {
  const { name, w, h: ch } = await h.eval(`const c = document.getElementById('chart').getBoundingClientRect();
    return { name: 'TarselK线形态识别_图表_' + KP.state.symbol + '_' + KP.state.results.length + '个形态.png', w: Math.round(c.width), h: Math.round(c.height) }`);
  const file = path.join(home.exportDir, name);
  await click('btnPng');
  await waitFor('the saved image', () => fs.existsSync(file) && fs.statSync(file).size > 1000);
  const png = fs.readFileSync(file);
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  assert.equal(png.readUInt32BE(16), w * 2);
  assert.equal(png.readUInt32BE(20), (ch + 64) * 2);
  await waitFor('the toast', async () => (await toastText()) === '已保存：' + file);
});

test('when the host cannot write the file the page falls back to a real browser download', async () => {
  const name = await csvName();
  const saved = fs.readFileSync(path.join(home.exportDir, name));
  // A folder in the way of the file: the host save fails, as with a folder it may not write.
  fs.rmSync(path.join(home.exportDir, name));
  fs.mkdirSync(path.join(home.exportDir, name));
  const downloaded = path.join(home.exportDir, name.replace(/\.csv$/, ' (1).csv'));
  await click('btnCsv');
  await waitFor('the toast', async () => (await toastText()) === '已生成：' + name);
  await waitFor('the downloaded file', () => fs.existsSync(downloaded) && fs.statSync(downloaded).size === saved.length);
  assert.deepEqual(fs.readFileSync(downloaded), saved, 'the download carries the same bytes as the host save');
  fs.rmSync(path.join(home.exportDir, name), { recursive: true });
});

test('the sample CSV is saved through the host too', async () => {
  await click('btnSampleCsv');
  const file = path.join(home.exportDir, '示例K线数据.csv');
  await waitFor('the toast', async () => (await toastText()) === '已保存：' + file);
  const text = fs.readFileSync(file, 'utf8');
  assert.ok(text.startsWith('\ufeff'));
  assert.equal(text.slice(1), await h.eval(`return document.getElementById('sampleCsv').textContent.trim()`));
});

// The drop area's centre, with the price basis chosen (the page wants it before it accepts a
// file), and a note in the page of each File a drop event brings.
async function readyToDrop() {
  return h.eval(`
    const s = document.getElementById('csvAdjust');
    s.value = 'none';
    s.dispatchEvent(new Event('change'));
    window.__dropped = window.__dropped || [];
    if (!window.__hearing) {
      window.__hearing = true;
      document.addEventListener('drop', (e) => {
        for (const f of (e.dataTransfer && e.dataTransfer.files) || []) __dropped.push({ name: f.name, size: f.size, lastModified: f.lastModified });
      }, true);
    }
    const r = document.getElementById('drop').getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`);
}

test('a CSV file dropped from another program loads into the page', async () => {
  const csv = path.join(home.home, '拖入的日线.csv');
  fs.writeFileSync(csv, [
    'date,open,high,low,close,volume',
    '2024-01-02,10,11,9,10.5,100', '2024-01-03,10.5,11.5,10,11,120',
    '2024-01-04,11,12,10.5,11.8,130', '2024-01-05,11.8,12.2,11,11.2,90',
  ].join('\n') + '\n');
  // A File made from a copy of the bytes would carry the time of the drop.
  const modified = new Date('2021-03-04T05:06:07Z');
  fs.utimesSync(csv, modified, modified);
  const drop = await dropFile({ x, home, h }, csv, await readyToDrop());
  try {
    await waitFor('the dropped file to load', () => h.eval(`return KP.state.source === 'file' && KP.state.fileName === '拖入的日线.csv'`));
    assert.equal(await h.eval('return KP.state.bars.length'), 4);
    assert.deepEqual(await h.eval('return __dropped'),
      [{ name: '拖入的日线.csv', size: fs.statSync(csv).size, lastModified: modified.getTime() }], 'the file on disk itself');
  } finally {
    drop.end();
  }
});

// A terminal .day file of records [YYYYMMDD, open, high, low, close, volume], prices in cents.
function dayBytes(records) {
  const buf = Buffer.alloc(records.length * 32);
  records.forEach((r, k) => {
    for (let f = 0; f < 5; f++) buf.writeUInt32LE(r[f], k * 32 + 4 * f);
    buf.writeUInt32LE(r[5], k * 32 + 24);
  });
  return buf;
}

test('a folder dropped with a file beside it loads as in a browser: its files read, hidden and other files skipped and counted, a link to a folder named', async () => {
  const root = fs.mkdtempSync(path.join(home.home, 'drop-'));
  const put = (name, body) => {
    fs.mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    fs.writeFileSync(path.join(root, name), body);
  };
  const csv = (start) => ['date,open,high,low,close,volume']
    .concat([0, 1, 2, 3].map((k) => '2024-01-0' + (start + k) + ',10,11,9,10.5,100')).join('\n') + '\n';
  put('行情/600000.SH.csv', csv(2));
  put('行情/深市/sz000001.day', dayBytes([0, 1, 2].map((k) => [20240102 + k, 1012 + k, 1020 + k, 1000 + k, 1015 + k, 500])));
  put('行情/.隐藏.csv', csv(2));
  put('行情/.git/HEAD.txt', 'x');
  put('行情/说明.md', 'x');
  put('SH#600519.txt', csv(3));
  // Named rather than walked: it leads back out of the folder. Its name is text, not markup.
  fs.symlinkSync('..', path.join(root, '行情', '<img src=x onerror=__hit=1>上一层'));
  const drop = await dropFile({ x, home, h }, [path.join(root, '行情'), path.join(root, 'SH#600519.txt')], await readyToDrop());
  try {
    await waitFor('the folder to load', () => h.eval(`return KP.state.source === 'file' && KP.state.fileName === '3 个文件'`));
    assert.deepEqual(await h.eval('return KP.state.sets.map((s) => [s.symbol, s.bars.length]).sort()'),
      [['000001.SZ', 3], ['600000.SH', 4], ['600519.SH', 4]]);
    const meta = await h.eval(`return document.getElementById('dataMeta').textContent`);
    assert.match(meta, /共 4 个文件/);
    // .隐藏.csv and .git (one entry, as a browser counts a hidden folder) and 说明.md.
    assert.match(meta, /已跳过 3 个隐藏文件或其他类型的文件/);
    assert.match(meta, /「行情\/<img src=x onerror=__hit=1>上一层」是指向文件夹的链接，未读取/);
    assert.equal(await h.eval(`return document.querySelectorAll('#dataMeta img').length`), 0);
    assert.doesNotMatch(meta, /权限/);
  } finally {
    drop.end();
  }
});

test('a drop of something that cannot be read as a file says so and keeps the data on show', async () => {
  const cases = [
    { name: '不存在的日线.csv', make: () => {}, says: '找不到文件「不存在的日线.csv」（可能已被移动或删除）' },
    { name: '日线文件夹', make: (p) => fs.mkdirSync(p), says: '「日线文件夹」中没有可载入的文件（支持 .csv、.txt 与 .day 文件）' },
    { name: '管道.csv', make: (p) => execFileSync('mkfifo', [p]), says: '「管道.csv」不是普通文件，无法读取' },
  ];
  for (const c of cases) {
    const target = await readyToDrop();
    const before = await h.eval('return { name: KP.state.fileName, bars: KP.state.bars.length, dropped: __dropped.length }');
    const file = path.join(home.home, c.name);
    c.make(file);
    const drop = await dropFile({ x, home, h }, file, target);
    try {
      await waitFor(c.name + ' to be told', async () => (await toastText()) === '载入失败：' + c.says);
      assert.equal(await h.eval(`return document.querySelector('#dataMeta .err').textContent`), '载入失败：' + c.says);
      const after = await h.eval('return { name: KP.state.fileName, bars: KP.state.bars.length, dropped: __dropped.length }');
      assert.deepEqual(after, before, c.name + ': no file reached the page and the data stayed');
    } finally {
      drop.end();
    }
  }
});

test("a file chooser opened with a drop's type the host never handed out gets nothing; the page's own input gets the dialog", async () => {
  const answer = await h.eval(`
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = 'application/x-tarsel-drop-' + '0123456789abcdef'.repeat(2);
    return await new Promise((resolve) => {
      input.addEventListener('change', () => resolve('chosen ' + input.files.length));
      input.addEventListener('cancel', () => resolve('cancelled ' + input.files.length));
      input.click();
      setTimeout(() => resolve('no answer'), 5000);
    });`);
  assert.equal(answer, 'cancelled 0');
  assert.deepEqual(findWindows(x.display, 'Select File'), [], 'no dialog was shown');

  // The page's input takes several files: its dialog is the one for several.
  await click('file');
  const [dialog] = await waitFor('the file dialog', () => {
    const ids = findWindows(x.display, 'Select Files');
    return ids.length ? ids : null;
  });
  execFileSync(XTOOL, ['close', dialog], { env: home.env(x.display) });
  await waitFor('the dialog to close', () => findWindows(x.display, 'Select Files').length === 0);
});
