'use strict';
// The candlestick chart in a real browser: the window on the series under zoom, pan and reset, the
// tooltip, selection from and on the chart, the drawing's geometry and its sharpness on screens of
// different pixel ratios.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { barsCsv, plainBars, dojiBars, tableRows, browserSuite } = require('./page-helpers');

const { withPage } = browserSuite();

const view = (page) => page.evaluate(() => KP.chart.view());

// Client coordinates of bar i's centre (or of a fraction of the plot width) at mid-height of the
// price area, from the geometry of the last drawing.
const barPoint = (page, i) => page.evaluate((k) => {
  const g = KP.chart.geometry();
  const rc = document.getElementById('chart').getBoundingClientRect();
  return { x: rc.left + g.padL + (k - g.start + 0.5) * g.slot, y: rc.top + (g.priceTop + g.priceBot) / 2 };
}, i);
const plotPoint = (page, rel) => page.evaluate((f) => {
  const g = KP.chart.geometry();
  const rc = document.getElementById('chart').getBoundingClientRect();
  return { x: rc.left + g.padL + f * g.plotW, y: rc.top + (g.priceTop + g.priceBot) / 2 };
}, rel);

// Sets the window through the chart's own call, which redraws.
const setView = (page, start, count) => page.evaluate(([s, c]) => KP.chart.setView(s, c), [start, count]);

test('window: latest 160 bars at start, wheel and buttons zoom within 30 … all bars, reset restores', () => withPage(async (page) => {
  assert.deepEqual(await view(page), { start: 320, count: 160 });

  // The buttons step by 0.8 and 1.25 around the canvas's centre: the bar there stays there.
  const centreBar = () => page.evaluate(() => {
    const g = KP.chart.geometry();
    return g.start + Math.floor((document.getElementById('chart').clientWidth / 2 - g.padL) / g.slot);
  });
  await setView(page, 200, 160);
  const atCentre = await centreBar();
  await page.click('#zoomIn');
  assert.equal((await view(page)).count, 128);
  assert.equal(await centreBar(), atCentre);
  await page.click('#zoomOut');
  assert.equal((await view(page)).count, 160);
  assert.equal(await centreBar(), atCentre);

  // One wheel step in at the middle of the plot: 139 slots, the bar under the pointer stays.
  await setView(page, 200, 160);
  let p = await plotPoint(page, 0.5);
  await page.mouse.move(p.x, p.y);
  const under = await page.evaluate(() => KP.chart.hover());
  assert.equal(under, 280);
  await page.mouse.wheel(0, -100);
  await page.waitForFunction(() => KP.chart.view().count === 139);
  assert.deepEqual(await view(page), { start: 211, count: 139 });
  await page.mouse.move(p.x + 1, p.y);
  assert.equal(await page.evaluate(() => KP.chart.hover()), under);
  // One step out from 160 gives 184; a horizontal wheel movement zooms in.
  await setView(page, 200, 160);
  await page.mouse.wheel(0, 100);
  await page.waitForFunction(() => KP.chart.view().count !== 160);
  assert.equal((await view(page)).count, 184);
  await page.mouse.wheel(40, 0);
  await page.waitForFunction(() => KP.chart.view().count !== 184);
  assert.equal((await view(page)).count, 160);

  // Buttons: at 30 slots zooming in changes nothing; with every bar in view zooming out neither.
  for (let i = 0; i < 12; i++) await page.click('#zoomIn');
  assert.equal((await view(page)).count, 30);
  for (let i = 0; i < 14; i++) await page.click('#zoomOut');
  assert.deepEqual(await view(page), { start: 0, count: 480 });
  await page.click('#zoomReset');
  assert.deepEqual(await view(page), { start: 320, count: 160 });
  await setView(page, 10, 60);
  p = await plotPoint(page, 0.3);
  await page.mouse.dblclick(p.x, p.y);
  assert.deepEqual(await view(page), { start: 320, count: 160 });

  // A series shorter than 30 bars: it fills the plot at start, any zoom gives 30 slots with the
  // bars in the left 12, reset gives 12 again.
  await page.evaluate((csv) => KP.loadText(csv, 'short.csv', 'file', 'none'), barsCsv(plainBars(12)));
  assert.deepEqual(await view(page), { start: 0, count: 12 });
  for (const button of ['#zoomOut', '#zoomIn']) {
    await page.click(button);
    const g = await page.evaluate(() => KP.chart.geometry());
    assert.deepEqual(await view(page), { start: 0, count: 30 });
    assert.deepEqual([g.start, g.end, g.slot], [0, 12, g.plotW / 30]);
    await page.click('#zoomReset');
    assert.deepEqual(await view(page), { start: 0, count: 12 });
  }
}));

