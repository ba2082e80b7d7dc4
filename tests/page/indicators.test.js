'use strict';
// The indicator pane and BOLL in a real browser: a layout without overlaps at two window sizes
// for each pane (from the chart's own rectangles and from the pixels between the panes), the
// tooltip's values of the hovered bar, blanks before enough history, and the exported picture.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const { browserSuite } = require('./page-helpers');
const { loadTasks } = require('../lib/engine');

const T = loadTasks(['macdOf']);
const { withPage } = browserSuite();

const apart = (a, b) => a.y + a.h <= b.y || b.y + b.h <= a.y || a.x + a.w <= b.x || b.x + b.w <= a.x;
const inside = (a, box) => a.x >= box.x && a.y >= box.y && a.x + a.w <= box.x + box.w && a.y + a.h <= box.y + box.h;

for (const [width, height, canvasH] of [[1280, 880, 560], [900, 620, 420]]) {
  test(`panes at ${width} × ${height}: price, volume, indicator pane, dates and scale labels never overlap`, () => withPage(async (page) => {
    for (const pane of ['none', 'macd', 'kdj', 'rsi']) {
      await page.click(`#paneSwitch [data-pane="${pane}"]`);
      if (pane !== 'none' && !(await page.isChecked('#bollOn'))) await page.check('#bollOn');
      const lay = await page.evaluate(() => KP.chart.layout());
      const what = `${pane} at ${width}: ${JSON.stringify(lay)}`;
      assert.equal(lay.height, pane === 'none' ? (width > 980 ? 440 : 320) : canvasH, what);
      const whole = { x: 0, y: 0, w: lay.width, h: lay.height };
      const areas = [lay.price, lay.volume, lay.dates].concat(lay.pane ? [lay.pane] : []);
      assert.equal(!!lay.pane, pane !== 'none', what);
      for (let i = 0; i < areas.length; i++) {
        assert.ok(inside(areas[i], whole) && apart(areas[i], lay.scale), what);
        for (let j = i + 1; j < areas.length; j++) assert.ok(apart(areas[i], areas[j]), `${what}: areas ${i} and ${j}`);
      }
      if (lay.pane) {
        assert.ok(lay.volume.y + lay.volume.h <= lay.pane.y && lay.pane.y + lay.pane.h <= lay.dates.y, what);
        assert.ok(inside(lay.paneCaption, lay.pane), what);
      }
      // The price pane keeps more than half of the height.
      assert.ok(lay.price.h > lay.height / 2, what);
      for (let i = 0; i < lay.labels.length; i++) {
        assert.ok(inside(lay.labels[i], lay.scale), `${what}: label ${i}`);
        for (let j = i + 1; j < lay.labels.length; j++) assert.ok(apart(lay.labels[i], lay.labels[j]), `${what}: labels ${i} and ${j}`);
      }
      // Between the panes nothing is drawn: the rows of the gaps are clear across the plot.
      const clear = await page.evaluate((l) => {
        const c = document.getElementById('chart');
        const ctx = c.getContext('2d');
        const rows = [];
        const gap = (top, bottom) => { for (let y = Math.ceil(top) + 1; y < Math.floor(bottom) - 1; y++) rows.push(y); };
        if (l.pane) gap(l.volume.y + l.volume.h, l.pane.y);
        gap((l.pane || l.volume).y + (l.pane || l.volume).h, l.dates.y + 6);
        let drawn = 0;
        for (const y of rows) {
          const px = ctx.getImageData(l.price.x, y, l.price.w, 1).data;
          for (let k = 3; k < px.length; k += 4) if (px[k] !== 0) drawn++;
        }
        return { rows: rows.length, drawn };
      }, lay);
      assert.ok(clear.rows > 0 && clear.drawn === 0, `${what}: ${JSON.stringify(clear)}`);
      const file = `/tmp/panes-${width}x${height}-${pane}.png`;
      await (await page.$('.chart-card')).screenshot({ path: file });
      console.log('screenshot: ' + file);
    }
  }, { viewport: { width, height } }));
}

