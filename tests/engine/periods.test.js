'use strict';
// Weekly and monthly bars made from daily ones: calendar weeks Monday to Sunday and calendar
// months, by day numbers; the market-wide build and the page's single series agree.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadTasks } = require('../lib/engine');
const { rng, walkBars } = require('../lib/gen');

const T = loadTasks(['periodBars', 'periodPack', 'packSets', 'barsOf']);
const { ENGINE } = T;

const bar = (d, o, h, l, c, v) => ({ d, t: Date.parse(d + 'T00:00:00Z'), o, h, l, c, v });
// Across a year end: a week without Christmas Day, the week of New Year's Day (which spans two
// years and two months), a week of one day, a suspension of three weeks, and bars dated on a
// Saturday and a Sunday, which belong to the week that began on the Monday before.
const DAILY = [
  bar('2025-12-22', 10, 11, 9.5, 10.5, 100),
  bar('2025-12-23', 10.5, 12, 10.2, 11.8, 120),
  bar('2025-12-24', 11.8, 12.5, 11, 11.2, 90),
  bar('2025-12-26', 11.2, 11.6, 10.1, 10.4, 80),
  bar('2025-12-29', 10.4, 10.9, 10, 10.8, 70),
  bar('2025-12-30', 10.8, 13, 10.7, 12.9, 150),
  bar('2025-12-31', 12.9, 13.2, 12.1, 12.3, 110),
  bar('2026-01-02', 12.3, 12.4, 11.5, 11.9, 60),
  bar('2026-01-09', 11.9, 12.2, 11.7, 12.0, 40),
  bar('2026-02-02', 12.0, 12.8, 11.9, 12.6, 200),
  bar('2026-02-04', 12.6, 12.7, 12.0, 12.1, 50),
  bar('2026-02-07', 12.1, 12.3, 11.4, 11.5, 30),
  bar('2026-02-08', 11.5, 11.9, 11.3, 11.8, 20),
  bar('2026-02-09', 11.8, 12.4, 11.8, 12.2, 10),
];
const pick = (b) => [b.d, b.o, b.h, b.l, b.c, b.v];

test('weekly and monthly bars: first open, last close, extremes, summed volume, dated on the last day', () => {
  const cases = [
    ['week', [
      ['2025-12-26', 10, 12.5, 9.5, 10.4, 390],
      ['2026-01-02', 10.4, 13.2, 10, 11.9, 390],
      ['2026-01-09', 11.9, 12.2, 11.7, 12.0, 40],
      ['2026-02-08', 12.0, 12.8, 11.3, 11.8, 300],
      ['2026-02-09', 11.8, 12.4, 11.8, 12.2, 10],
    ]],
    ['month', [
      ['2025-12-31', 10, 13.2, 9.5, 12.3, 720],
      ['2026-01-09', 12.3, 12.4, 11.5, 12.0, 100],
      ['2026-02-09', 12.0, 12.8, 11.3, 12.2, 310],
    ]],
  ];
  for (const [period, want] of cases) {
    const got = T.periodBars(DAILY, period);
    assert.deepEqual(got.map(pick), want, period);
    // Each bar carries its last day's time, as the search's date range and the chart read it.
    for (const b of got) assert.equal(b.t, Date.parse(b.d + 'T00:00:00Z'));
  }
  assert.equal(T.periodBars(DAILY, 'day'), DAILY, 'the daily series is the series itself');
});

test('weekly bars: the boundaries hold in any process time zone and before 1970 and in leap years', () => {
  // Monday 1969-12-29 begins the week of 1970-01-01; 2024-02-29 and 2024-03-01 share a week
  // but not a month.
  const bars = ['1969-12-28', '1969-12-29', '1970-01-04', '1970-01-05', '2024-02-29', '2024-03-01', '2024-03-04']
    .map((d, k) => bar(d, 10 + k, 11 + k, 9 + k, 10.5 + k, 1));
  const saved = process.env.TZ;
  try {
    for (const tz of ['UTC', 'America/Los_Angeles', 'Asia/Shanghai', 'Pacific/Kiritimati']) {
      process.env.TZ = tz;
      assert.deepEqual(T.periodBars(bars, 'week').map((b) => b.d), ['1969-12-28', '1970-01-04', '1970-01-05', '2024-03-01', '2024-03-04'], tz);
      assert.deepEqual(T.periodBars(bars, 'month').map((b) => b.d), ['1969-12-29', '1970-01-05', '2024-02-29', '2024-03-04'], tz);
    }
  } finally {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  }
});

test('the market-wide build in a period: each symbol as its own series, weeks never merged across symbols', () => {
  const r = rng(7);
  // The second symbol begins on the first's last day: in the build they are neighbours of one week.
  const a = walkBars(r, 300);
  const sets = [
    { symbol: 'A', bars: a },
    { symbol: 'B', bars: walkBars(r, 260, { startTs: a[a.length - 1].t }) },
  ];
  assert.equal(sets[1].bars[0].d, a[a.length - 1].d);
  const pack = T.packSets(sets);
  for (const period of ['week', 'month']) {
    const made = T.periodPack(pack, period);
    assert.equal(T.periodPack(pack, period), made, 'made once per build and period');
    assert.deepEqual(made.symbols, ['A', 'B']);
    sets.forEach((s, k) => {
      assert.deepEqual(T.barsOf(made, k), T.periodBars(s.bars, period), period + ' ' + s.symbol);
    });
    // The searches of the two roads agree too.
    const opts = { n: 5 };
    assert.deepEqual(ENGINE.detect(T.barsOf(made, 1), opts), ENGINE.detect(T.periodBars(sets[1].bars, period), opts));
  }
  assert.equal(T.periodPack(pack, 'day'), pack);
});
