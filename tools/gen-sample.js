#!/usr/bin/env node
'use strict';
// Generates the built-in synthetic sample (DEMO-A and DEMO-B daily bars) into the page's
// <script type="text/csv" id="sampleCsv"> element, which is the module web/src/sample.html, and
// builds the page again with it (tools/build-page.js). The series is seeded, so every run writes
// the same text.
//
// Each series follows a hand-drawn price path (trends, ranges, a double bottom and a double top)
// with mean-reverting noise around it, and carries a few clearly formed candlestick patterns of every
// kind at places where they make sense (hammers at the end of declines, hanging men and evening
// stars near tops, gaps inside strong moves, dojis in ranges).
//
// Usage: node tools/gen-sample.js [--check] [--print]
//   --check  do not write; fail when the sample module or the page's copy of it differs from what
//            the generator makes
//   --print  write the CSV to standard output instead of the page

const fs = require('fs');
const path = require('path');

const { buildPage, OUT: PAGE } = require('./build-page.js');

const MODULE = path.join(__dirname, '..', 'web', 'src', 'sample.html');
const VOL_MIN = 362850;
const VOL_MAX = 2300000;
const MAX_OPEN_JUMP = 0.028;

// Small, fast, seedable generator (mulberry32).
function rng(seed) {
  let a = seed >>> 0;
  return function () {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function gauss(rand) {
  let u = 0;
  while (u === 0) u = rand();
  return Math.sqrt(-2 * Math.log(u)) * Math.cos(2 * Math.PI * rand());
}

// Every Monday to Friday from `from` to `to`, both included (no exchange holidays).
function weekdays(from, to) {
  const out = [];
  const end = Date.parse(to + 'T00:00:00Z');
  for (let t = Date.parse(from + 'T00:00:00Z'); t <= end; t += 86400000) {
    const wd = new Date(t).getUTCDay();
    if (wd !== 0 && wd !== 6) out.push(new Date(t).toISOString().slice(0, 10));
  }
  return out;
}

const r2 = (v) => Math.round(v * 100) / 100;

// The price path: piecewise linear between way points (index, price).
function pathAt(points, i) {
  for (let k = 1; k < points.length; k++) {
    const [i1, p1] = points[k];
    if (i <= i1) {
      const [i0, p0] = points[k - 1];
      return p0 + ((p1 - p0) * (i - i0)) / (i1 - i0);
    }
  }
  return points[points.length - 1][1];
}

// Bar shapes of the planted patterns, built from the previous close P. Each returns the bars of the
// pattern, the last of which completes it.
const SHAPES = {
  hammer(P) {
    const R = 0.028 * P;
    const o = P * 0.996;
    const c = o + 0.12 * R;
    return [{ o, c, h: c + 0.03 * R, l: o - 0.8 * R }];
  },
  hangingMan(P) {
    const R = 0.026 * P;
    const o = P * 1.003;
    const c = o - 0.12 * R;
    return [{ o, c, h: o + 0.03 * R, l: c - 0.8 * R }];
  },
  doji(P, rand) {
    const R = 0.018 * P;
    const o = P;
    const c = o + (rand() < 0.5 ? -1 : 1) * 0.015 * R;
    return [{ o, c, h: Math.max(o, c) + 0.46 * R, l: Math.min(o, c) - 0.5 * R }];
  },
  bullEngulf(P) {
    const a = { o: P, c: P * 0.988 };
    a.h = a.o * 1.002; a.l = a.c * 0.997;
    const b = { o: a.c * 0.999, c: a.o * 1.009 };
    b.h = b.c * 1.003; b.l = b.o * 0.997;
    return [a, b];
  },
  bearEngulf(P) {
    const a = { o: P, c: P * 1.012 };
    a.h = a.c * 1.003; a.l = a.o * 0.998;
    const b = { o: a.c * 1.001, c: a.o * 0.991 };
    b.h = b.o * 1.003; b.l = b.c * 0.997;
    return [a, b];
  },
  morningStar(P) {
    const a = { o: P, c: P * 0.974 };
    a.h = a.o * 1.002; a.l = a.c * 0.996;
    const m = { o: a.c * 0.996, c: a.c * 0.998 };
    m.h = Math.max(m.o, m.c) * 1.004; m.l = Math.min(m.o, m.c) * 0.995;
    const b = { o: m.c, c: ((a.o + a.c) / 2) * 1.006 };
    b.h = b.c * 1.002; b.l = b.o * 0.997;
    return [a, m, b];
  },
  eveningStar(P) {
    const a = { o: P, c: P * 1.025 };
    a.h = a.c * 1.003; a.l = a.o * 0.998;
    const m = { o: a.c * 1.004, c: a.c * 1.002 };
    m.h = Math.max(m.o, m.c) * 1.005; m.l = Math.min(m.o, m.c) * 0.996;
    const b = { o: m.c, c: ((a.o + a.c) / 2) * 0.994 };
    b.h = b.o * 1.003; b.l = b.c * 0.998;
    return [a, m, b];
  },
  gapUp(P) {
    const a = { o: P, c: P * 1.01 };
    a.h = a.c * 1.002; a.l = a.o * 0.997;
    const b = { o: a.h * 1.008 };
    b.l = b.o * 0.999; b.c = b.o * 1.011; b.h = b.c * 1.003;
    return [a, b];
  },
  gapDown(P) {
    const a = { o: P, c: P * 0.99 };
    a.h = a.o * 1.003; a.l = a.c * 0.998;
    const b = { o: a.l * 0.992 };
    b.h = b.o * 1.001; b.c = b.o * 0.99; b.l = b.c * 0.997;
    return [a, b];
  },
};

const SERIES = [
  {
    symbol: 'DEMO-A', from: '2024-06-03', to: '2026-04-03', seed: 20240603, vol: 900000, sigma: 0.0062,
    points: [
      [0, 100.85], [12, 102.6], [24, 101.4], [36, 106.4], [44, 101.9], [52, 106.8], [60, 102.3], [72, 107.2],
      [110, 118.5], [118, 116.2], [142, 123.5], [150, 131.2], [158, 125.2], [166, 131.0], [174, 126.4],
      [200, 114.6], [208, 117.4], [214, 114.8], [240, 119.2], [270, 115.8], [290, 121.0], [330, 139.0],
      [338, 136.2], [366, 149.2], [376, 150.4], [392, 145.5], [420, 141.2], [440, 146.4], [455, 143.2],
      [479, 149.91],
    ],
    plant: {
      44: 'hammer', 61: 'bullEngulf', 84: 'gapUp', 102: 'gapUp', 149: 'hangingMan', 154: 'eveningStar',
      168: 'bearEngulf', 186: 'gapDown', 201: 'hammer', 216: 'morningStar', 228: 'doji', 252: 'doji',
      272: 'morningStar', 304: 'doji', 312: 'gapUp', 365: 'hangingMan', 380: 'eveningStar',
      396: 'bearEngulf', 404: 'gapDown', 421: 'bullEngulf', 447: 'doji',
    },
  },
  {
    symbol: 'DEMO-B', from: '2024-07-01', to: '2025-08-22', seed: 20240701, vol: 1050000, sigma: 0.0066,
    points: [
      [0, 45.95], [18, 48.6], [34, 46.9], [58, 52.6], [70, 50.6], [100, 58.4], [114, 63.6], [124, 61.2],
      [146, 68.6], [156, 72.2], [166, 68.3], [176, 72.0], [186, 68.2], [206, 60.6], [214, 58.9],
      [224, 62.1], [234, 59.2], [252, 63.4], [270, 60.6], [299, 61.45],
    ],
    plant: {
      34: 'hammer', 38: 'bullEngulf', 62: 'doji', 78: 'gapUp', 96: 'gapUp', 113: 'hangingMan',
      134: 'doji', 160: 'eveningStar', 177: 'bearEngulf', 194: 'gapDown', 214: 'hammer',
      236: 'morningStar', 262: 'doji', 282: 'bullEngulf',
    },
  },
];

function makeSeries(series) {
  const rand = rng(series.seed);
  const dates = weekdays(series.from, series.to);
  const n = dates.length;
  const trend = (i) => Math.log(pathAt(series.points, i));
  // Multi-bar patterns start one or two bars before the index they complete on.
  const starts = new Map();
  for (const [k, kind] of Object.entries(series.plant)) {
    const len = SHAPES[kind](100, rand).length;
    starts.set(Number(k) - len + 1, kind);
  }
  const bars = [];
  let x = 0; // log deviation from the path, mean-reverting
  const TAPER = 8;
  for (let i = 0; i < n; ) {
    const prev = bars.length ? bars[bars.length - 1].c : null;
    const kind = starts.get(i);
    if (kind && prev !== null) {
      for (const b of SHAPES[kind](prev, rand)) {
        bars.push(finish(b, true));
        i++;
      }
      x = Math.log(bars[bars.length - 1].c) - trend(i - 1);
      continue;
    }
    x = 0.86 * x + series.sigma * gauss(rand);
    if (i === 0) x = 0;
    if (i >= n - TAPER) x *= (n - 1 - i) / TAPER;
    const c = Math.exp(trend(i) + x);
    let o = prev === null ? c * (1 - 0.004) : prev;
    if (prev !== null && rand() < 0.4) o = prev * (1 + Math.max(-0.012, Math.min(0.012, 0.004 * gauss(rand))));
    const top = Math.max(o, c);
    const bot = Math.min(o, c);
    const h = top + c * Math.abs(0.0042 * gauss(rand));
    const l = bot - c * Math.abs(0.0042 * gauss(rand));
    bars.push(finish({ o, c, h, l }, false));
    i++;
  }

  function finish(b, planted) {
    const o = r2(b.o);
    const c = r2(b.c);
    const h = Math.max(r2(b.h), o, c);
    const l = Math.min(r2(b.l), o, c);
    const prev = bars.length ? bars[bars.length - 1].c : c;
    const move = Math.abs(c - prev) / prev + (h - l) / c;
    let v = series.vol * Math.exp(0.28 * gauss(rand)) * (0.7 + 14 * move) * (planted ? 1.25 : 1);
    v = Math.round(Math.max(VOL_MIN, Math.min(VOL_MAX, v)));
    return { o, h, l, c, v };
  }

  // The first and last closes are the series' fixed end points.
  bars[0].c = r2(series.points[0][1]);
  bars[0].h = Math.max(bars[0].h, bars[0].c);
  bars[0].l = Math.min(bars[0].l, bars[0].c);
  const last = bars[n - 1];
  last.c = r2(series.points[series.points.length - 1][1]);
  last.h = Math.max(last.h, last.o, last.c);
  last.l = Math.min(last.l, last.o, last.c);
  return dates.map((d, i) => ({ d, ...bars[i] }));
}

function validate(series, rows) {
  const fail = (m) => { throw new Error(series.symbol + ': ' + m); };
  for (let i = 0; i < rows.length; i++) {
    const r = rows[i];
    if (!(r.h >= Math.max(r.o, r.c) && r.l <= Math.min(r.o, r.c))) fail('inconsistent row ' + r.d);
    if (!(r.v >= VOL_MIN && r.v <= VOL_MAX && Number.isInteger(r.v))) fail('volume out of bounds ' + r.d);
    if (i > 0) {
      const jump = Math.abs(r.o - rows[i - 1].c) / rows[i - 1].c;
      if (jump > MAX_OPEN_JUMP) fail('open jumps ' + (jump * 100).toFixed(2) + '% on ' + r.d);
    }
  }
}

function csvText() {
  const lines = ['date,open,high,low,close,volume,symbol'];
  for (const series of SERIES) {
    const rows = makeSeries(series);
    validate(series, rows);
    for (const r of rows) {
      lines.push([r.d, r.o.toFixed(2), r.h.toFixed(2), r.l.toFixed(2), r.c.toFixed(2), r.v, series.symbol].join(','));
    }
  }
  return lines.join('\n');
}

const OPEN_TAG = /<script type="text\/csv" id="sampleCsv">[\s\S]*?<\/script>/;

function main() {
  const csv = csvText();
  const args = process.argv.slice(2);
  if (args.includes('--print')) {
    process.stdout.write(csv + '\n');
    return;
  }
  const element = '<script type="text/csv" id="sampleCsv">\n' + csv + '\n</script>';
  const html = fs.readFileSync(MODULE, 'utf8');
  if (!OPEN_TAG.test(html)) throw new Error('sampleCsv element not found in ' + MODULE);
  const next = html.replace(OPEN_TAG, () => element);
  if (args.includes('--check')) {
    const page = OPEN_TAG.exec(fs.readFileSync(PAGE, 'utf8'));
    for (const [file, found] of [[MODULE, next === html], [PAGE, page !== null && page[0] === element]]) {
      if (found) continue;
      console.error('the sample in ' + path.relative(process.cwd(), file) + ' differs from tools/gen-sample.js output');
      process.exitCode = 1;
    }
    return;
  }
  if (next !== html) fs.writeFileSync(MODULE, next);
  const { text } = buildPage();
  if (fs.readFileSync(PAGE, 'utf8') !== text) fs.writeFileSync(PAGE, text);
  console.log('sample: ' + (csv.split('\n').length - 1) + ' rows in ' + path.relative(process.cwd(), MODULE) + ', built into ' + path.relative(process.cwd(), PAGE));
}

if (require.main === module) main();
module.exports = { csvText };