test('dragging pans by whole slots, earlier bars to the right, and stops at both ends', () => withPage(async (page) => {
  const slot = await page.evaluate(() => KP.chart.geometry().slot);
  const cases = [
    // window start, drag in slots (positive: to the right), start after
    [320, 5, 315],
    [200, -7.4, 207],
    [200, 2.4, 198],
    [3, 10, 0],
    [317, -10, 320],
  ];
  for (const [start, slots, want] of cases) {
    await setView(page, start, 160);
    const p = await plotPoint(page, 0.5);
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    assert.equal(await page.$eval('#chart', (c) => getComputedStyle(c).cursor), 'grabbing');
    const hover = await page.evaluate(() => KP.chart.hover());
    await page.mouse.move(p.x + slots * slot, p.y + 30);
    assert.equal((await view(page)).start, want, `drag ${slots} slots from ${start}`);
    assert.equal(await page.evaluate(() => KP.chart.hover()), hover, 'hover stays during a drag');
    await page.mouse.move(p.x, 5); // released outside the canvas
    await page.mouse.up();
    assert.equal(await page.evaluate(() => KP.chart.dragging()), false);
    assert.equal(await page.$eval('#chart', (c) => getComputedStyle(c).cursor), 'crosshair');
  }
}));

test('KP.state shows the chart\'s window, hovered bar, drag and geometry through zoom, hover and drag', () => withPage(async (page) => {
  const record = () => page.evaluate(() => {
    const st = KP.state;
    const g = st.chartGeom;
    return {
      listed: ['view', 'hover', 'dragging', 'chartGeom'].filter((k) => Object.keys(st).includes(k)),
      view: st.view, hover: st.hover, dragging: st.dragging,
      geom: g && { start: g.start, end: g.end, count: g.count, same: JSON.stringify(g) === JSON.stringify(KP.chart.geometry()) },
    };
  });
  let r = await record();
  assert.deepEqual(r, {
    listed: ['view', 'hover', 'dragging', 'chartGeom'],
    view: { start: 320, count: 160 }, hover: null, dragging: false, geom: { start: 320, end: 480, count: 160, same: true },
  });

  await page.click('#zoomIn');
  r = await record();
  const zoomed = r.view.start;
  assert.deepEqual(r.view, await view(page));
  assert.deepEqual([r.view.count, r.geom], [128, { start: zoomed, end: zoomed + 128, count: 128, same: true }]);

  const p = await barPoint(page, 400);
  await page.mouse.move(p.x, p.y);
  assert.equal((await record()).hover, 400);

  // A drag: where it began (pointer and window start) while it lasts, false once released.
  await page.mouse.down();
  r = await record();
  assert.deepEqual(r.dragging, { x: p.x, start: zoomed });
  const slot = await page.evaluate(() => KP.state.chartGeom.slot);
  await page.mouse.move(p.x + 6 * slot, p.y);
  r = await record();
  assert.deepEqual([r.view, r.dragging, r.geom.start], [{ start: zoomed - 6, count: 128 }, { x: p.x, start: zoomed }, zoomed - 6]);
  await page.evaluate(() => { KP.state.dragging.start = 0; }); // a copy: the drag itself is the chart's
  await page.mouse.move(p.x + 7 * slot, p.y);
  assert.equal((await record()).view.start, zoomed - 7);
  await page.mouse.up();
  assert.equal((await record()).dragging, false);

  // Writing the window or the hovered bar goes through the chart.
  await page.evaluate(() => { KP.state.view = { start: 10, count: 60 }; KP.state.hover = 20; });
  r = await record();
  assert.deepEqual([r.view, r.hover, r.geom], [{ start: 10, count: 60 }, 20, { start: 10, end: 70, count: 60, same: true }]);
  assert.deepEqual(await view(page), { start: 10, count: 60 });
}));

