'use strict';
// Noise for the chance measure's level test (tests/engine/chance-*.test.js): the chance measure holds its level: on series that carry no information (driftless random
// walks, plain and with volatility clustering, and a market whose series share a common factor)
// p < 0.05 comes up for about 5 % of the series in every tile, for the engine's patterns and
// for days that cluster (runs of five days, closes below the 20-day average); so does any
// q < 0.05 among a series' tiles; and a double bottom's median final change stays with the
// baseline's.
const assert = require('node:assert/strict');
const { loadTasks } = require('./engine');
const { rng } = require('./gen');

const T = loadTasks(['symbolStats', 'qValues']);
const E = T.ENGINE;
const DAY = 86400000;
const BARS = 1000;
const SERIES = Number(process.env.CHANCE_SERIES) || 1500; // per kind of noise and N

// Log returns of one series: 'plain' (2 % a day), 'garch' (GARCH(1,1), the same long-run
// level), or a common factor with a series' own part (`factor` the market's returns).
function returns(r, kind, factor) {
  const out = new Float64Array(BARS);
  let v = 0.0004;
  let prev = 0;
  for (let k = 0; k < BARS; k++) {
    if (kind === 'garch') {
      v = 0.0004 * 0.02 + 0.08 * prev * prev + 0.9 * v;
      prev = Math.sqrt(v) * r.normal();
      out[k] = prev;
    } else if (kind === 'market') {
      out[k] = 0.7 * factor[k] + 0.014 * r.normal();
    } else {
      out[k] = 0.02 * r.normal();
    }
  }
  return out;
}

function barsOf(r, ret) {
  const bars = [];
  let c = 30;
  let carry = 0;
  for (let k = 0; k < BARS; k++) {
    // now and then an opening gap, a long shadow or a tiny body, so every rule has hits
    const o = c * Math.exp((r.chance(0.05) ? 3 : 1) * 0.004 * r.normal() + carry);
    carry = 0;
    c = o * Math.exp(ret[k]);
    if (r.chance(0.04)) {
      // near-doji: the day's move goes to the next open
      c = o * Math.exp(ret[k] * 0.02);
      carry = ret[k] * 0.98;
    }
    const span = Math.abs(ret[k]) + 0.01;
    const h = Math.max(o, c) * (1 + span * r.next() * (r.chance(0.08) ? 2 : 0.5));
    const l = Math.min(o, c) * (1 - span * r.next() * (r.chance(0.08) ? 2 : 0.5));
    const t = Date.UTC(2000, 0, 3) + k * DAY;
    bars.push({ d: String(k), t, o: +o.toFixed(2), h: +h.toFixed(2), l: +l.toFixed(2), c: +c.toFixed(2), v: 1 });
    bars[k].h = Math.max(bars[k].h, bars[k].o, bars[k].c);
    bars[k].l = Math.min(bars[k].l, bars[k].o, bars[k].c);
  }
  return bars;
}

// Days as hits of a made-up tile `cat`, each with the statistics a hit there gets.
function dayHits(bars, days, N, cat) {
  return days.map((i) => ({ idx: i, confirmIdx: i, date: bars[i].d, close: bars[i].c, cat, dir: 0, stats: E.forwardStats(bars, i, N) }));
}

function clusteredDays(r, bars) {
  const runs = [];
  for (let s = r.int(0, 30); s + 5 < BARS; s += 25 + r.int(0, 50)) for (let k = 0; k < 5; k++) runs.push(s + k);
  const below = [];
  for (let i = 20; i < BARS; i++) {
    let sum = 0;
    for (let k = i - 19; k <= i; k++) sum += bars[k].c;
    if (bars[i].c < sum / 20) below.push(i);
  }
  return { runs, below };
}

