'use strict';
// Data loading in a real browser: the basis rule, chooser and drop zone, the column-mapping grid,
// untrusted names, the data notices, online bars, the sample download; and the embedded sample.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const { loadEngine, PAGE } = require('../lib/engine');
const { openCustom, chooseFile, dropFile, waitToast, text, barsCsv, plainBars, browserSuite } = require('./page-helpers');

const BASIS_TOAST = '请先选择数据口径（不复权 / 前复权 / 后复权 / 不确定）';

const { browser, withPage } = browserSuite();

const snapshot = (page) => page.evaluate(() => ({
  source: KP.state.source, symbol: KP.state.symbol, bars: KP.state.bars.length, results: KP.state.results.length,
  title: document.getElementById('chartTitle').textContent,
}));

test('a file needs a basis: refused without one, loaded by chooser or drop once chosen', () => withPage(async (page) => {
  const sample = await snapshot(page);
  const csv = barsCsv(plainBars(40)) + '\n2024-03-01,abc,1,1,1,100\nnot-a-date,1,2,0.5,1,100';

  await chooseFile(page, 'bars.csv', csv);
  await waitToast(page, BASIS_TOAST);
  assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.getElementById('file').value]), ['csvAdjust', '']);
  await page.evaluate(() => { document.getElementById('toast').textContent = ''; document.getElementById('btnRun').focus(); });
  await dropFile(page, 'bars.csv', csv);
  await waitToast(page, BASIS_TOAST);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'csvAdjust');
  assert.deepEqual(await snapshot(page), sample, 'nothing loaded without a basis');

  await chooseFile(page, 'bars.csv', csv, 'qfq');
  await waitToast(page, '已载入 bars.csv · 40 根K线，跳过 2 行');
  const s = await page.evaluate(() => ({
    state: [KP.state.source, KP.state.dataAdjust, KP.state.symbol, KP.state.fileName, KP.state.bars.length],
    view: KP.chart.view(),
    badge: adjBadge.textContent,
    symbolHidden: symbolField.hidden,
    mapState: mapState.textContent,
    meta: dataMeta.textContent,
    dates: [startDate.value, endDate.value, startDate.min, endDate.max],
    notice: notice.hidden,
    range: resultRange.textContent,
  }));
  assert.deepEqual(s.state, ['file', 'qfq', '全部数据', 'bars.csv', 40]);
  assert.deepEqual(s.view, { start: 0, count: 40 });
  assert.equal(s.badge, '前复权 · CSV');
  assert.ok(s.symbolHidden);
  assert.equal(s.mapState, '自动匹配');
  assert.equal(s.meta, '当前：全部数据 · 40 根2024-01-01 ~ 2024-02-23');
  assert.deepEqual(s.dates, ['2024-01-01', '2024-02-23', '2024-01-01', '2024-02-23']);
  assert.ok(s.notice);
  assert.equal(s.range, '2024-01-01 — 2024-02-23 · N=5');

  await dropFile(page, 'dropped.csv', barsCsv(plainBars(25)));
  await waitToast(page, '已载入 dropped.csv · 25 根K线');
  assert.equal(await page.evaluate(() => KP.state.bars.length), 25);

  // Back to the sample: the basis select keeps its value.
  await page.click('#btnSample');
  await waitToast(page, '已载入 内置示例数据（合成） · 780 根K线');
  assert.deepEqual(await page.evaluate(() => [KP.state.source, csvAdjust.value, adjBadge.textContent]), ['sample', 'qfq', '示例数据 · 合成']);
}));