test('tooltip: values and hit labels of the bar, beside the pointer and kept inside the chart', () => withPage(async (page) => {
  // The bar of the window with the most hits on it.
  const pick = await page.evaluate(() => {
    const st = KP.state;
    const by = new Map();
    for (const r of st.results) if (r.idx >= 330 && r.idx < 440) by.set(r.idx, [...(by.get(r.idx) || []), r.label]);
    const [idx, labels] = [...by].sort((a, b) => b[1].length - a[1].length)[0];
    return { idx, labels, bar: st.bars[idx] };
  });
  const p = await barPoint(page, pick.idx);
  await page.mouse.move(p.x, p.y);
  assert.equal(await page.evaluate(() => KP.chart.hover()), pick.idx);
  const tip = await page.$eval('#tip', (el) => ({
    date: el.querySelector('.tip-date').textContent,
    rows: [...el.querySelectorAll('.tip-row')].map((r) => [r.children[0].textContent, r.children[1].textContent]),
    hits: el.querySelector('.tip-hits') && el.querySelector('.tip-hits').textContent,
  }));
  const b = pick.bar;
  assert.deepEqual(tip, {
    date: b.d,
    rows: [
      ['开 / 收', `${b.o.toFixed(2)} / ${b.c.toFixed(2)}`],
      ['高 / 低', `${b.h.toFixed(2)} / ${b.l.toFixed(2)}`],
      ['成交量', `${(b.v / 1e4).toFixed(1)}万`],
    ],
    hits: '匹配：' + pick.labels.join('、'),
  });

  // Placement relative to the chart wrap: 16 px right of and 12 px above the pointer, and never
  // closer than 8 px to the wrap's edges.
  const place = async (x, y) => {
    await page.mouse.move(x, y);
    return page.evaluate(([px, py]) => {
      const tipEl = document.getElementById('tip');
      const w = tipEl.parentElement.getBoundingClientRect();
      const t = tipEl.getBoundingClientRect();
      return { dx: t.left - px, dy: t.bottom - py, right: w.right - t.right, top: t.top - w.top, left: t.left - w.left, w: t.width };
    }, [x, y]);
  };
  let at = await place(p.x, p.y);
  assert.ok(at.w >= 168);
  assert.deepEqual([Math.round(at.dx), Math.round(at.dy)], [16, -12]);
  const rc = await page.locator('#chart').boundingBox();
  at = await place(rc.x + rc.width - 70, rc.y + 5); // near the top right corner
  assert.deepEqual([Math.round(at.right), Math.round(at.top)], [8, 8]);
  at = await place(rc.x + 11, rc.y + rc.height - 30);
  assert.equal(Math.round(at.left), 31); // wrap padding 4 + canvas x 11 + 16

  // The first bar of the series gets tooltip and crosshair like any other.
  await setView(page, 0, 160);
  const first = await barPoint(page, 0);
  await page.mouse.move(first.x, first.y);
  assert.equal(await page.evaluate(() => KP.chart.hover()), 0);
  assert.equal(await page.$eval('#tip .tip-date', (el) => el.textContent), await page.evaluate(() => KP.state.bars[0].d));

  // Outside the plot no bar is hovered; leaving the canvas hides the tooltip.
  await page.mouse.move(rc.x + 5, first.y);
  assert.equal(await page.evaluate(() => KP.chart.hover()), null);
  assert.equal(await page.$eval('#tip', (el) => getComputedStyle(el).display), 'none');
  await page.mouse.move(first.x, first.y);
  await page.mouse.move(first.x, rc.y - 40);
  assert.equal(await page.evaluate(() => KP.chart.hover()), null);
  assert.equal(await page.$eval('#tip', (el) => getComputedStyle(el).display), 'none');
}));

