// How far chance could explain a pattern's figures when its days cluster and its windows
// overlap: a circular-shift test of the pattern's days over the range. All the pattern's days
// of a series move together by one random offset (wrapping at the range's end), so runs of
// days, overlapping windows and the series' own swings stay as they are and only the placing
// of the days is left to chance. The statistic is the mean place of the pattern's final changes
// among the baseline's (their mean rank), as in the rank-sum test. The offsets come from a fixed seed: the same input shows the same p.

const SHIFT_SEED = 0x6b1d3a57;
const SHIFTS_SYMBOL = 999; // p no smaller than 1/1000
const SHIFTS_MARKET = 99; // every symbol of a market: p no smaller than 1/100, at a cost a run can bear

// mulberry32: a small generator whose successive values are not correlated the way a plain
// linear congruential generator's are.
function mulberry32(seed) {
  let a = seed | 0;
  return () => {
    a = (a + MULBERRY_STEP) | 0;
    return mulberryOut(a);
  };
}

// Its state only counts up, so its k-th value (from 0) can be had at once: a runner of a shared
// run draws the offsets of its own spans without the draws for the spans before them.
const MULBERRY_STEP = 0x6d2b79f5;
function mulberryOut(a) {
  let t = Math.imul(a ^ (a >>> 15), 1 | a);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
function mulberryAt(seed, k) {
  return mulberryOut(((seed | 0) + Math.imul(k + 1, MULBERRY_STEP)) | 0);
}

// Where each final change of the baseline lies among all of them: its mid-rank as a share of
// RANK_STEPS (ties share the mean of their ranks; a value that is not finite sits in the middle).
// The shift test sums these over the pattern's days: ranks rather than counts above the median,
// so that few ties blunt it; in 16 bits, so that a market's million days stay in the cache the
// shifts read them through.
const RANK_STEPS = 65535;
const RANK_TABLE = 1024;
function sides(final, sorted) {
  return sidesBy(final, sideTable(sorted));
}

// A value's rank is read off a table of the baseline's quantiles, small enough to stay in the
// cache over a million look-ups, between whose steps it is interpolated; runs of equal values
// take the middle of their run. The table is all a runner needs of the whole baseline to place
// its own days (see chanceShares).
function sideTable(sorted) {
  return sideTableAt(sorted.length, (k) => sorted[k]);
}

// The same of n sorted values read through at(k).
function sideTableAt(n, at) {
  const steps = Math.min(n, RANK_TABLE);
  const table = new Float64Array(steps + 1);
  if (!n) return table;
  for (let j = 0; j < steps; j++) table[j] = at(Math.floor((j * n) / steps));
  table[steps] = at(n - 1);
  return table;
}

// A value is looked up in the part of the table that the value's place between the table's ends
// narrows it to (`ends`: RANK_BUCKETS even steps of value, each with the entries it holds).
const RANK_BUCKETS = 4096;
function sidesBy(final, table) {
  const steps = table.length - 1;
  const out = new Uint16Array(final.length);
  if (!steps) return out.fill(RANK_STEPS >> 1);
  const t0 = table[0];
  const scale = RANK_BUCKETS / (table[steps] - t0);
  const bucket = (x) => {
    const b = Math.floor((x - t0) * scale);
    return !(b >= 0) ? 0 : b >= RANK_BUCKETS ? RANK_BUCKETS - 1 : b;
  };
  // ends[b]: the first entry of bucket b or above. The bucket rises with the value, so the first
  // entry not below x (or above it) lies between ends[b] and ends[b + 1] of x's own bucket b.
  const ends = new Int32Array(RANK_BUCKETS + 1);
  for (let b = 0, i = 0; b <= RANK_BUCKETS; b++) {
    while (i <= steps && bucket(table[i]) < b) i++;
    ends[b] = i;
  }
  const first = (x, above, lo, hi) => {
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (above ? table[mid] <= x : table[mid] < x) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
  for (let k = 0; k < final.length; k++) {
    const x = final[k];
    if (!Number.isFinite(x)) {
      out[k] = RANK_STEPS >> 1;
      continue;
    }
    const b = bucket(x);
    const lo = first(x, false, ends[b], ends[b + 1]);
    const hi = lo <= steps && table[lo] === x ? first(x, true, lo, ends[b + 1]) : lo;
    let at;
    if (hi > lo) at = (lo + hi - 1) / 2;
    else if (lo === 0) at = 0;
    else if (lo > steps) at = steps;
    else at = lo - 1 + (x - table[lo - 1]) / (table[lo] - table[lo - 1]);
    out[k] = Math.round((Math.min(at, steps) / steps) * RANK_STEPS);
  }
  return out;
}

// The offsets of every shift for every span (a series' days in the range), one list per shift,
// the same for every group tested.
// The offsets of shiftPlan(spans, count) for the spans of `len` alone, span after span, an offset
// per shift: `drawn` spans longer than one day among all of them, `before` ahead of these.
function planOf(len, count, drawn, before) {
  const out = new Int32Array(len.length * count);
  for (let r = 0; r < count; r++) {
    let k = r * drawn + before;
    for (let s = 0; s < len.length; s++) if (len[s] > 1) out[s * count + r] = 1 + Math.floor(mulberryAt(SHIFT_SEED, k++) * (len[s] - 1));
  }
  return out;
}

function shiftPlan(spans, count) {
  const next = mulberry32(SHIFT_SEED);
  const plan = [];
  for (let r = 0; r < count; r++) {
    const off = new Int32Array(spans.len.length);
    for (let s = 0; s < off.length; s++) off[s] = spans.len[s] > 1 ? 1 + Math.floor(next() * (spans.len[s] - 1)) : 0;
    plan.push(off);
  }
  return plan;
}

// The test of one group's days (`span`: the span of each, `rel`: its place in that span) against
// `side` (sides of the baseline laid out span after span, `spans.start`, `spans.len`). Gives p, the
// share of shifts whose sum lies at least as far from the sum chance expects as the pattern's
// own, and `rank`, the mean place of the pattern's days among the baseline's (0.5: no difference).
function shiftTest(side, spans, span, rel, plan, spanMean) {
  const n = rel.length;
  if (n < MW_MIN) return null;
  let own = 0;
  let expect = 0;
  // The days come span by span: each run of one span is read with that span's offset.
  const runs = [];
  for (let h = 0; h < n; h++) {
    const s = span[h];
    own += side[spans.start[s] + rel[h]];
    expect += spanMean[s];
    if (h === 0 || span[h - 1] !== s) runs.push(h);
  }
  runs.push(n);
  const far = Math.abs(own - expect) - 1e-6;
  let hits = 0;
  for (const off of plan) {
    let t = 0;
    for (let q = 0; q + 1 < runs.length; q++) {
      const s = span[runs[q]];
      const start = spans.start[s];
      const len = spans.len[s];
      const o = off[s];
      for (let h = runs[q], end = runs[q + 1]; h < end; h++) {
        const k = rel[h] + o;
        t += side[start + (k >= len ? k - len : k)];
      }
    }
    if (Math.abs(t - expect) >= far) hits++;
  }
  return { p: (1 + hits) / (1 + plan.length), rank: own / n / RANK_STEPS, shifts: plan.length };
}

// The mean side of each span: what a shifted day is worth on average there.
function spanMeans(side, spans) {
  const out = new Float64Array(spans.len.length);
  for (let s = 0; s < out.length; s++) {
    let sum = 0;
    for (let k = spans.start[s], end = k + spans.len[s]; k < end; k++) sum += side[k];
    out[s] = spans.len[s] ? sum / spans.len[s] : 0;
  }
  return out;
}

// Benjamini–Hochberg q-values of a list of p (null stays null): the smallest false discovery rate
// at which each would be called a finding among all the tests on show.
function qValues(ps) {
  const idx = [];
  ps.forEach((p, k) => {
    if (typeof p === 'number' && !Number.isNaN(p)) idx.push(k);
  });
  idx.sort((a, b) => ps[a] - ps[b]);
  const m = idx.length;
  const out = ps.map(() => null);
  let min = 1;
  for (let r = m - 1; r >= 0; r--) {
    min = Math.min(min, (ps[idx[r]] * m) / (r + 1));
    out[idx[r]] = min;
  }
  return out;
}
