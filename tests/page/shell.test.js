'use strict';
// The workbench shell in a real browser: start-up on the sample, the shared helpers as the user sees
// them, the data-source switch with the browser edition's online refusal, layout and motion.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const os = require('os');
const path = require('path');
const { openWorkbench, openCustom, waitToast, text, barsCsv, plainBars, PAGE_URL, browserSuite } = require('./page-helpers');

const { browser } = browserSuite();

test('boots on the sample: first series, search, counts and a full first screen, with no request or storage', async (t) => {
  const { context, page, errors, requests } = await openCustom(browser());
  try {
    await page.waitForFunction(() => KP.state.results.length > 0);
    assert.equal(await text(page, '#toast'), '已载入 内置示例数据（合成） · 780 根K线');
    assert.equal(await page.title(), 'TarselK线形态识别 · 本地离线');

    const s = await page.evaluate(() => {
      const st = KP.state;
      return {
        kp: Object.keys(KP).sort(),
        engineOk: typeof KP.engine.detect === 'function',
        mode: st.mode, source: st.source, adjust: st.dataAdjust, N: st.N, cats: [...st.cats].sort(),
        symbol: st.symbol, sets: st.sets.map((x) => x.symbol + ':' + x.bars.length), view: KP.chart.view(),
        range: [st.range.fromTs, st.range.toTs],
        // The first search is the engine's search over the whole series with every default.
        sameAsEngine: JSON.stringify(st.results) === JSON.stringify(KP.engine.detect(st.bars, { n: 5 })),
        results: st.results.length,
        perCat: st.results.reduce((m, r) => ((m[r.cat] = (m[r.cat] || 0) + 1), m), {}),
        aggregates: KP.engine.aggregate(st.results, 5).length,
        // The page's starting N and ex-rights level are the engine's own fallbacks.
        nIsEngineDefault: JSON.stringify(KP.engine.detect(st.bars, {})) === JSON.stringify(KP.engine.detect(st.bars, { n: st.N })),
        gapLevelIsEngineDefault: [0.1495, 0.1505].every((jump) => {
          const bars = [10, 10 * (1 + jump)].map((c, i) => ({ d: `2024-01-0${i + 2}`, t: Date.UTC(2024, 0, i + 2), o: c, h: c, l: c, c, v: 1 }));
          return KP.engine.exRightsGaps(bars).length === KP.engine.exRightsGaps(bars, st.adv.exGapWarn / 100).length;
        }),
      };
    });
    assert.deepEqual(s.kp, ['apiGet', 'applyOnline', 'chart', 'createChart', 'engine', 'fetchOnline', 'loadText', 'run', 'setMode', 'state', 'theme']);
    assert.ok(s.engineOk);
    assert.ok(s.nIsEngineDefault && s.gapLevelIsEngineDefault);
    assert.deepEqual([s.mode, s.source, s.adjust, s.N], ['csv', 'sample', 'none', 5]);
    assert.deepEqual(s.cats, ['doji', 'double', 'engulf', 'gap', 'hammer', 'star']);
    assert.equal(s.symbol, 'DEMO-A');
    assert.deepEqual(s.sets, ['DEMO-A:480', 'DEMO-B:300']);
    assert.deepEqual(s.view, { start: 320, count: 160 });
    assert.deepEqual(s.range, [Date.UTC(2024, 5, 3), Date.UTC(2026, 3, 3)]);
    assert.ok(s.sameAsEngine);

    const ui = await page.evaluate(() => {
      const $ = (q) => document.querySelector(q);
      return {
        options: [...$('#symbol').options].map((o) => o.value),
        symbolShown: !$('#symbolField').hidden,
        dates: [$('#startDate').value, $('#endDate').value, $('#startDate').min, $('#endDate').max],
        thresholds: [...document.querySelectorAll('#advGrid input')].map((i) => i.dataset.key + '=' + i.value),
        ticked: [...document.querySelectorAll('#checks input')].map((i) => i.value + ':' + i.checked + ':' + i.parentElement.querySelector('.cnt').textContent),
        n: $('#fwd').value,
        count: $('#resultCount').textContent,
        range: $('#resultRange').textContent,
        rows: $('#tbody').rows.length,
        emptyHidden: $('#empty').hidden,
        tiles: $('#statsCard').hidden ? -1 : document.querySelectorAll('#statsWrap .tile').length,
        title: $('#chartTitle').textContent,
        badge: $('#adjBadge').hidden ? null : $('#adjBadge').textContent,
        notice: $('#notice').hidden,
        exports: [$('#btnCsv').disabled, $('#btnPng').disabled],
        meta: $('#dataMeta').textContent,
        mapState: $('#mapState').textContent,
        cards: [$('#cardCsv').hidden, $('#cardOnline').hidden],
        hint: $('#srcHint').textContent,
        api: [$('#apiStart').value, $('#apiEnd').value],
        lang: document.documentElement.lang,
        description: ($('meta[name="description"]') || {}).content || '',
        storage: localStorage.length + sessionStorage.length + document.cookie.length,
      };
    });
    assert.deepEqual(ui.options, ['DEMO-A', 'DEMO-B']);
    assert.ok(ui.symbolShown);
    assert.deepEqual(ui.dates, ['2024-06-03', '2026-04-03', '2024-06-03', '2026-04-03']);
    assert.deepEqual(ui.thresholds, ['dojiBodyMax=6', 'hammerBodyMax=35', 'engulfGrowth=1.25', 'doubleTolerance=2.5',
      'doubleNeckline=3', 'gapMin=0.25', 'exGapWarn=15']);
    // Every category is ticked and, on the sample's first series, has hits of its own.
    assert.deepEqual(ui.ticked, ['hammer', 'engulf', 'star', 'double', 'doji', 'gap'].map((k) => k + ':true:' + s.perCat[k]));
    for (const k of Object.keys(s.perCat)) assert.ok(s.perCat[k] > 0, k);
    assert.equal(ui.n, '5');
    assert.equal(ui.count, s.results + ' 条');
    assert.equal(ui.range, '2024-06-03 — 2026-04-03 · N=5');
    assert.equal(ui.rows, s.results);
    assert.ok(ui.emptyHidden);
    assert.equal(ui.tiles, s.aggregates);
    assert.ok(s.aggregates === 6, 'every category has full-window samples on the first screen');
    assert.equal(ui.title, 'DEMO-A2024-06-03 — 2026-04-03');
    assert.equal(ui.badge, '示例数据 · 合成');
    assert.ok(ui.notice, 'the sample raises no notice');
    assert.deepEqual(ui.exports, [false, false]);
    assert.equal(ui.meta, '当前：DEMO-A · 480 根2024-06-03 ~ 2026-04-03内置示例为合成数据');
    assert.equal(ui.mapState, '含标的列');
    assert.deepEqual(ui.cards, [false, true]);
    assert.equal(ui.hint, '本地 CSV 模式不联网、不登录、不扣额度；数据只在你的电脑上解析。');
    const now = Date.now();
    assert.equal(ui.api[1], new Date(now).toISOString().slice(0, 10));
    assert.equal(ui.api[0], new Date(now - 1095 * 86400000).toISOString().slice(0, 10));
    assert.equal(ui.lang, 'zh-CN');
    assert.match(ui.description, /TarselK线形态识别/);
    assert.equal(ui.storage, 0);

    // The document is the only thing the page loads; the chart has been drawn.
    assert.deepEqual(requests.filter((u) => !u.startsWith('data:')), [PAGE_URL]);
    const inked = await page.evaluate(() => {
      const c = document.getElementById('chart');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i]) n++;
      return n;
    });
    assert.ok(inked > 10000, 'chart drawn');

    const shot = path.join(process.env.SCREENSHOT_DIR || os.tmpdir(), 'workbench-first-screen.png');
    await page.screenshot({ path: shot });
    t.diagnostic('first screen: ' + shot);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// The built document opens with the comment that says it is generated, ahead of the doctype: the
// browser must still read it in standards mode and as UTF-8.
test('the generated document is read in standards mode and as UTF-8', async () => {
  const { context, page, errors } = await openWorkbench(browser());
  try {
    const read = await page.evaluate(() => [document.firstChild.nodeType === Node.COMMENT_NODE, document.compatMode, document.characterSet]);
    assert.deepEqual(read, [true, 'CSS1Compat', 'UTF-8']);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('one toast timer restarted by every message; default online dates are UTC calendar days', async () => {
  // 07:30 in Shanghai is 23:30 UTC of the day before.
  const { context, page, errors } = await openCustom(browser(), {
    contextOptions: { timezoneId: 'Asia/Shanghai' },
    before: (p) => p.clock.install({ time: new Date('2025-03-09T23:30:00Z') }),
  });
  try {
    assert.deepEqual(await page.evaluate(() => [apiStart.value, apiEnd.value]), ['2022-03-10', '2025-03-09']);

    const shown = () => page.evaluate(() => [document.getElementById('toast').classList.contains('show'), toast.textContent]);
    assert.deepEqual(await shown(), [true, '已载入 内置示例数据（合成） · 780 根K线']);
    // From here on time moves only when the test says so.
    await page.clock.pauseAt(new Date('2025-03-09T23:31:00Z'));
    assert.equal((await shown())[0], false);
    const load = (name) => page.evaluate(([csv, n]) => KP.loadText(csv, n, 'file', 'none'), [barsCsv(plainBars(12)), name]);
    await load('a.csv');
    assert.deepEqual(await shown(), [true, '已载入 a.csv · 12 根K线']);
    await page.clock.runFor(2000);
    await load('b.csv');
    assert.deepEqual(await shown(), [true, '已载入 b.csv · 12 根K线']);
    await page.clock.runFor(2000); // 4,000 ms after the first toast, 2,000 after the second
    assert.deepEqual(await shown(), [true, '已载入 b.csv · 12 根K线']);
    await page.clock.runFor(500);
    assert.equal((await shown())[0], false);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('the source switch keeps the data; the browser edition refuses online data', async () => {
  const { context, page, errors } = await openWorkbench(browser());
  try {
    const before = await page.evaluate(() => [KP.state.results.length, KP.state.symbol, chartTitle.textContent]);
    await page.click('#srcSwitch [data-src="online"]');
    const ui = await page.evaluate(() => ({
      mode: KP.state.mode,
      cards: [cardCsv.hidden, cardOnline.hidden],
      pressed: [...document.querySelectorAll('#srcSwitch [data-src]')].map((b) => b.dataset.src + ':' + b.classList.contains('on') + ':' + b.getAttribute('aria-pressed')),
      hint: srcHint.textContent,
      auth: authBox.textContent,
      fetchDisabled: btnFetch.disabled,
      fields: [apiCode.placeholder, apiCode.autocomplete, apiAdjust.value, [...apiAdjust.options].map((o) => o.value).join(),
        apiStart.getAttribute('aria-label'), apiEnd.getAttribute('aria-label')],
    }));
    assert.equal(ui.mode, 'online');
    assert.deepEqual(ui.cards, [true, false]);
    assert.deepEqual(ui.pressed, ['csv:false:false', 'online:true:true']);
    assert.equal(ui.hint, '在线取数从Tarsel数据接口拉取行情，需登录官网账号；成功取数计 1 次额度。');
    assert.equal(ui.auth, '在线取数仅桌面版支持，网页版请使用本地 CSV。');
    assert.ok(ui.fetchDisabled);
    assert.deepEqual(ui.fields, ['如 000001 或 000001.SZ', 'off', 'qfq', 'qfq,none,hfq', '取数开始日期', '取数结束日期']);

    const refusal = '在线取数仅桌面版支持，请改用本地 CSV 或下载桌面版';
    await page.fill('#apiCode', '600000');
    await page.press('#apiCode', 'Enter');
    await waitToast(page, refusal);
    // The button is disabled; its handler refuses all the same.
    await page.evaluate(() => { document.getElementById('toast').textContent = ''; return KP.fetchOnline(); });
    await waitToast(page, refusal);

    await page.click('#srcSwitch [data-src="csv"]');
    assert.deepEqual(await page.evaluate(() => [cardCsv.hidden, cardOnline.hidden, srcHint.textContent]),
      [false, true, '本地 CSV 模式不联网、不登录、不扣额度；数据只在你的电脑上解析。']);
    assert.deepEqual(await page.evaluate(() => [KP.state.results.length, KP.state.symbol, chartTitle.textContent]), before);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('volumes in the tooltip use 万 and 亿 units chosen before rounding', async () => {
  const { context, page, errors } = await openWorkbench(browser());
  try {
    const cases = [[757587, '75.8万'], [123456789, '1.23亿'], [9999, '9999'], [0, '0'], [99999999, '10000.0万'], [9999.6, '10000'], ['', '0']];
    const rows = plainBars(cases.length).map((r, i) => [...r, cases[i][0]]);
    await page.evaluate((csv) => KP.loadText(csv, 'vol.csv', 'file', 'none'), barsCsv(rows));
    for (let i = 0; i < cases.length; i++) {
      const pt = await page.evaluate((k) => {
        const g = KP.chart.geometry();
        const rc = document.getElementById('chart').getBoundingClientRect();
        return { x: rc.left + g.padL + (k - g.start + 0.5) * g.slot, y: rc.top + (g.priceTop + g.priceBot) / 2 };
      }, i);
      await page.mouse.move(pt.x, pt.y);
      const tip = await text(page, '#tip');
      assert.equal(/成交量(\S+)/.exec(tip)[1], cases[i][1], 'volume ' + cases[i][0]);
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('the chart head shows the whole hint at 1280 px, with the longest online title too, and stays whole at 900 px', async () => {
  // Online bars under a long stock name: the widest title and badge the head gets.
  const online = (page) => page.evaluate(() => {
    const rows = [];
    for (let i = 0; i < 30; i++) rows.push([String(20150105 + i), 10, 11, 9, 10.5, 1000]);
    rows.push(['20241231', 10, 11, 9, 10.5, 1000]);
    KP.applyOnline({ ts_code: '600000.SH', name: '合成演示甲乙丙丁', bars: rows }, 'qfq');
  });
  const cases = [
    // window width, data, hint shown, head on one line
    [1280, null, true, true],
    [1280, online, true, false],
    [900, online, false, null],
  ];
  for (const [width, load, hintShown, oneLine] of cases) {
    const { context, page, errors } = await openWorkbench(browser(), { viewport: { width, height: 880 } });
    try {
      if (load) await load(page);
      const m = await page.evaluate(() => {
        const box = (el) => el.getBoundingClientRect();
        const head = document.querySelector('.chart-head');
        const cs = getComputedStyle(head);
        const inner = { left: box(head).left + parseFloat(cs.paddingLeft), right: box(head).right - parseFloat(cs.paddingRight) };
        const hint = document.querySelector('.chart-hint');
        const parts = ['#chartTitle', '#adjBadge', '.legend', '.chart-hint', '.zoom']
          .map((q) => document.querySelector(q)).filter((el) => el.offsetWidth > 0).map(box);
        let overlap = false;
        for (let i = 0; i < parts.length; i++) {
          for (let j = i + 1; j < parts.length; j++) {
            const a = parts[i], b = parts[j];
            if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) overlap = true;
          }
        }
        const zoom = box(document.querySelector('.zoom'));
        return {
          title: document.getElementById('chartTitle').textContent,
          hint: hint.offsetWidth > 0 ? [hint.clientWidth, hint.scrollWidth, hint.textContent] : null,
          oneLine: zoom.top < box(document.getElementById('chartTitle')).bottom,
          overlap,
          zoomAtRight: Math.abs(zoom.right - inner.right) < 1,
          overflow: head.scrollWidth > head.clientWidth,
        };
      });
      const what = `${width} px, ${m.title}: ${JSON.stringify(m)}`;
      if (hintShown) {
        assert.equal(m.hint[2], '滚轮缩放 · 拖动平移 · 点击结果行定位');
        assert.equal(m.hint[0], m.hint[1], 'the hint is whole: ' + what);
      } else {
        assert.equal(m.hint, null, what);
      }
      if (oneLine !== null) assert.equal(m.oneLine, oneLine, what);
      assert.ok(!m.overlap && !m.overflow && m.zoomAtRight, what);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  }
});

test('date fields take year-month-day as typed and from a Chinese calendar, whatever the browser\'s locale', async () => {
  const { context, page, errors } = await openCustom(browser(), { contextOptions: { locale: 'en-US' } });
  try {
    await page.evaluate(() => {
      window.__told = [];
      startDate.addEventListener('change', () => __told.push(startDate.value));
    });
    const from = () => page.evaluate(() => KP.state.range.fromTs);
    assert.deepEqual(await page.evaluate(() => [startDate.value, startDate.placeholder, startDate.type]), ['2024-06-03', '年-月-日', 'text']);

    // Typed, then Enter or Tab; a whole YYYY-MM-DD counts at once, and leaving tells it no second time.
    const typed = [
      ['2025-01-02', null, '2025-01-02'],
      ['2025-01-02', 'Tab', '2025-01-02'],
      ['2025/1/3', 'Enter', '2025-01-03'],
      ['20250104', 'Tab', '2025-01-04'],
      ['2025年1月5日', 'Enter', '2025-01-05'],
      ['2025.1.6', 'Tab', '2025-01-06'],
    ];
    for (const [keys, end, want] of typed) {
      await page.click('#startDate', { clickCount: 3 });
      await page.keyboard.type(keys);
      if (end) await page.keyboard.press(end);
      assert.equal(await page.$eval('#startDate', (el) => el.value), want, keys);
      assert.equal(await from(), Date.parse(want + 'T00:00:00Z'), keys);
    }
    assert.deepEqual(await page.evaluate(() => __told), ['2025-01-02', '2025-01-03', '2025-01-04', '2025-01-05', '2025-01-06']);

    // No calendar date: the last one comes back, and the user is told the form.
    for (const [keys, end] of [['2025-02-30', 'Enter'], ['2025-13-01', 'Tab'], ['abc', 'Tab'], ['2025-1', 'Enter']]) {
      await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
      await page.click('#startDate', { clickCount: 3 });
      await page.keyboard.type(keys);
      await page.keyboard.press(end);
      assert.equal(await page.$eval('#startDate', (el) => el.value), '2025-01-06', keys);
      assert.equal(await text(page, '#toast'), '日期格式为 年-月-日，如 2024-06-03', keys);
    }
    assert.equal(await from(), Date.UTC(2025, 0, 6));
    assert.equal((await page.evaluate(() => __told)).length, 5);

    // The calendar: the field's month, Monday first, days outside the series' span not offered.
    const pop = () => page.evaluate(() => {
      const el = document.querySelector('.datepop');
      return el && !el.hidden ? {
        title: el.querySelector('.dp-head b').textContent,
        weekdays: [...el.querySelectorAll('.dp-wd')].map((w) => w.textContent).join(''),
        blanks: el.querySelectorAll('.dp-grid > span:not(.dp-wd)').length,
        days: el.querySelectorAll('.dp-day').length,
        off: [...el.querySelectorAll('.dp-day:disabled')].map((d) => Number(d.textContent)),
        on: [...el.querySelectorAll('.dp-day.on')].map((d) => d.dataset.day),
        expanded: document.querySelector('#startDate + .date-pick').getAttribute('aria-expanded'),
      } : null;
    });
    await page.click('#startDate + .date-pick');
    assert.deepEqual(await pop(), { title: '2025年1月', weekdays: '一二三四五六日', blanks: 2, days: 31, off: [], on: ['2025-01-06'], expanded: 'true' });
    for (let i = 0; i < 7; i++) await page.click('.datepop [aria-label="上个月"]');
    assert.deepEqual(await pop(), { title: '2024年6月', weekdays: '一二三四五六日', blanks: 5, days: 30, off: [1, 2], on: [], expanded: 'true' });
    await page.click('.datepop [aria-label="下一年"]');
    for (let i = 0; i < 10; i++) await page.click('.datepop [aria-label="下个月"]');
    const april = await pop();
    assert.deepEqual([april.title, april.off], ['2026年4月', Array.from({ length: 27 }, (_, i) => i + 4)]);
    await page.click('.datepop [data-day="2026-04-02"]');
    assert.equal(await pop(), null);
    assert.deepEqual(await page.evaluate(() => [startDate.value, document.activeElement.id, __told.at(-1), __told.length]), ['2026-04-02', 'startDate', '2026-04-02', 6]);
    assert.equal(await from(), Date.UTC(2026, 3, 2));

    // Escape, a press elsewhere and the button itself close it; nothing is told.
    await page.click('#startDate + .date-pick');
    await page.keyboard.press('Escape');
    assert.equal(await pop(), null);
    await page.click('#startDate + .date-pick');
    await page.mouse.click(5, 5);
    assert.equal(await pop(), null);
    await page.click('#startDate + .date-pick');
    await page.click('#startDate + .date-pick');
    assert.equal(await pop(), null);
    assert.equal((await page.evaluate(() => __told)).length, 6);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('narrow windows stack the columns, main first; reduced motion turns transitions off', async () => {
  for (const [width, narrow] of [[980, true], [981, false]]) {
    const { context, page, errors } = await openWorkbench(browser(), { viewport: { width, height: 900 } });
    try {
      const m = await page.evaluate(() => {
        const r = (q) => document.querySelector(q).getBoundingClientRect();
        const cs = (q) => getComputedStyle(document.querySelector(q));
        return {
          mainFirst: r('.main').top < r('.side').top,
          sideWidth: r('.side').width,
          sidePos: cs('.side').position,
          canvas: document.getElementById('chart').clientHeight,
          hint: cs('.chart-hint').display,
          tableMax: cs('#tableScroll').maxHeight,
        };
      });
      if (narrow) {
        assert.ok(m.mainFirst, 'chart card above the side cards');
        assert.equal(m.sidePos, 'static');
        assert.equal(m.canvas, 320);
        assert.equal(m.hint, 'none');
        assert.equal(m.tableMax, 0.62 * 900 + 'px');
      } else {
        assert.ok(!m.mainFirst);
        assert.equal(m.sideWidth, 308);
        assert.equal(m.sidePos, 'sticky');
        assert.equal(m.canvas, 440);
        assert.notEqual(m.hint, 'none');
        assert.equal(m.tableMax, '360px');
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  }

  const { context, page } = await openWorkbench(browser());
  try {
    const durations = () => page.evaluate(() => ['#toast', '#btnRun', '#tbody tr'].map((q) => getComputedStyle(document.querySelector(q)).transitionDuration));
    assert.deepEqual(await durations(), ['0.22s', '0.15s, 0.15s, 0.15s', '0.12s']);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.deepEqual(await durations(), ['0s', '0s', '0s']);
  } finally {
    await context.close();
  }
});
