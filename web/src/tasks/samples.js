// The samples the statistics are figured from: the baseline of every bar in the range, and the
// hits of each pattern.

// Each tile is compared with the baseline: every bar of the series (or of every series) in the
// range whose N following bars exist, with the very figures a hit gets. How far chance could
// explain a pattern's difference is told by the Mann–Whitney rank-sum test of the final changes
// against the baseline's: deterministic (the same figures on every run, unlike a bootstrap),
// about the whole distribution rather than one quantile, and with one sort of the baseline it
// tests every pattern of a whole market in a fraction of a second. Below MW_MIN samples the
// normal approximation says nothing and the tile says so.
const MW_MIN = 10;

function newSample() {
  return { count: 0, ups: 0, final: [], maxUp: [], maxDown: [] };
}

// The full-window statistics of every bar from fromTs to toTs of the series in columns t, c, h, l
// from index `from` to `to` (exclusive), added to `acc`: the same values forwardStats gives for
// a full window, without a record per bar.
function addBaseline(acc, cols, from, to, N, fromTs, toTs) {
  const { t, c, h, l } = cols;
  const last = to - 1 - N;
  for (let i = from; i <= last; i++) {
    const ti = t[i];
    if (ti < fromTs || ti > toTs) continue;
    const base = c[i];
    let up = 0;
    let hi = -Infinity;
    let lo = Infinity;
    for (let k = i + 1; k <= i + N; k++) {
      if (c[k] > base) up++;
      const hk = (h[k] - base) / base;
      const lk = (l[k] - base) / base;
      if (hk > hi) hi = hk;
      if (lk < lo) lo = lk;
    }
    if (acc.fixed) {
      // Typed lists of a known most length: filled in place, no list grown step by step.
      acc.final[acc.count] = (c[i + N] - base) / base;
      acc.maxUp[acc.count] = hi;
      acc.maxDown[acc.count] = lo;
    } else {
      acc.final.push((c[i + N] - base) / base);
      acc.maxUp.push(hi);
      acc.maxDown.push(lo);
    }
    acc.count++;
    acc.ups += up;
  }
  return acc;
}

// The columns addBaseline reads, of a list of bar records.
function barColumns(bars) {
  const n = bars.length;
  const cols = { t: new Float64Array(n), c: new Float64Array(n), h: new Float64Array(n), l: new Float64Array(n) };
  for (let i = 0; i < n; i++) {
    const b = bars[i];
    cols.t[i] = b.t;
    cols.c[i] = b.c;
    cols.h[i] = b.h;
    cols.l[i] = b.l;
  }
  return cols;
}

// The full-window hits of a result list, per category in the order of their first hit.
function addResults(byCat, results) {
  for (const r of results) {
    const st = r.stats;
    if (!st || !st.full) continue;
    let g = byCat.get(r.cat);
    if (!g) byCat.set(r.cat, (g = newSample()));
    g.count++;
    g.ups += st.upCount;
    g.final.push(st.final);
    g.maxUp.push(st.maxUp);
    g.maxDown.push(st.maxDown);
  }
  return byCat;
}