// Every tile's p (a category, each of its directions, a made-up tile) of one series at N, in one
// run of the statistics as the page makes it.
const MADE = ['runs', 'below'];
function tilesOf(r, bars, N) {
  const made = clusteredDays(r, bars);
  const res = E.detect(bars, { n: N });
  const all = res.concat(...MADE.map((key) => dayHits(bars, made[key], N, key)));
  all.sort((a, b) => a.idx - b.idx || (a.cat < b.cat ? -1 : a.cat > b.cat ? 1 : b.dir - a.dir));
  const { groups, base } = T.symbolStats(bars, all, E.aggregate(all, N), N, -Infinity, Infinity);
  const tiles = new Map();
  for (const g of groups) {
    if (g.chance) tiles.set(g.cat, g.chance.p);
    for (const d of g.dirs) if (d.chance) tiles.set(g.cat + (d.dir > 0 ? '+' : '-'), d.chance.p);
  }
  const dbl = groups.find((g) => g.cat === 'double');
  return { tiles, dblGap: dbl && dbl.count >= 10 ? dbl.medianFinal - base.medianFinal : null };
}

function survey(kind, Ns) {
  const r = rng({ plain: 11, garch: 12, market: 13 }[kind]);
  const out = {};
  for (const N of Ns) out[N] = { p: new Map(), anyQ: 0, dbl: [] };
  let factor = null;
  for (let s = 0; s < SERIES; s++) {
    // markets of 10 series on one factor
    if (kind === 'market' && s % 10 === 0) factor = Float64Array.from({ length: BARS }, () => 0.014 * r.normal());
    const bars = barsOf(r, returns(r, kind, factor));
    for (const N of Ns) {
      const { tiles, dblGap } = tilesOf(r, bars, N);
      const o = out[N];
      for (const [key, p] of tiles) {
        const c = o.p.get(key) || [0, 0];
        c[0]++;
        if (p < 0.05) c[1]++;
        o.p.set(key, c);
      }
      const engine = [...tiles].filter(([key]) => !MADE.includes(key)).map(([, p]) => p);
      if (T.qValues(engine).some((q) => q < 0.05)) o.anyQ++;
      if (dblGap !== null) o.dbl.push(dblGap);
    }
  }
  return out;
}

// Runs the survey of one kind of noise at N, prints its figures and checks them.
function checkLevel(kind, N) {
  const out = survey(kind, [N]);
  const report = [];
  {
    const o = out[N];
    for (const [key, [n, hits]] of o.p) {
      if (n < SERIES / 2) continue; // a tile too rare on noise to say much
      report.push(`N=${N} ${key}: ${((100 * hits) / n).toFixed(1)} % of ${n}`);
    }
    report.push(`N=${N} any q<0.05: ${((100 * o.anyQ) / SERIES).toFixed(1)} %`);
    const m = o.dbl.reduce((a, b) => a + b, 0) / o.dbl.length;
    const sd = Math.sqrt(o.dbl.reduce((a, b) => a + (b - m) ** 2, 0) / (o.dbl.length - 1));
    report.push(`N=${N} double median − baseline: ${(m * 100).toFixed(3)} % ± ${((sd / Math.sqrt(o.dbl.length)) * 100).toFixed(3)} (${o.dbl.length})`);
  }
  console.log(report.join('\n'));
  {
    const o = out[N];
    for (const [key, [n, hits]] of o.p) {
      if (n < SERIES / 2) continue;
      const share = hits / n;
      assert.ok(share >= 0.03 && share <= 0.07, `${kind} N=${N} ${key}: p<0.05 in ${(share * 100).toFixed(1)} % of ${n}`);
    }
    for (const key of ['runs', 'below', 'double', 'double+', 'double-']) assert.ok(o.p.get(key)[0] >= SERIES / 2, key + ' tested');
    const q = o.anyQ / SERIES;
    assert.ok(q >= 0.03 && q <= 0.07, `${kind} N=${N}: any q<0.05 in ${(q * 100).toFixed(1)} %`);
    const m = o.dbl.reduce((a, b) => a + b, 0) / o.dbl.length;
    const sd = Math.sqrt(o.dbl.reduce((a, b) => a + (b - m) ** 2, 0) / (o.dbl.length - 1));
    assert.ok(Math.abs(m) < 3 * (sd / Math.sqrt(o.dbl.length)), `${kind} N=${N}: double bottom's median off the baseline by ${m}`);
  }
}

module.exports = { checkLevel, SERIES, BARS };
