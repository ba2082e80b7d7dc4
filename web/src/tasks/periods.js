// Weekly and monthly bars made from daily ones: the one rule the page's series on show and the
// market-wide run both take. A week runs Monday to Sunday, a month is a calendar month; open is
// the first day's open, close the last day's close, high and low the extremes, volume the sum,
// and the bar carries its last trading day's date (as terminals show it). Periods are found by
// day numbers (a bar's time is its date's day count times a day), never by local-time Dates,
// whose time zone would move a week's boundary by a day.

const PERIOD_NAME = Object.freeze({ day: '日线', week: '周线', month: '月线' });
const DAY_MS = 86400000;
// Per packed build, its weekly and monthly builds, made once: a market-wide run follows every
// change of settings.
const periodMade = new WeakMap();

// The period a setting names; anything unknown is the daily series.
function periodOf(period) {
  return period === 'week' || period === 'month' ? period : 'day';
}

// The period keys of rows from..to-1 of time column t into keys (from 0); gives the number of
// periods. Weeks: 1970-01-01 was a Thursday, so floor((day + 3) / 7) changes on Mondays.
// Months: the key is looked up again only when a day leaves the month of the last one.
function periodKeys(t, from, to, period, keys) {
  let groups = 0;
  let last = NaN;
  let lo = Infinity, hi = -Infinity, month = 0;
  for (let i = from; i < to; i++) {
    const day = Math.floor(t[i] / DAY_MS);
    let key;
    if (period === 'week') {
      key = Math.floor((day + 3) / 7);
    } else {
      if (day < lo || day >= hi) {
        const ym = yearMonthOf(day);
        const y = Math.floor(ym / 12), m = ym - y * 12 + 1;
        month = ym;
        lo = daysFromCivil(y, m, 1);
        hi = daysFromCivil(y, m + 1, 1);
      }
      key = month;
    }
    keys[i - from] = key;
    if (key !== last) groups++;
    last = key;
  }
  return groups;
}

// year × 12 + month − 1 of a day number (the inverse of daysFromCivil, proleptic Gregorian).
function yearMonthOf(day) {
  const z = day + 719468;
  const era = Math.floor(z / 146097);
  const doe = z - era * 146097;
  const yoe = Math.floor((doe - Math.floor(doe / 1460) + Math.floor(doe / 36524) - Math.floor(doe / 146096)) / 365);
  const doy = doe - (365 * yoe + Math.floor(yoe / 4) - Math.floor(yoe / 100));
  const mp = Math.floor((5 * doy + 2) / 153);
  const m = mp < 10 ? mp + 3 : mp - 9;
  const y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return y * 12 + m - 1;
}

// A packed build's weekly or monthly build, in the same form (the date texts shared, a bar's
// date id its last day's); the daily build itself for 'day'. One pass to find the periods, one
// to fill them; made once per build and period.
function periodPack(pack, period) {
  period = periodOf(period);
  if (period === 'day') return pack;
  let made = periodMade.get(pack);
  if (!made) periodMade.set(pack, (made = {}));
  if (made[period]) return made[period];
  const n = pack.offsets[pack.symbols.length];
  const keys = new Int32Array(n);
  const src = pack.t;
  const offsets = new Int32Array(pack.symbols.length + 1);
  let total = 0;
  for (let k = 0; k < pack.symbols.length; k++) {
    const from = pack.offsets[k], to = pack.offsets[k + 1];
    total += periodKeys(src, from, to, period, keys.subarray(from, to));
    offsets[k + 1] = total;
  }
  const out = {
    symbols: pack.symbols, replaced: pack.replaced, offsets, d: new Int32Array(total), t: new Float64Array(total),
    o: new Float64Array(total), h: new Float64Array(total), l: new Float64Array(total), c: new Float64Array(total),
    v: new Float64Array(total), dates: pack.dates, skipped: pack.skipped, period,
  };
  const { d, t, o, h, l, c, v } = pack;
  let at = -1;
  for (let k = 0; k < pack.symbols.length; k++) {
    let last = NaN;
    for (let i = pack.offsets[k]; i < pack.offsets[k + 1]; i++) {
      if (keys[i] !== last) {
        last = keys[i];
        at++;
        out.o[at] = o[i];
        out.h[at] = h[i];
        out.l[at] = l[i];
        out.v[at] = 0;
      } else {
        if (h[i] > out.h[at]) out.h[at] = h[i];
        if (l[i] < out.l[at]) out.l[at] = l[i];
      }
      out.v[at] += v[i];
      out.c[at] = c[i];
      out.d[at] = d[i];
      out.t[at] = t[i];
    }
  }
  made[period] = out;
  return out;
}

// One series of bar records (in date order) in the period: the records themselves for 'day'.
function periodBars(bars, period) {
  if (periodOf(period) === 'day') return bars;
  return barsOf(periodPack(packSets([{ symbol: '', bars }]), period), 0);
}