// Reads canvas pixels in the page: `probe(page, fn, arg)` runs fn(img, arg) there, where img has
// the backing store's size, ratio, last geometry and px(x, y) giving [r, g, b, a] in device pixels.
const probe = (page, fn, arg) => page.evaluate(([src, a]) => {
  const c = document.getElementById('chart');
  const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  const img = {
    w: c.width, h: c.height, ratio: devicePixelRatio, g: KP.chart.geometry(), data,
    px: (x, y) => Array.from(data.slice((y * c.width + x) * 4, (y * c.width + x) * 4 + 4)),
  };
  return (0, eval)('(' + src + ')')(img, a);
}, [fn.toString(), arg]);

// The band's spot over bar i (top of the price area) and a spot two slots to its right.
const bandSpots = (img, i) => {
  const g = img.g;
  const y = Math.round((g.priceTop + 2) * img.ratio);
  const at = (k) => img.px(Math.round((g.padL + (k - g.start + 0.5) * g.slot) * img.ratio), y);
  return [at(i), at(i + 2)];
};

test('selection: a click on a marked bar selects its first hit in place; the band shows it', () => withPage(async (page) => {
  // First result of a bar in the window that carries a hit, away from the ends.
  const k = await page.evaluate(() => KP.state.results.findIndex((r) => r.idx >= 360));
  const r = await page.evaluate((i) => KP.state.results[i], k);
  assert.deepEqual(await probe(page, bandSpots, r.idx), [[0, 0, 0, 0], [0, 0, 0, 0]]);
  const p = await barPoint(page, r.idx);
  await page.mouse.click(p.x, p.y);
  assert.equal(await page.evaluate(() => KP.state.selected), k);
  assert.deepEqual(await view(page), { start: 320, count: 160 });
  assert.deepEqual(await page.$$eval('#tbody tr.sel', (trs) => trs.map((tr) => Number(tr.dataset.i))), [k]);

  // The band tints the bar's slot (gold at 12 %) and nothing beside it; the crosshair is gone
  // once the pointer has left.
  await page.mouse.move(p.x, 2);
  const [band, beside] = await probe(page, bandSpots, r.idx);
  assert.ok(Math.abs(band[0] - 216) <= 4 && Math.abs(band[1] - 166) <= 4 && Math.abs(band[2] - 74) <= 4, String(band));
  assert.ok(Math.abs(band[3] - 0.12 * 255) <= 1, 'band alpha ' + band[3]);
  assert.deepEqual(beside, [0, 0, 0, 0]);

  // A click on a bar without hits changes nothing.
  const plain = await page.evaluate(() => {
    const hit = new Set(KP.state.results.map((res) => res.idx));
    for (let i = 330; i < 470; i++) if (!hit.has(i)) return i;
    return -1;
  });
  const q = await barPoint(page, plain);
  await page.mouse.click(q.x, q.y);
  assert.equal(await page.evaluate(() => KP.state.selected), k);

  // Selecting a row moves the window and draws the band over the hit at 55 % of the width.
  const far = await page.evaluate(() => KP.state.results.findIndex((res) => res.idx > 150 && res.idx < 300));
  const farIdx = await page.evaluate((i) => KP.state.results[i].idx, far);
  await page.click(`#tbody tr[data-i="${far}"]`);
  assert.deepEqual(await view(page), { start: farIdx - 88, count: 160 });
  const [farBand] = await probe(page, bandSpots, farIdx);
  assert.ok(Math.abs(farBand[3] - 0.12 * 255) <= 1, 'band alpha ' + farBand[3]);
}));

