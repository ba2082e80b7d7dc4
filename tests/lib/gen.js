'use strict';
// Seeded generators of daily bars and CSV text, shared by the engine's property test and the
// benchmarks. The same seed gives the same numbers on every machine (no Math.random).

const DAY = 86400000;

// sfc32 seeded through splitmix32: small, fast and well mixed even for neighbouring seeds.
function rng(seed) {
  let s = seed >>> 0;
  function split() {
    s = (s + 0x9e3779b9) >>> 0;
    let z = s;
    z = Math.imul(z ^ (z >>> 16), 0x85ebca6b);
    z = Math.imul(z ^ (z >>> 13), 0xc2b2ae35);
    return (z ^ (z >>> 16)) >>> 0;
  }
  let a = split();
  let b = split();
  let c = split();
  let d = split();
  function next() {
    const t = (((a + b) | 0) + d) | 0;
    d = (d + 1) | 0;
    a = b ^ (b >>> 9);
    b = (c + (c << 3)) | 0;
    c = (c << 21) | (c >>> 11);
    c = (c + t) | 0;
    return (t >>> 0) / 4294967296;
  }
  for (let k = 0; k < 12; k++) next();
  let spare = null;
  const r = {
    seed: seed >>> 0,
    next,
    // whole number in [lo, hi]
    int: (lo, hi) => lo + Math.floor(next() * (hi - lo + 1)),
    chance: (p) => next() < p,
    pick: (list) => list[Math.floor(next() * list.length)],
    // standard normal (Marsaglia's polar method)
    normal() {
      if (spare !== null) {
        const v = spare;
        spare = null;
        return v;
      }
      let u;
      let v;
      let q;
      do {
        u = next() * 2 - 1;
        v = next() * 2 - 1;
        q = u * u + v * v;
      } while (q >= 1 || q === 0);
      const f = Math.sqrt((-2 * Math.log(q)) / q);
      spare = v * f;
      return u * f;
    },
  };
  return r;
}

function pad2(n) {
  return n < 10 ? '0' + n : String(n);
}

// YYYY-MM-DD of a UTC-midnight timestamp (years 0 to 9999).
function dateText(ts) {
  const dt = new Date(ts);
  return String(dt.getUTCFullYear()).padStart(4, '0') + '-' + pad2(dt.getUTCMonth() + 1) + '-' + pad2(dt.getUTCDate());
}

// The next trading day after ts: weekends are skipped.
function nextWeekday(ts) {
  let t = ts + DAY;
  for (;;) {
    const wd = new Date(t).getUTCDay();
    if (wd !== 0 && wd !== 6) return t;
    t += DAY;
  }
}

// n consecutive trading days (Monday to Friday) from startTs on, as timestamps.
function tradingDays(n, startTs) {
  const out = new Array(n);
  let t = startTs - DAY;
  for (let k = 0; k < n; k++) out[k] = t = nextWeekday(t);
  return out;
}

function round(x, decimals) {
  const f = 10 ** decimals;
  return Math.round(x * f) / f;
}