test('load failures keep the series; a missing column is fixed in the mapping grid', () => withPage(async (page) => {
  const sample = await snapshot(page);

  await chooseFile(page, 'empty.csv', '\n  \n', 'none');
  await waitToast(page, '载入失败：文件内容为空');
  assert.equal(await page.$eval('#dataMeta .err', (el) => el.textContent), '载入失败：文件内容为空');
  assert.deepEqual(await snapshot(page), sample);

  const rows = plainBars(30);
  const csv = barsCsv(rows, { header: '日期,开盘,最高,最低,收市,成交量' });
  await chooseFile(page, 'closeless.csv', csv, 'none');
  await waitToast(page, '载入失败：缺少必要列：close');
  assert.equal(await text(page, '#dataMeta'), '载入失败：缺少必要列：close');
  const after = await snapshot(page);
  assert.deepEqual({ ...after, source: 'sample' }, sample, 'previous series, results and chart stay');
  assert.equal(after.source, 'file');
  assert.equal(await text(page, '#adjBadge'), '不复权 · CSV');

  await page.click('#mapBox summary');
  const grid = await page.evaluate(() => [...document.querySelectorAll('#mapGrid select')].map((s) =>
    s.dataset.key + '=' + s.value + ':' + s.options[0].textContent + ':' + [...s.options].slice(1).map((o) => o.textContent).join('|')));
  const heads = '日期|开盘|最高|最低|收市|成交量';
  assert.deepEqual(grid, ['date=0:（未匹配）:', 'open=1:（未匹配）:', 'high=2:（未匹配）:', 'low=3:（未匹配）:',
    'close=-1:（未匹配）:', 'volume=5:（不使用）:', 'symbol=-1:（不使用）:'].map((g) => g + heads));
  await page.selectOption('#map-close', '4');
  await waitToast(page, '已载入 closeless.csv · 30 根K线');
  assert.deepEqual(await page.evaluate(() => [KP.state.symbol, KP.state.bars.length, KP.state.bars[29].c, KP.state.map.close]),
    ['全部数据', 30, Number(rows[29][3].toFixed(2)), 4]);
}));

// Files as careless tools and hand edits produce them. Each loads through the page's loader (the
// text put together in the page from `rows` by `csv`: some are megabytes) and ends in a message or
// a sound answer; `check` reads what the user sees.
test('hostile and unusual files: each ends in a clear message or a sound answer', () => withPage(async (page) => {
  const rows = (n, f) => Array.from({ length: n }, (_, i) => f(i)).join('\n');
  const day = (i) => new Date(Date.UTC(2024, 0, 1) + i * 86400000).toISOString().slice(0, 10);
  const plain = (i) => `${day(i)},${(10 + i * 0.01).toFixed(2)},${(10.12 + i * 0.01).toFixed(2)},${(9.98 + i * 0.01).toFixed(2)},${(10.1 + i * 0.01).toFixed(2)},1000`;
  const cases = [
    {
      name: 'a long header and a 10 MB one: the mapping grid shows them cut, the whole long one (1,000 characters of the other) as tooltip',
      csv: (rows) => 'date,open,high,low,close,volume,' + '长'.repeat(60) + ',' + 'x'.repeat(10 << 20) + '\n' + rows,
      rows: rows(40, (i) => plain(i) + ',1'),
      toast: '已载入 f.csv · 40 根K线',
      check: async () => {
        await page.click('#mapBox summary');
        return page.evaluate(() => {
          const opts = [...document.getElementById('map-symbol').options];
          return { texts: opts.map((o) => o.textContent), titles: opts.filter((o) => o.title).map((o) => o.title) };
        });
      },
      want: {
        texts: ['（不使用）', 'date', 'open', 'high', 'low', 'close', 'volume', '长'.repeat(40) + '…', 'x'.repeat(40) + '…'],
        titles: ['长'.repeat(60), 'x'.repeat(1000) + '…'],
      },
    },
    {
      name: '200,000 columns: refused as no bar file, the series stays',
      csv: (rows) => Array.from({ length: 200000 }, (_, i) => 'c' + i).join(',') + '\n' + rows,
      rows: rows(40, (i) => day(i) + ',1'.repeat(199999)),
      toast: '载入失败：文件有 200000 列，超过 1000 列的上限，不是日线数据文件',
      check: () => page.evaluate(() => [dataMeta.textContent, KP.state.source, KP.state.bars.length]),
      want: ['载入失败：文件有 200000 列，超过 1000 列的上限，不是日线数据文件', 'file', 40],
    },
    {
      name: 'an unpaired quote in the header: the mapping stays, the notice names the column and the grid',
      csv: (rows) => 'date,"open,high,low,close,volume\n' + rows,
      rows: rows(40, (i) => `${day(i)},"10,10,10,10,1000`),
      toast: '已载入 f.csv · 40 根K线',
      check: () => page.evaluate(() => [notice.hidden, notice.className, notice.textContent, KP.state.map.open, KP.state.map.close]),
      want: [false, 'notice warn', '列名映射可能有误：开盘、最高、最低、收盘 都对应到同一列「open,high,low,close,volume」（列名中可能有未配对的引号），K线与检索结果不可信。请展开「列名映射」检查并改正。', 1, 1],
    },
    {
      name: 'repeated dates: the later row wins and the data line says how many were replaced',
      csv: (rows) => 'date,open,high,low,close,volume\n' + rows,
      rows: rows(45, (i) => plain(i < 40 ? i : (i - 40) * 7)),
      toast: '已载入 f.csv · 40 根K线',
      check: () => page.evaluate(() => [dataMeta.textContent.includes('5 行日期重复，已由其后同日期的行替换'), notice.hidden]),
      want: [true, true],
    },
    {
      name: 'a close near the smallest double before a normal bar: percentages that overflow read —',
      csv: (rows) => 'date,open,high,low,close,volume\n' + rows,
      rows: [plain(0), plain(1), `${day(2)},1e-306,2e-306,5e-307,1e-306,1000`, plain(3), plain(4)].join('\n'),
      toast: '已载入 f.csv · 5 根K线',
      check: () => page.evaluate(() => {
        const row = [...document.querySelectorAll('#tbody tr')].find((tr) => tr.cells[3].textContent === '十字星');
        return [row.cells[6].textContent, /Infinity/.test(document.getElementById('tbody').textContent)];
      }),
      want: ['— 终值 · 收涨 2/2 · 不足5根最大上探 — · 最大回撤 —', false],
    },
  ];
  for (const c of cases) {
    await page.evaluate(([csv, rows]) => {
      document.getElementById('toast').textContent = '';
      KP.loadText((0, eval)('(' + csv + ')')(rows), 'f.csv', 'file', 'none');
    }, [c.csv.toString(), c.rows]);
    await waitToast(page, c.toast);
    assert.deepEqual(await c.check(), c.want, c.name);
    if (await page.evaluate(() => document.getElementById('mapBox').open)) await page.click('#mapBox summary');
  }
}));