test('selection: a marked bar whose row is not written yet writes the table down to it and shows it in the box', () => withPage(async (page) => {
  await page.evaluate((csv) => KP.loadText(csv, 'many.csv', 'file', 'none'), barsCsv(dojiBars(400)));
  await page.waitForFunction(() => KP.state.bars.length === 400);
  assert.equal(await tableRows(page), 150);
  const k = await page.evaluate(() => KP.state.results.findIndex((r) => r.idx === 380));
  assert.ok(k >= 150, String(k));
  const scrollY = await page.evaluate(() => window.scrollY);
  const p = await barPoint(page, 380);
  await page.mouse.click(p.x, p.y);
  const s = await page.evaluate(() => {
    const box = document.getElementById('tableScroll').getBoundingClientRect();
    const head = document.querySelector('.results-table thead').getBoundingClientRect().bottom;
    const row = document.querySelector('#tbody tr.sel').getBoundingClientRect();
    return {
      selected: KP.state.selected,
      marked: [...document.querySelectorAll('#tbody tr.sel')].map((tr) => Number(tr.dataset.i)),
      numbers: [...document.querySelectorAll('#tbody tr')].every((tr, i) => tr.dataset.i === String(i) && tr.cells[0].textContent === String(i + 1)),
      rows: document.getElementById('tbody').rows.length,
      inBox: row.top >= head - 0.5 && row.bottom <= box.bottom + 0.5,
      scrollY: window.scrollY,
    };
  });
  assert.equal(s.selected, k);
  assert.deepEqual(s.marked, [k]);
  assert.ok(s.rows > k && s.numbers, JSON.stringify(s));
  assert.ok(s.inBox, 'the row is scrolled into the box, below its header');
  assert.equal(s.scrollY, scrollY, 'the page itself does not scroll');
  assert.deepEqual(await view(page), { start: 240, count: 160 }, 'a click on the chart leaves the window in place');
}));

test('drawing geometry at 440 px: scale, panes and markers (codes from 9 px slots, else dots)', () => withPage(async (page) => {
  const g = await page.evaluate(() => KP.chart.geometry());
  const st = await page.evaluate(() => {
    const bars = KP.state.bars.slice(320, 480);
    return { hi: Math.max(...bars.map((b) => b.h)), lo: Math.min(...bars.map((b) => b.l)), w: document.getElementById('chart').clientWidth };
  });
  const pad = (st.hi - st.lo) * 0.06;
  assert.deepEqual(
    [g.padL, g.plotW, g.priceTop, g.priceBot, g.volTop, g.volBot, g.start, g.end, g.slot],
    [10, st.w - 72, 12, 315, 321, 418, 320, 480, (st.w - 72) / 160],
  );
  assert.ok(Math.abs(g.hi - (st.hi + pad)) < 1e-9 && Math.abs(g.lo - (st.lo - pad)) < 1e-9);

  // Marker codes are drawn in the accent colour only when a slot is at least 9 px wide.
  const gold = (img) => {
    let n = 0;
    const d = img.data;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i + 3] > 200 && Math.abs(d[i] - 216) < 12 && Math.abs(d[i + 1] - 166) < 12 && Math.abs(d[i + 2] - 74) < 12) n++;
    }
    return n;
  };
  const widest = Math.floor(g.plotW / 9); // the most slots that are still 9 px wide
  await setView(page, 480 - widest - 1, widest + 1);
  assert.equal(await probe(page, gold), 0, 'dots below 9 px');
  await setView(page, 480 - widest, widest);
  assert.ok(await probe(page, gold) > 20, 'codes from 9 px');

  // A flat window scales from 0.99 p to 1.01 p.
  const flat = Array.from({ length: 40 }, () => [10, 10, 10, 10]);
  await page.evaluate((csv) => KP.loadText(csv, 'flat.csv', 'file', 'none'), barsCsv(flat));
  const fg = await page.evaluate(() => KP.chart.geometry());
  assert.ok(Math.abs(fg.hi - 10.1) < 1e-9 && Math.abs(fg.lo - 9.9) < 1e-9, `${fg.lo} … ${fg.hi}`);
}));

