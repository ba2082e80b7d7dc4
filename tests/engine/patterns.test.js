'use strict';
// Bar geometry, market context, the candlestick rules and the double bottom / top.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadEngine } = require('../lib/engine');

const E = loadEngine();
const DAY = 86400000;

// Bars from [o, h, l, c] rows, one calendar day apart.
function series(rows) {
  return rows.map(([o, h, l, c], k) => {
    const t = Date.UTC(2024, 0, 1) + k * DAY;
    return { d: new Date(t).toISOString().slice(0, 10), t, o, h, l, c, v: 1000 };
  });
}
// Flat filler bars (open = close, no pattern of their own) at a price.
const flat = (price, count) => Array.from({ length: count }, () => [price, price + 0.01, price - 0.01, price]);
const hitsAt = (bars, i, cats) => E.detect(bars, { cats }).filter((r) => r.idx === i);
const labels = (bars, i, cats) => hitsAt(bars, i, cats).map((r) => r.label);

test('ma and median', () => {
  const bars = series([[1, 1, 1, 3], [1, 1, 1, 4], [1, 1, 1, 8]]);
  assert.deepEqual(Array.from(E.ma(bars, 5)), [NaN, NaN, NaN]);
  assert.deepEqual(Array.from(E.ma(bars, 3)), [NaN, NaN, 5]);
  assert.equal(E.ma(bars, 3).length, 3);
  const input = [4, 1, 3, 2];
  assert.equal(E.median(input), 2.5);
  assert.deepEqual(input, [4, 1, 3, 2]);
  assert.equal(E.median([3, 1, 2]), 2);
  assert.equal(E.median([10, 9, 100]), 10); // numeric, not text order
  // NaN sorts last whatever the list's length, on both sorting paths
  for (const len of [3, 17]) {
    const xs = Array.from({ length: len }, (_, k) => (k === 0 ? NaN : len - k));
    assert.equal(E.median(xs), len % 2 ? (len + 1) / 2 : len / 2 + 0.5, String(len));
  }
  assert.ok(Number.isNaN(E.median([])));
});

test('contextOf: trend from the bars before the index', () => {
  const closes = (list) => series(list.map((c) => [c, c, c, c]));
  const constant = closes(Array(30).fill(50));
  assert.equal(E.contextOf(constant, 9).trend, '趋势不明');
  assert.equal(E.contextOf(constant, 9).text, '中位区 · 趋势不明');
  assert.equal(E.contextOf(constant, 10).trend, '横盘震荡');
  assert.equal(E.contextOf(constant, 29).dir, 0);
  // indexes 10 to 18 rest on the change alone; exactly ±0.8 % is trending
  const ramp = (from, to) => closes([...Array.from({ length: 10 }, (_, k) => from + ((to - from) * k) / 9), 1, 1]);
  const cases = [
    [125, 126, 1, '上升趋势'],
    [125, 124, -1, '下降趋势'],
    [125, 125.9, 0, '横盘震荡'],
  ];
  for (const [from, to, dir, text] of cases) {
    const ctx = E.contextOf(ramp(from, to), 10);
    assert.deepEqual([ctx.dir, ctx.trend], [dir, text], `${from}->${to}`);
  }
  // the bar at the index itself never counts
  const jump = closes([...Array(10).fill(100), 1000]);
  assert.equal(E.contextOf(jump, 10).trend, '横盘震荡');
  // from index 19 on the slope of the 10-bar average joins the change: a spike ten bars back
  // lifts the average there, so the mean turns negative although the change alone is zero
  const spike = closes([...Array(9).fill(100), 130, ...Array(10).fill(100), 100]);
  assert.equal(E.contextOf(spike, 19).trend, '下降趋势');
});

test('contextOf: zone bounds within the last 60 bars', () => {
  const withClose = (c) => series([...Array(70).fill([150, 150, 150, 150]), [150, 200, 100, 150], [c, c, c, c]]);
  const cases = [[133, '中位区'], [166, '中位区'], [132.9, '低位区'], [166.1, '高位区'], [100, '低位区'], [200, '高位区']];
  for (const [c, zone] of cases) assert.equal(E.contextOf(withClose(c), 71).zone, zone, String(c));
  // bars more than 59 before the index are outside the window
  const old = series([[0, 500, 0, 1], ...Array(60).fill([10, 11, 9, 10]), [10.5, 10.5, 10.5, 10.5]]);
  assert.equal(E.contextOf(old, 60).zone, '中位区');
  assert.equal(E.contextOf(old, 61).zone, '高位区');
  assert.equal(E.contextOf(series(Array(5).fill([7, 7, 7, 7])), 4).zone, '中位区');
});