test('symbols, headers and file names from a file are shown literally, never as markup', () => withPage(async (page) => {
  const sym1 = `<i>A&B</i>'"x`;
  const sym2 = '<img src=x onerror=window.__pwned=1>';
  const file = `<img src=y onerror=window.__pwned=2>&'".csv`;
  const lines = ['date,open,high,low,close,<u>vol</u>,symbol'];
  for (const [k, sym] of [[0, `"<i>A&B</i>'""x"`], [1, sym2]]) {
    for (let i = 0; i < 5; i++) lines.push(`2024-01-0${i + 1},10,10.5,9.5,10.${i + k},1000,${sym}`);
  }
  await chooseFile(page, file, lines.join('\n'), 'none');
  await waitToast(page, '已载入 ' + file + ' · 10 根K线');
  await page.click('#mapBox summary');
  const shown = await page.evaluate(() => ({
    options: [...symbol.options].map((o) => [o.value, o.textContent]),
    symbolShown: !symbolField.hidden,
    meta: dataMeta.querySelector('.sym').textContent,
    title: chartTitle.firstChild.textContent,
    header: [...document.querySelectorAll('#map-volume option')].map((o) => o.textContent)[6],
    volumeCol: document.getElementById('map-volume').value,
    markup: document.querySelectorAll('img, u, #dataMeta i, #chartTitle i, #mapGrid i, #symbolField i, #toast *').length,
    pwned: window.__pwned,
  }));
  assert.deepEqual(shown.options, [[sym1, sym1], [sym2, sym2]]);
  assert.ok(shown.symbolShown);
  assert.equal(shown.meta, sym1);
  assert.equal(shown.title, sym1);
  assert.equal(shown.header, '<u>vol</u>');
  assert.equal(shown.volumeCol, '5');
  assert.equal(shown.markup, 0);
  assert.equal(shown.pwned, undefined);

  await page.selectOption('#symbol', { index: 1 });
  assert.deepEqual(await page.evaluate(() => [KP.state.symbol, chartTitle.firstChild.textContent, dataMeta.querySelector('.sym').textContent]), [sym2, sym2, sym2]);
  await page.waitForTimeout(50);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
}));

test('with several symbols the first is chosen, and a reload keeps the chosen one when it is still there', () => withPage(async (page) => {
  const csv = (syms) => ['date,open,high,low,close,symbol',
    ...syms.flatMap((s, k) => [1, 2, 3, 4].map((d) => `2024-02-0${d},${10 + k},${11 + k},${9 + k},${10.5 + k},${s}`))].join('\n');
  await chooseFile(page, 'xy.csv', csv(['X', 'Y']), 'none');
  await waitToast(page, '已载入 xy.csv · 8 根K线');
  assert.deepEqual(await page.evaluate(() => [KP.state.symbol, symbolField.hidden, mapState.textContent]), ['X', false, '含标的列']);
  await page.selectOption('#symbol', 'Y');
  assert.deepEqual(await page.evaluate(() => [KP.state.symbol, KP.state.bars[0].c, KP.chart.view().start, KP.chart.view().count]), ['Y', 11.5, 0, 4]);
  await chooseFile(page, 'zy.csv', csv(['Z', 'Y']), 'none');
  await waitToast(page, '已载入 zy.csv · 8 根K线');
  assert.deepEqual(await page.evaluate(() => [KP.state.symbol, symbol.value, [...symbol.options].map((o) => o.value).join()]), ['Y', 'Y', 'Z,Y']);
  await chooseFile(page, 'x.csv', csv(['X']), 'none');
  await waitToast(page, '已载入 x.csv · 4 根K线');
  assert.deepEqual(await page.evaluate(() => [KP.state.symbol, symbolField.hidden]), ['X', true]);
}));