// Rows of the plot around the top grid line and just above the volume baseline, summarised.
const sharpness = (img) => {
  const g = img.g;
  const r = img.ratio;
  const x0 = Math.round(g.padL * r);
  const x1 = Math.round((g.padL + g.plotW) * r);
  const row = (y) => {
    let grid = 0;
    let clear = 0;
    const alphas = new Set();
    for (let x = x0; x < x1; x++) {
      const [cr, cg, cb, ca] = img.px(x, y);
      if (cr === 0x23 && cg === 0x2e && cb === 0x37 && ca === 255) grid++;
      if (ca === 0) clear++;
      alphas.add(ca);
    }
    return { grid: grid / (x1 - x0), clear: clear / (x1 - x0), alphas: [...alphas].sort((a, b) => a - b) };
  };
  const top = [];
  for (let y = Math.round((g.priceTop - 2) * r); y < Math.round((g.priceTop + 3) * r); y++) top.push(row(y));
  return { size: [img.w, img.h], top, vol: row(Math.round((g.volBot - 2) * r)).alphas };
};

for (const ratio of [1, 2]) {
  test(`sharp at device pixel ratio ${ratio}: backing store, hairlines and bar edges on whole pixels`, () => withPage(async (page) => {
    const css = await page.$eval('#chart', (c) => [c.clientWidth, c.clientHeight]);
    const s = await probe(page, sharpness);
    assert.deepEqual(s.size, [Math.round(css[0] * ratio), 440 * ratio]);
    // The top grid line covers exactly `ratio` device rows in the grid colour; the rows around it
    // stay clear (a line between pixel rows would smear into both at partial strength).
    const lit = s.top.filter((row) => row.grid > 0.9);
    assert.equal(lit.length, ratio, JSON.stringify(s.top));
    for (const row of s.top) if (row.grid <= 0.9) assert.ok(row.clear > 0.9, JSON.stringify(row));
    // Just above the volume baseline every pixel is empty or inside a whole volume bar.
    assert.deepEqual(s.vol, [0, 128, 140]);
  }, { deviceScaleFactor: ratio }));
}

test('pointer moves over a wide window redraw the very picture a fresh drawing gives', () => withPage(async (page) => {
  await setView(page, 0, 480);
  const hash = () => probe(page, (img) => {
    let h = 0;
    for (let i = 0; i < img.data.length; i++) h = (Math.imul(h, 31) + img.data[i]) | 0;
    return h;
  });
  const a = await barPoint(page, 100);
  const b = await barPoint(page, 300);
  await page.mouse.move(a.x, a.y);
  await page.mouse.move(b.x, b.y);
  await page.mouse.move(a.x, a.y);
  await page.mouse.move(b.x, b.y);
  const moved = await hash();
  // Same hits in a new list, the pointer still on bar 300: nothing drawn before can be reused,
  // the chart draws afresh.
  await page.evaluate(() => KP.chart.setData(KP.state.bars, KP.state.results.slice()));
  assert.equal(await page.evaluate(() => KP.chart.hover()), 300);
  assert.equal(await hash(), moved);
  // A selection made meanwhile shows at once.
  await page.evaluate(() => KP.chart.setSelection(KP.state.results.findIndex((r) => r.idx > 200)));
  assert.notEqual(await hash(), moved);
}));