test('candlestick rules: shapes and their names', () => {
  const before = flat(10, 12);
  const cases = [
    ['hammer, no doji', [...flat(10, 3), [10, 10.1, 9, 10.05]], ['锤子线（趋势中性）']],
    ['doji, no hammer', [...flat(10, 3), [10, 10.3, 9.7, 10.02]], ['十字星']],
    ['first bar yields nothing', [[10, 10.1, 9, 10.05]], []],
    ['one-price bar above the previous high is no gap', [...flat(10, 3), [11, 11, 11, 11]], []],
    ['engulf at exactly 1.25x is no hit', [...before, [10.5, 10.6, 9.9, 10], [10, 10.7, 9.95, 10.625]], []],
    ['bullish engulfing', [...before, [10.5, 10.6, 9.9, 10], [10, 10.8, 9.95, 10.75]], ['看涨吞没']],
    ['bearish engulfing', [...before, [10, 10.6, 9.9, 10.5], [10.5, 10.55, 9.6, 9.8]], ['看跌吞没']],
    ['morning star', [...before, [11, 11.05, 9.95, 10], [10, 10.1, 9.9, 10.05], [10.1, 10.7, 10.05, 10.6]], ['启明星']],
    ['evening star', [...before, [10, 11.05, 9.95, 11], [11, 11.1, 10.9, 10.95], [10.9, 10.95, 10.3, 10.4]], ['黄昏星']],
    ['gap up', [...flat(10, 2), [9.9, 10, 9.8, 10], [10.15, 10.2, 10.12, 10.16]], ['向上跳空']],
    ['gap down', [...flat(10, 2), [10.1, 10.2, 10, 10], [9.9, 9.95, 9.85, 9.88]], ['向下跳空']],
  ];
  for (const [name, rows, want] of cases) {
    const bars = series(rows);
    assert.deepEqual(labels(bars, bars.length - 1), want, name);
  }
  // the second bar can be no star (it needs two bars before it)
  const two = series([[11, 11.05, 9.95, 10], [10.1, 10.7, 10.05, 10.6]]);
  assert.ok(!labels(two, 1).includes('启明星'));
});

test('candlestick rules: gap notes use the facing extremes', () => {
  const cases = [
    [[399, 400, 398, 400], [401.5, 402, 401, 401.5], '缺口 0.25%（400.00 → 401.00）'],
    [[9.9, 10, 9.8, 10], [10.15, 10.2, 10.12, 10.16], '缺口 1.20%（10.00 → 10.12）'],
    [[10.1, 10.2, 10, 10], [9.9, 9.95, 9.85, 9.88], '缺口 0.50%（10.00 → 9.95）'],
  ];
  for (const [p, b, note] of cases) {
    const bars = series([p, p, b]);
    assert.deepEqual(hitsAt(bars, 2, ['gap']).map((r) => r.note), [note]);
  }
  // below the threshold no hit; a lower threshold from the options finds it
  const small = series([[9.9, 10, 9.8, 10], [10.02, 10.05, 10.01, 10.03], [10, 10, 10, 10]]);
  assert.deepEqual(hitsAt(small, 1, ['gap']), []);
  assert.equal(E.detect(small, { cats: ['gap'], params: { gapMin: 0.0009 } })[0].label, '向上跳空');
});

test('hammer-shaped bar is named by the trend before it', () => {
  const hammer = (c) => [c, c + 0.05, c - 1, c + 0.02];
  const down = Array.from({ length: 20 }, (_, k) => { const c = 40 - k; return [c + 0.3, c + 0.4, c - 0.1, c]; });
  const up = Array.from({ length: 20 }, (_, k) => { const c = 20 + k; return [c - 0.3, c + 0.1, c - 0.4, c]; });
  const cases = [
    [[...down, hammer(20)], '锤子线', 1, '长下影，出现在下行段末端'],
    [[...up, hammer(40)], '上吊线', -1, '长下影，出现在上行段中'],
    [[...flat(20, 20), hammer(20)], '锤子线（趋势中性）', 0, '长下影，趋势方向不明'],
  ];
  for (const [rows, label, dir, note] of cases) {
    const [r] = hitsAt(series(rows), 20, ['hammer']);
    assert.deepEqual([r.label, r.dir, r.note, r.catName], [label, dir, note, '锤子线 / 上吊线']);
  }
});