test('notices: undeclared basis and ex-rights jumps, renewed by thresholds, basis and loads', () => withPage(async (page) => {
  // Opens that jump from the previous close by about +23 % (bar 10) and -21 % (bar 20).
  const rows = [];
  for (let i = 0; i < 30; i++) {
    const base = i < 10 ? 10 : i < 20 ? 12.5 : 10;
    const o = base + i * 0.01;
    rows.push([o, o + 0.12, o - 0.02, o + 0.1]);
  }
  const jump = (i) => (rows[i][0] - rows[i - 1][3]) / rows[i - 1][3];
  const largest = [10, 20].sort((a, b) => Math.abs(jump(b)) - Math.abs(jump(a)))[0];
  const csv = barsCsv(rows);
  const dateOf = (i) => csv.split('\n')[i + 1].slice(0, 10);
  const INFO = '未声明复权口径：当前按不复权展示，除权日可能出现异常形态，命中数会与在线前复权数据不同。';
  const warn = (limit) => '检测到 2 处疑似除权跳空（最大 ' + (Math.abs(jump(largest)) * 100).toFixed(2) + '%，' + dateOf(largest) +
    '）：相邻两根开盘价相对前收盘的变动超过 ' + limit + '%，建议改用前复权数据。';
  const notice = () => page.evaluate(() => [notice.hidden, notice.className, notice.textContent]);

  await chooseFile(page, 'jumps.csv', csv, 'unknown');
  await waitToast(page, '已载入 jumps.csv · 30 根K线');
  assert.equal(await text(page, '#adjBadge'), '不确定 · CSV');
  assert.deepEqual(await notice(), [false, 'notice warn', INFO + warn(15)]);

  await page.click('#advBox summary');
  await page.fill('[data-key="exGapWarn"]', '30');
  await page.press('[data-key="exGapWarn"]', 'Enter');
  assert.deepEqual(await notice(), [false, 'notice info', INFO]);
  await page.fill('[data-key="exGapWarn"]', '20');
  await page.press('[data-key="exGapWarn"]', 'Enter');
  assert.deepEqual(await notice(), [false, 'notice warn', INFO + warn(20)]);

  await page.selectOption('#csvAdjust', 'qfq');
  assert.equal(await text(page, '#adjBadge'), '前复权 · CSV');
  assert.deepEqual(await notice(), [false, 'notice warn', warn(20)]);

  await page.click('#btnSample');
  assert.deepEqual(await notice(), [true, 'notice', '']);
}));

test('online bars install like a file, and too few rows keep the current series', () => withPage(async (page) => {
  const rows = plainBars(25).map((r, i) => [`2024${String(1 + Math.floor(i / 20)).padStart(2, '0')}${String(1 + (i % 20)).padStart(2, '0')}`, ...r, i ? 1000 * i : null]);
  const sample = await snapshot(page);
  await page.evaluate((bars) => KP.applyOnline({ ts_code: '600000.SH', name: '浦发银行', bars }, 'qfq'),
    [['', 1, 2, 0.5, 1, 9], ['20240301', 1, 2, 0.5, null, 9], ...rows.slice(0, 19)]);
  assert.deepEqual(await page.evaluate(() => [notice.className, notice.textContent]),
    ['notice warn', '返回数据只有 19 根，不足 20 根，无法绘制 K 线。请扩大起止日期后重试。']);
  assert.deepEqual(await snapshot(page), sample);

  await page.evaluate((bars) => KP.applyOnline({ ts_code: '600000.SH', name: '浦发银行', bars }, 'qfq'), rows);
  await waitToast(page, '600000.SH · 25 根K线已载入');
  const s = await page.evaluate(() => ({
    state: [KP.state.source, KP.state.symbol, KP.state.dataAdjust, KP.state.fileName, KP.state.map, KP.state.parsed, KP.state.noticeMsg],
    first: KP.state.bars[0],
    ui: [adjBadge.textContent, mapBox.hidden, mapState.textContent, notice.hidden, symbolField.hidden],
  }));
  assert.deepEqual(s.state, ['online', '600000.SH 浦发银行', 'qfq', '600000.SH', null, null, null]);
  assert.deepEqual(s.first, { d: '2024-01-01', t: Date.UTC(2024, 0, 1), o: rows[0][1], h: rows[0][2], l: rows[0][3], c: rows[0][4], v: 0 });
  assert.deepEqual(s.ui, ['前复权 · Tarsel数据', true, '在线数据', true, true]);

  await page.click('#btnSample');
  assert.deepEqual(await page.evaluate(() => [mapBox.hidden, mapState.textContent]), [false, '含标的列']);
}));