test('narrow window: the canvas is 320 px high and redrawn for it after the resize settles', () => withPage(async (page) => {
  await page.setViewportSize({ width: 900, height: 900 });
  await page.waitForFunction(() => document.getElementById('chart').height === 320 && KP.chart.geometry().priceBot === 222);
  const g = await page.evaluate(() => ({ ...KP.chart.geometry(), w: document.getElementById('chart').clientWidth, bw: document.getElementById('chart').width }));
  assert.deepEqual([g.priceTop, g.priceBot, g.volTop, g.volBot, g.plotW, g.bw], [12, 222, 228, 298, g.w - 72, g.w]);
  await page.setViewportSize({ width: 1440, height: 960 });
  await page.waitForFunction(() => document.getElementById('chart').height === 440 && KP.chart.geometry().volBot === 418);

  // The canvas narrowed by the page's own layout, the window unchanged (as when a scroll bar
  // appears): the backing store follows at once instead of being stretched.
  const before = await page.$eval('#chart', (c) => c.width);
  await page.evaluate(() => { document.body.style.paddingRight = '100px'; });
  await page.waitForFunction((w) => {
    const c = document.getElementById('chart');
    return c.clientWidth < w && c.width === c.clientWidth && KP.chart.geometry().plotW === c.clientWidth - 72;
  }, before, { timeout: 2000 });
}));

test('the chart as a component: a second one on its own canvas, fed directly, draws the same picture and keeps its own window', () => withPage(async (page) => {
  const s = await page.evaluate(() => {
    const main = document.getElementById('chart');
    const wrap = document.createElement('div');
    const canvas = document.createElement('canvas');
    canvas.style.cssText = 'display:block;width:' + main.clientWidth + 'px;height:440px';
    wrap.appendChild(canvas);
    main.parentElement.after(wrap);
    const pixels = (c) => Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);
    const same = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);
    const st = KP.state;
    const other = KP.createChart(canvas, KP.theme);
    other.resize();
    const out = { empty: other.geometry() };
    other.setData(st.bars, st.results);
    out.opened = other.view();
    out.samePicture = same(pixels(canvas), pixels(main));
    // A selection revealed on the second chart moves its window only.
    const k = st.results.findIndex((r) => r.idx > 100 && r.idx < 200);
    other.setSelection(k, true);
    out.revealed = [other.view(), st.results[k].idx - 88];
    out.mainView = KP.chart.view();
    // New hits for the same series keep the window and drop the selection; a new series opens on
    // its latest bars (all of them when shorter than the default window); a window is held inside
    // the series.
    const before = pixels(canvas);
    other.setData(st.bars, st.results.slice());
    out.keptWindow = other.view();
    out.selectionDropped = !same(pixels(canvas), before);
    other.setData(st.bars.slice(0, 100), []);
    out.shortSeries = other.view();
    other.setView(90, 30);
    out.clamped = other.view();
    // Another theme: rising wicks in pure blue.
    const blue = KP.createChart(canvas, { ...KP.theme, up: '#0000ff' });
    blue.resize();
    blue.setData(st.bars, st.results);
    const d = pixels(canvas);
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] === 0 && d[i + 1] === 0 && d[i + 2] === 255 && d[i + 3] === 255) n++;
    out.blue = n;
    const pic = blue.picture();
    out.picture = [pic.canvas === canvas, pic.width, pic.height];
    wrap.remove();
    return out;
  });
  assert.equal(s.empty, null, 'nothing drawn without data');
  assert.deepEqual(s.opened, { start: 320, count: 160 });
  assert.ok(s.samePicture, 'the same series and hits give the page chart\'s very pixels');
  assert.deepEqual(s.revealed[0], { start: s.revealed[1], count: 160 });
  assert.deepEqual(s.mainView, { start: 320, count: 160 });
  assert.deepEqual(s.keptWindow, s.revealed[0]);
  assert.ok(s.selectionDropped);
  assert.deepEqual(s.shortSeries, { start: 0, count: 100 });
  assert.deepEqual(s.clamped, { start: 70, count: 30 });
  assert.ok(s.blue > 200, 'rising candles drawn in the theme\'s colour: ' + s.blue);
  assert.deepEqual(s.picture.slice(0, 3), [true, await page.$eval('#chart', (c) => c.clientWidth), 440]);
}));
