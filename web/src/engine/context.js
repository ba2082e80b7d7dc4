// Bar geometry, moving averages, the median, and the context of a bar: the trend before it and
// the zone of the last 60 bars it stands in.

function body(b) {
  return Math.abs(b.c - b.o);
}
function range(b) {
  return b.h - b.l;
}
function upper(b) {
  return b.h - Math.max(b.o, b.c);
}
function lower(b) {
  return Math.min(b.o, b.c) - b.l;
}
function bullish(b) {
  return b.c > b.o;
}
function bearish(b) {
  return b.c < b.o;
}

// Moving average of closes as a running sum, in exactly this order of additions and
// subtractions: the trend thresholds compare against these very values. A Float64Array:
// a list of doubles that is cheap to build for long series.
function ma(bars, n) {
  const out = new Float64Array(bars.length);
  let sum = 0;
  for (let i = 0; i < bars.length; i++) {
    sum += bars[i].c;
    if (i >= n) sum -= bars[i - n].c;
    out[i] = i >= n - 1 ? sum / n : NaN;
  }
  return out;
}

// Numeric ascending with NaN last: a total order, so the median of the same values is the
// same in every engine. Short lists (the usual forward window) sort in place by insertion;
// long ones go through Float64Array's sort, which orders the same way.
function before(a, b) {
  return a < b || (b !== b && a === a);
}

function median(list) {
  const n = list ? list.length : 0;
  if (n === 0) return NaN;
  let a;
  if (n <= 16) {
    a = [];
    for (let k = 0; k < n; k++) {
      const x = +list[k];
      let j = k;
      while (j > 0 && before(x, a[j - 1])) {
        a[j] = a[j - 1];
        j--;
      }
      a[j] = x;
    }
  } else {
    a = Float64Array.from(list).sort();
  }
  return middleOf(a);
}

// The median of an ascending list: its middle value, or the mean of the two middle values of an
// even count.
function middleOf(a) {
  return middleAt(a.length, (k) => a[k]);
}

// The same of n sorted values read through at(k).
function middleAt(n, at) {
  if (n === 0) return NaN;
  const mid = n >> 1;
  return n % 2 === 1 ? at(mid) : (at(mid - 1) + at(mid)) / 2;
}

const TREND_SPAN = 10;
const TREND_BAND = 0.008;
const TREND_UNCLEAR = Object.freeze({ dir: 0, text: '趋势不明' });
const TREND_DOWN = Object.freeze({ dir: -1, text: '下降趋势' });
const TREND_UP = Object.freeze({ dir: 1, text: '上升趋势' });
const TREND_FLAT = Object.freeze({ dir: 0, text: '横盘震荡' });

// The running-sum 10-bar average at indexes i - 1 and i - 10. The sum up to an index depends
// only on the bars before it, so a prefix walk gives the same values as the whole list.
function ma10At(bars, i) {
  let sum = 0;
  let at10 = NaN;
  let at1 = NaN;
  for (let k = 0; k < i; k++) {
    sum += bars[k].c;
    if (k >= TREND_SPAN) sum -= bars[k - TREND_SPAN].c;
    if (k === i - TREND_SPAN && k >= TREND_SPAN - 1) at10 = sum / TREND_SPAN;
    if (k === i - 1 && k >= TREND_SPAN - 1) at1 = sum / TREND_SPAN;
  }
  return [at1, at10];
}

// Trend of the bars before i; m10 is the whole list's 10-bar average when the caller has it.
function trendOf(bars, i, m10) {
  if (i < TREND_SPAN) return TREND_UNCLEAR;
  const first = bars[i - TREND_SPAN].c;
  const change = (bars[i - 1].c - first) / first;
  let a1;
  let a10;
  if (m10) {
    a1 = m10[i - 1];
    a10 = m10[i - TREND_SPAN];
  } else {
    [a1, a10] = ma10At(bars, i);
  }
  const slope = Number.isFinite(a1) && Number.isFinite(a10) ? (a1 - a10) / a10 : change;
  const v = (change + slope) / 2;
  if (v <= -TREND_BAND) return TREND_DOWN;
  if (v >= TREND_BAND) return TREND_UP;
  return TREND_FLAT;
}

function zoneOf(bars, i) {
  let hi = -Infinity;
  let lo = Infinity;
  for (let k = Math.max(0, i - 59); k <= i; k++) {
    const b = bars[k];
    if (b.h > hi) hi = b.h;
    if (b.l < lo) lo = b.l;
  }
  const r = hi - lo;
  const p = r > 0 ? (bars[i].c - lo) / r : 0.5;
  if (p < 0.33) return '低位区';
  if (p > 0.66) return '高位区';
  return '中位区';
}

// Position texts, joined once: zone, a spaced middle dot, trend.
const POSITION = {};
for (const zone of ['低位区', '中位区', '高位区']) {
  POSITION[zone] = {};
  for (const t of [TREND_UNCLEAR, TREND_DOWN, TREND_UP, TREND_FLAT]) POSITION[zone][t.text] = zone + ' \u00b7 ' + t.text;
}

function contextOf(bars, i) {
  const zone = zoneOf(bars, i);
  const trend = trendOf(bars, i);
  return { zone, trend: trend.text, dir: trend.dir, text: POSITION[zone][trend.text] };
}