test('a bar both gap and hammer lists the gap first', () => {
  const bars = series([...flat(10, 3), [10.6, 10.65, 10.1, 10.62]]);
  assert.deepEqual(hitsAt(bars, 3).map((r) => r.cat), ['gap', 'hammer']);
});

// A double-bottom series: a straight decline into a first trough at index `lead`, then for each further
// trough a straight rise to `peak` and a straight fall into it `gap` bars later, then a rise.
// Lows equal closes, highs lie one above.
function doubleBottom({ gap = 10, lows = [100, 100], peak = 110, prior = 103, lead = 10 } = {}) {
  const closes = [];
  // a straight decline whose close six bars before the first trough is `prior`
  for (let k = 0; k < lead; k++) closes.push(lows[0] + ((lead - k) * (prior - lows[0])) / 6);
  closes.push(lows[0]);
  for (let j = 1; j < lows.length; j++) {
    const half = gap / 2;
    for (let k = 1; k < gap; k++) {
      closes.push(k <= half ? lows[j - 1] + ((peak - lows[j - 1]) * k) / half : lows[j] + ((peak - lows[j]) * (gap - k)) / half);
    }
    closes.push(lows[j]);
  }
  const last = lows[lows.length - 1];
  for (let k = 1; k <= 5; k++) closes.push(last + 2 * k);
  return series(closes.map((c) => [c, c + 1, c, c]));
}
const bottoms = (bars) => E.detect(bars, { cats: ['double'] }).filter((r) => r.label === '双底');

test('double bottom: distance, tolerance, neckline and prior decline bounds', () => {
  const cases = [
    ['main path', {}, [20]],
    ['5 bars apart never pair', { gap: 5 }, []],
    ['6 bars apart pair', { gap: 6 }, [16]],
    ['80 bars apart pair', { gap: 80 }, [90]],
    ['81 bars apart never pair', { gap: 81 }, []],
    ['difference of exactly the tolerance passes', { lows: [100, 102.5] }, [20]],
    ['beyond the tolerance fails', { lows: [100, 102.6] }, []],
    ['neckline exactly 3 % above passes', { peak: 102 }, [20]],
    ['neckline below 3 % fails', { peak: 101.9 }, []],
    ['prior close exactly 3 % above passes', { prior: 103 }, [20]],
    ['prior close under 3 % above fails', { prior: 102.9 }, []],
    ['first trough at index 3 skips the prior test', { lead: 3 }, [13]],
  ];
  for (const [name, opts, want] of cases) {
    const bars = doubleBottom(opts);
    const got = E.detect(bars, { cats: ['double'] });
    assert.deepEqual(got.map((r) => r.idx), want, name);
    for (const r of got) assert.deepEqual([r.label, r.dir, r.cat, r.catName], ['双底', 1, 'double', '双底 / 双顶']);
  }
  const [r] = E.detect(doubleBottom({ lows: [100, 101] }), { cats: ['double'] });
  assert.equal(r.note, '两低点 100.00 / 101.00，价差 1.00%，颈线 111.00');
});

test('double bottom: a trough pairs once, with the nearest partner', () => {
  // three troughs at 100, ten bars apart: one hit at the second; the third is only a first trough
  assert.deepEqual(bottoms(doubleBottom({ lows: [100, 100, 100] })).map((r) => r.idx), [20]);
  // a first trough pairs with the nearest partner that passes: the second fails the tolerance
  assert.deepEqual(bottoms(doubleBottom({ lows: [100, 104, 101] })).map((r) => r.idx), [30]);
  // equal adjacent lows are no pivot: a flat bottom forms no pair
  const flatBottom = doubleBottom();
  flatBottom[21] = { ...flatBottom[21], l: 100 };
  assert.deepEqual(E.detect(flatBottom, { cats: ['double'] }), []);
});

test('double top mirrors the bottom; fewer than 7 bars find nothing', () => {
  const mirrored = doubleBottom().map((b) => ({ ...b, o: 200 - b.o, c: 200 - b.c, h: 200 - b.l, l: 200 - b.h }));
  const got = E.detect(mirrored, { cats: ['double'] });
  assert.deepEqual(got.map((r) => [r.idx, r.label, r.dir]), [[20, '双顶', -1]]);
  assert.equal(got[0].note, '两高点 100.00 / 100.00，价差 0.00%，颈线 89.00');
  assert.deepEqual(E.detect(doubleBottom().slice(0, 6), { cats: ['double'] }), []);
});