// A realistic daily series as the reader builds it: { d, t, o, h, l, c, v }, prices rounded to
// `decimals` and always consistent (h >= max(o, c), l <= min(o, c)). The log price walks with
// slowly switching drift regimes and a pull back towards `base`, so it trends, ranges and
// reverses (the patterns need all three) and stays positive and bounded over any length.
//   flatP      chance of a bar with o = h = l = c (a suspended day)
//   jumpP      chance of an opening jump of 10-40 % (gaps, suspected ex-rights)
//   allowBad   zero and negative prices also appear (the reader accepts them)
function walkBars(r, n, opts = {}) {
  const {
    base = 20,
    vol = 0.018,
    decimals = 2,
    startTs = Date.UTC(2000, 0, 3),
    flatP = 0,
    jumpP = 0,
    allowBad = false,
    days = null,
  } = opts;
  const ts = days || tradingDays(n, startTs);
  const texts = opts.dayTexts || ts.map(dateText);
  const bars = new Array(n);
  const logBase = Math.log(base);
  let lp = logBase + r.normal() * 0.3;
  let drift = 0;
  let prevC = round(Math.exp(lp), decimals);
  for (let k = 0; k < n; k++) {
    if (r.chance(0.04)) drift = r.normal() * vol * 0.35;
    let o = prevC * (1 + r.normal() * vol * 0.25);
    if (jumpP > 0 && r.chance(jumpP)) o = prevC * (1 + (r.chance(0.5) ? 1 : -1) * (0.1 + r.next() * 0.3));
    lp = Math.log(Math.max(o, 1e-6)) + drift + r.normal() * vol + 0.02 * (logBase - lp);
    let c = Math.exp(lp);
    // Shadows: mostly short, sometimes long on one side (hammers, shooting stars, dojis).
    const span = Math.abs(r.normal()) * vol * Math.max(o, c);
    const upShadow = span * (r.chance(0.08) ? 2 + r.next() * 3 : r.next());
    const loShadow = span * (r.chance(0.08) ? 2 + r.next() * 3 : r.next());
    if (r.chance(0.04)) c = o + (c - o) * 0.03; // near-doji body
    let h = Math.max(o, c) + upShadow;
    let l = Math.min(o, c) - loShadow;
    o = round(o, decimals);
    c = round(c, decimals);
    h = round(h, decimals);
    l = round(l, decimals);
    if (flatP > 0 && r.chance(flatP)) o = h = l = c = prevC;
    if (allowBad && r.chance(0.03)) {
      const shift = r.chance(0.5) ? -Math.max(o, h, l, c) : -Math.max(o, h, l, c) * (1 + r.next());
      o = round(o + shift, decimals);
      h = round(h + shift, decimals);
      l = round(l + shift, decimals);
      c = round(c + shift, decimals);
    }
    h = Math.max(h, o, c);
    l = Math.min(l, o, c);
    const v = Math.round(Math.exp(13 + r.normal() * 0.6));
    bars[k] = { d: texts[k], t: ts[k], o, h, l, c, v };
    if (c > 0) {
      prevC = c;
      lp = Math.log(c);
    }
  }
  return bars;
}

// Six-digit A-share style codes, distinct: 600000.., 000001.., 300001.., 688001..
function symbolCodes(count) {
  const heads = [600000, 1, 300001, 688001, 2001, 601000];
  const out = [];
  for (let k = 0; out.length < count; k++) {
    const head = heads[k % heads.length];
    out.push(String(head + Math.floor(k / heads.length)).padStart(6, '0'));
  }
  return out;
}

// The benchmark's multi-symbol file: header date,symbol,open,high,low,close,volume, one row
// per symbol and trading day, grouped by symbol, oldest first, prices with two decimals.
function multiSymbolCSV({ symbols = 5000, barsPer = 200, seed = 1 } = {}) {
  const r = rng(seed);
  const days = tradingDays(barsPer, Date.UTC(2023, 0, 2));
  const dayTexts = days.map(dateText);
  const codes = symbolCodes(symbols);
  const lines = new Array(symbols * barsPer + 1);
  lines[0] = 'date,symbol,open,high,low,close,volume';
  let k = 1;
  for (const code of codes) {
    const base = Math.exp(Math.log(3) + r.next() * Math.log(100)); // 3 to 300 yuan
    const bars = walkBars(r, barsPer, { base, days, dayTexts });
    for (const b of bars) {
      lines[k++] = b.d + ',' + code + ',' + b.o.toFixed(2) + ',' + b.h.toFixed(2) + ',' + b.l.toFixed(2) + ',' + b.c.toFixed(2) + ',' + b.v;
    }
  }
  return lines.join('\n') + '\n';
}

module.exports = { rng, walkBars, multiSymbolCSV, tradingDays, dateText, symbolCodes, DAY };
