// The indicators of a bar series, by the conventions of Chinese terminals: MACD(12,26,9),
// KDJ(9,3,3), RSI(6,12,24) and BOLL(20,2). Each gives typed arrays as long as the series, NaN
// where there is not yet the history a value needs (shown blank, never as zero).

// EMA(x, N) = (2·x + (N − 1)·EMA₋₁) / (N + 1), seeded with the first value itself (as terminals
// do), not with an average of the first N: the seed's weight fades as ((N − 1) / (N + 1))ᵏ.
function emaOf(x, n) {
  const out = new Float64Array(x.length);
  const a = 2 / (n + 1);
  let y = x.length ? x[0] : NaN;
  for (let i = 0; i < x.length; i++) {
    y = i === 0 ? x[0] : y + a * (x[i] - y);
    out[i] = y;
  }
  return out;
}

function closesOf(bars) {
  const c = new Float64Array(bars.length);
  for (let i = 0; i < bars.length; i++) c[i] = bars[i].c;
  return c;
}

// MACD: DIF = EMA(close, 12) − EMA(close, 26), DEA = EMA(DIF, 9), bar = 2 × (DIF − DEA).
// Computed from the first bar; DIF is shown from the 26th bar on (the slow average's length),
// DEA and the bar from 8 bars later (DEA's own length).
function macdOf(bars, fast = 12, slow = 26, signal = 9) {
  const c = closesOf(bars);
  const ef = emaOf(c, fast), es = emaOf(c, slow);
  const dif = new Float64Array(c.length);
  for (let i = 0; i < c.length; i++) dif[i] = ef[i] - es[i];
  const dea = emaOf(dif, signal);
  const bar = new Float64Array(c.length);
  for (let i = 0; i < c.length; i++) bar[i] = 2 * (dif[i] - dea[i]);
  blankBefore(dif, slow - 1);
  blankBefore(dea, slow + signal - 2);
  blankBefore(bar, slow + signal - 2);
  return { dif, dea, bar };
}

function blankBefore(a, n) {
  a.fill(NaN, 0, Math.min(n, a.length));
}

// KDJ(9, 3, 3): RSV = (C − L9) / (H9 − L9) × 100 over the last 9 bars; K = 2/3·K₋₁ + 1/3·RSV and
// D = 2/3·D₋₁ + 1/3·K, both from 50 before the first full window; J = 3K − 2D. A window with
// H9 = L9 (no range to place the close in) leaves K and D as they were. Blank before 9 bars.
function kdjOf(bars, n = 9, m1 = 3, m2 = 3) {
  const len = bars.length;
  const k = new Float64Array(len).fill(NaN), d = new Float64Array(len).fill(NaN), j = new Float64Array(len).fill(NaN);
  let K = 50, D = 50;
  for (let i = n - 1; i < len; i++) {
    let hi = -Infinity, lo = Infinity;
    for (let q = i - n + 1; q <= i; q++) {
      if (bars[q].h > hi) hi = bars[q].h;
      if (bars[q].l < lo) lo = bars[q].l;
    }
    if (hi > lo) {
      const rsv = ((bars[i].c - lo) / (hi - lo)) * 100;
      K = ((m1 - 1) * K + rsv) / m1;
      D = ((m2 - 1) * D + K) / m2;
    }
    k[i] = K;
    d[i] = D;
    j[i] = 3 * K - 2 * D;
  }
  return { k, d, j };
}

// RSI(N) = SMA(MAX(C − C₋₁, 0), N, 1) / SMA(|C − C₋₁|, N, 1) × 100, where SMA(x, N, 1) is
// Wilder's smoothing Y = (x + (N − 1)·Y₋₁) / N, seeded with the first change (on the second bar).
// Blank before N changes, and where the last N bars saw no change at all (0 / 0).
function rsiOf(bars, n) {
  const len = bars.length;
  const out = new Float64Array(len).fill(NaN);
  let up = 0, all = 0;
  for (let i = 1; i < len; i++) {
    const ch = bars[i].c - bars[i - 1].c;
    const g = ch > 0 ? ch : 0, a = Math.abs(ch);
    if (i === 1) {
      up = g;
      all = a;
    } else {
      up = (g + (n - 1) * up) / n;
      all = (a + (n - 1) * all) / n;
    }
    if (i >= n && all > 0) out[i] = (up / all) * 100;
  }
  return out;
}

// BOLL(20, 2): middle = MA20 of the close, bands = middle ± 2 standard deviations of the last 20
// closes, the population deviation (divided by N, not N − 1), as Chinese terminals compute it.
// Blank before 20 bars. Each window is summed afresh: running sums lose digits over long series.
function bollOf(bars, n = 20, width = 2) {
  const len = bars.length;
  const mid = new Float64Array(len).fill(NaN), upper = new Float64Array(len).fill(NaN), lower = new Float64Array(len).fill(NaN);
  for (let i = n - 1; i < len; i++) {
    let s = 0;
    for (let q = i - n + 1; q <= i; q++) s += bars[q].c;
    const m = s / n;
    let ss = 0;
    for (let q = i - n + 1; q <= i; q++) ss += (bars[q].c - m) * (bars[q].c - m);
    const sd = Math.sqrt(ss / n);
    mid[i] = m;
    upper[i] = m + width * sd;
    lower[i] = m - width * sd;
  }
  return { mid, upper, lower };
}

// The indicator `kind` of a series ('macd', 'kdj', 'rsi' or 'boll'), as the chart draws it.
function indicatorOf(bars, kind) {
  if (kind === 'macd') return macdOf(bars);
  if (kind === 'kdj') return kdjOf(bars);
  if (kind === 'rsi') return { rsi6: rsiOf(bars, 6), rsi12: rsiOf(bars, 12), rsi24: rsiOf(bars, 24) };
  if (kind === 'boll') return bollOf(bars);
  return null;
}