test('online fetch through the desktop host: checks, probe, errors and installation', async () => {
  const { context, page, errors } = await openCustom(browser(), {
    before: (p) => p.addInitScript(() => {
      window.__calls = [];
      window.__replies = {};
      window.tarselHost = {
        invoke(cmd, args) {
          window.__calls.push([cmd, args]);
          const key = cmd === 'api_request' ? args.path.split('?')[0] : cmd;
          const r = window.__replies[key];
          if (r instanceof Error) return Promise.reject(r.message);
          return Promise.resolve(r === undefined ? null : JSON.stringify(r));
        },
      };
      window.__replies.auth_status = { has_cred: true, user_no: 'U1', nickname: '<b>n</b>', device_id: 'd' };
    }),
  });
  try {
    await page.click('#srcSwitch [data-src="online"]');
    await page.waitForFunction(() => authBox.textContent.includes('已登录'));
    assert.equal(await text(page, '#authBox'), '已登录：U1（<b>n</b>）剩余额度：取数后显示退出登录');
    assert.equal(await page.evaluate(() => btnFetch.disabled), false);

    const fetch = async (code, replies) => {
      await page.evaluate(([c, r]) => {
        __calls.length = 0;
        for (const [k, v] of Object.entries(r)) __replies[k] = v && v.error ? new Error(v.error) : v;
        apiCode.value = c;
        apiStart.value = '2024-01-01';
        apiEnd.value = '2024-06-30';
        document.getElementById('toast').textContent = '';
        return KP.fetchOnline();
      }, [code, replies]);
      return page.evaluate(() => ({
        calls: __calls.filter((c) => c[0] === 'api_request').map((c) => c[1].path),
        notice: notice.hidden ? null : notice.textContent,
        toast: document.getElementById('toast').textContent,
        button: [btnFetch.disabled, btnFetch.textContent],
        auth: authBox.textContent,
      }));
    };
    const probe = '/bars/daily/probe?ts_code=000001.sz&start_date=20240101&end_date=20240630';

    for (const bad of ['000001.HK', '00001', '000001.', '1234567']) {
      const r = await fetch(bad, {});
      assert.equal(r.toast, '代码格式应为 6 位数字，或带 .SH/.SZ/.BJ 后缀', bad);
      assert.deepEqual(r.calls, []);
    }

    let r = await fetch('000001.sz', { '/bars/daily/probe': { code: 0, data: { count: 12, enough: false } } });
    assert.deepEqual(r.calls, [probe]);
    assert.equal(r.notice, '该区间只有 12 根有效交易日，不足 20 根，无法绘制 K 线（本次未扣额度）。请把起止日期放宽后重试。');
    assert.deepEqual(r.button, [false, '取数并分析']);

    r = await fetch('000001.sz', { '/bars/daily/probe': { code: 59999, transport: true, msg: 'x', data: null } });
    assert.equal(r.notice, '无法连接服务器，请检查网络后重试。');
    assert.match(r.auth, /已登录/);

    r = await fetch('000001.sz', { '/bars/daily/probe': { error: 'boom' } });
    assert.equal(r.notice, '取数失败：boom');

    const bars = plainBars(22).map((b, i) => [`2024-02-${String(i + 1).padStart(2, '0')}`, ...b, 5000]);
    r = await fetch('000001.sz', {
      '/bars/daily/probe': { code: 0, data: { count: 22, enough: true } },
      '/bars/daily': { code: 0, data: { ts_code: '000001.SZ', name: '平安银行', bars },
        quota: { subscription_left: '5', grant_left: 2, point_left: null, used_today: 1, daily_limit: 20 } },
    });
    assert.deepEqual(r.calls, [probe, '/bars/daily?ts_code=000001.sz&start_date=20240101&end_date=20240630&adjust=qfq&format=array']);
    assert.equal(r.notice, null);
    assert.equal(r.toast, '000001.SZ · 22 根K线已载入');
    assert.equal(r.auth, '已登录：U1（<b>n</b>）剩余额度：7 次可用 · 今日 1/20退出登录');
    assert.deepEqual(await page.evaluate(() => [KP.state.source, KP.state.symbol, KP.state.bars.length]), ['online', '000001.SZ 平安银行', 22]);

    r = await fetch('600000', { '/bars/daily/probe': { code: 40102, msg: '令牌无效', data: null } });
    assert.equal(r.notice, '令牌无效');
    assert.equal(r.auth, '未登录（在线取数需登录官网账号）扫码登录');
    assert.deepEqual(await page.evaluate(() => KP.state.bars.length), 22, 'a failed fetch keeps the series');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('the sample downloads as a UTF-8 CSV with a byte-order mark', () => withPage(async (page) => {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#btnSampleCsv')]);
  assert.equal(download.suggestedFilename(), '示例K线数据.csv');
  const bytes = fs.readFileSync(await download.path());
  const sample = await page.$eval('#sampleCsv', (el) => el.textContent.trim());
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.equal(bytes.subarray(3).toString('utf8'), sample);
  await waitToast(page, '已生成：示例K线数据.csv');
}));

test('the embedded sample is the generator\'s, has the documented shape and shows every pattern', () => {
  const gen = spawnSync(process.execPath, [path.join(__dirname, '..', '..', 'tools', 'gen-sample.js'), '--check'], { encoding: 'utf8' });
  assert.equal(gen.status, 0, gen.stderr);

  const html = fs.readFileSync(PAGE, 'utf8');
  const csv = /<script type="text\/csv" id="sampleCsv">([\s\S]*?)<\/script>/.exec(html)[1].trim();
  const lines = csv.split('\n');
  assert.equal(lines[0], 'date,open,high,low,close,volume,symbol');
  assert.equal(lines.length, 781);
  assert.ok(!csv.includes('\r'));

  const E = loadEngine();
  const parsed = E.parseCSV(csv);
  const { sets, skipped } = E.buildBars(parsed, E.autoMap(parsed.headers));
  assert.equal(skipped, 0);
  const shape = {
    'DEMO-A': { n: 480, from: '2024-06-03', to: '2026-04-03', first: 100.85, last: 149.91, lo: 99, hi: 155 },
    'DEMO-B': { n: 300, from: '2024-07-01', to: '2025-08-22', first: 45.95, last: 61.45, lo: 45, hi: 73 },
  };
  assert.deepEqual(sets.map((s) => s.symbol), Object.keys(shape));
  for (const line of lines.slice(1)) {
    assert.match(line, /^\d{4}-\d\d-\d\d,(\d+\.\d\d,){4}\d+,DEMO-[AB]$/, line);
    const v = Number(line.split(',')[5]);
    assert.ok(v >= 362850 && v <= 2300000, line);
  }
  for (const s of sets) {
    const want = shape[s.symbol];
    const b = s.bars;
    assert.equal(b.length, want.n);
    assert.deepEqual([b[0].d, b[b.length - 1].d, b[0].c, b[b.length - 1].c], [want.from, want.to, want.first, want.last]);
    for (let i = 1; i < b.length; i++) {
      // consecutive weekdays: Friday to Monday, otherwise the next day
      const gap = (b[i].t - b[i - 1].t) / 86400000;
      assert.equal(gap, new Date(b[i - 1].t).getUTCDay() === 5 ? 3 : 1, b[i].d);
      assert.ok(Math.abs(b[i].o - b[i - 1].c) / b[i - 1].c <= 0.028, b[i].d);
    }
    const lo = Math.min(...b.map((x) => x.l));
    const hi = Math.max(...b.map((x) => x.h));
    assert.ok(Math.abs(lo - want.lo) / want.lo < 0.03 && Math.abs(hi - want.hi) / want.hi < 0.03, s.symbol + ' ' + lo + '..' + hi);
    assert.deepEqual(E.exRightsGaps(b, 0.15), []);
    const cats = new Set(E.detect(b, {}).map((r) => r.cat));
    assert.deepEqual([...cats].sort(), ['doji', 'double', 'engulf', 'gap', 'hammer', 'star'], s.symbol);
  }
});