test('tooltip: the pane\'s values of the hovered bar, blank before enough history; the picture holds the pane', () => withPage(async (page) => {
  await page.click('#paneSwitch [data-pane="macd"]');
  await page.check('#bollOn');
  await page.evaluate(() => KP.chart.setView(0, 160));
  const bars = await page.evaluate(() => KP.state.bars.map((b) => ({ c: b.c })));
  const macd = T.macdOf(bars);
  const rowsAt = async (i) => {
    const p = await page.evaluate((k) => {
      const g = KP.chart.geometry();
      const rc = document.getElementById('chart').getBoundingClientRect();
      return { x: rc.left + g.padL + (k - g.start + 0.5) * g.slot, y: rc.top + (g.priceTop + g.priceBot) / 2 };
    }, i);
    await page.mouse.move(p.x, p.y);
    return page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#tip .tip-row')].map((r) => [r.firstChild.textContent, r.lastChild.textContent])));
  };
  const cases = [
    // bar, DIF, DEA, MACD bar, BOLL shown
    [10, '—', '—', '—', false],
    [28, macd.dif[28].toFixed(3), '—', '—', true],
    [120, macd.dif[120].toFixed(3), macd.dea[120].toFixed(3), macd.bar[120].toFixed(3), true],
  ];
  for (const [i, dif, dea, bar, boll] of cases) {
    const rows = await rowsAt(i);
    assert.deepEqual([rows.DIF, rows.DEA, rows.MACD], [dif, dea, bar], 'bar ' + i);
    assert.equal(/\d/.test(rows['BOLL 上/中/下']), boll, 'BOLL at ' + i + ': ' + rows['BOLL 上/中/下']);
  }
  // The picture is the chart as drawn, pane included: twice the taller canvas plus the title band.
  await page.mouse.move(0, 0);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#btnPng')]);
  const bytes = fs.readFileSync(await download.path());
  const css = await page.evaluate(() => [KP.chart.picture().width, KP.chart.picture().height]);
  assert.equal(css[1], 560);
  assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [css[0] * 2, (css[1] + 64) * 2]);
}));

test('a wide window with a pane: pointer moves redraw the picture a fresh drawing gives; a pane switch is never the stored one', () => withPage(async (page) => {
  await page.click('#paneSwitch [data-pane="macd"]');
  await page.check('#bollOn');
  await page.evaluate(() => KP.chart.setView(0, 480));
  const hash = () => page.evaluate(() => {
    const c = document.getElementById('chart');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let h = 0;
    for (let i = 0; i < d.length; i++) h = (Math.imul(h, 31) + d[i]) | 0;
    return h;
  });
  const at = (i) => page.evaluate((k) => {
    const g = KP.chart.geometry();
    const rc = document.getElementById('chart').getBoundingClientRect();
    return { x: rc.left + g.padL + (k - g.start + 0.5) * g.slot, y: rc.top + (g.priceTop + g.priceBot) / 2 };
  }, i);
  const a = await at(100), b = await at(300);
  for (const p of [a, b, a, b]) await page.mouse.move(p.x, p.y);
  const moved = await hash();
  await page.evaluate(() => KP.chart.setData(KP.state.bars, KP.state.results.slice()));
  assert.equal(await hash(), moved);
  // Pane and BOLL switched under a resting pointer: each picture differs from the one before.
  const seen = new Set([moved]);
  for (const [pane, boll] of [['kdj', true], ['kdj', false], ['rsi', false]]) {
    await page.evaluate(([p, o]) => KP.chart.setIndicators({ pane: p, boll: o }), [pane, boll]);
    const h = await hash();
    assert.ok(!seen.has(h), `${pane} ${boll}`);
    seen.add(h);
  }
}));
