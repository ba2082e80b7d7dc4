// The search run (every rule over a series, each hit with its context and forward statistics),
// the aggregate per pattern, ex-rights jumps and the percentage text.

const CAT_KEYS = Object.keys(CATS);

function mergeParams(params) {
  // A spread copy: Object.assign of this many properties onto {} leaves an object in V8's slow
  // dictionary form, and the rules read P on every bar.
  const P = { ...THRESHOLDS };
  if (params) {
    for (const key of Object.keys(DEFAULTS)) {
      if (Object.prototype.hasOwnProperty.call(params, key) && params[key] !== undefined) P[key] = params[key];
    }
  }
  return P;
}

// How a trade is entered and what it costs, from search options: at the close of the bar the
// pattern is known on (the default) or at the next bar's open (entry ENTRY_OPEN), and a
// round-trip cost as a fraction taken off every final change.
const ENTRY_OPEN = 'open';
function tradeOf(opts) {
  const cost = opts && typeof opts.cost === 'number' && opts.cost > 0 ? opts.cost : 0;
  return { open: !!opts && opts.entry === ENTRY_OPEN, cost };
}

// The price a hit known on bar i is entered at, or NaN when that bar does not exist.
function entryPrice(bars, i, trade) {
  const k = trade.open ? i + 1 : i;
  return k < bars.length ? (trade.open ? bars[k].o : bars[k].c) : NaN;
}

function forwardStats(bars, i, N, how) {
  if (N === undefined || N === null || N === 0) N = DEFAULT_N;
  if (!bars || !(i >= 0 && i < bars.length)) return null;
  // `how` is search options ({ entry, cost }) or, from detect, what tradeOf made of them
  const trade = how && how.open !== undefined ? how : tradeOf(how);
  const last = Math.min(bars.length - 1, i + N);
  if (!(last > i)) return null;
  const base = entryPrice(bars, i, trade);
  let upCount = 0;
  let maxUp = -Infinity;
  let maxDown = Infinity;
  const changes = [];
  for (let k = i + 1; k <= last; k++) {
    const b = bars[k];
    if (b.c > base) upCount++;
    const hiChg = (b.h - base) / base;
    const loChg = (b.l - base) / base;
    if (hiChg > maxUp) maxUp = hiChg;
    if (loChg < maxDown) maxDown = loChg;
    changes.push((b.c - base) / base);
  }
  const n = last - i;
  return {
    n,
    full: n === N,
    upCount,
    upRatio: upCount / n,
    final: (bars[last].c - base) / base - trade.cost,
    medianRet: median(changes),
    maxUp,
    maxDown,
  };
}

function compareResults(a, b) {
  if (a.idx !== b.idx) return a.idx - b.idx;
  return a.cat < b.cat ? -1 : a.cat > b.cat ? 1 : 0;
}

function detect(bars, opts) {
  opts = opts || {};
  const cats = opts.cats === undefined || opts.cats === null ? new Set(CAT_KEYS) : new Set(opts.cats);
  const N = opts.n === undefined || opts.n === null || opts.n === 0 ? DEFAULT_N : opts.n;
  const P = mergeParams(opts.params);
  const trade = tradeOf(opts);
  const hasFrom = opts.fromTs !== undefined && opts.fromTs !== null;
  const hasTo = opts.toTs !== undefined && opts.toTs !== null;
  const inRange = (t) => !((hasFrom && t < opts.fromTs) || (hasTo && t > opts.toTs));
  const m10 = ma(bars, TREND_SPAN);

  const hits = [];
  const wanted = CAT_KEYS.filter((k) => cats.has(k));
  if (wanted.some((k) => k !== 'double')) {
    const every = wanted.length === CAT_KEYS.length;
    for (let i = 1; i < bars.length; i++) {
      if (!inRange(bars[i].t)) continue;
      const start = hits.length;
      detectBar(bars, i, P, m10, hits);
      if (every) continue;
      let keep = start;
      for (let k = start; k < hits.length; k++) if (cats.has(hits[k].cat)) hits[keep++] = hits[k];
      hits.length = keep;
    }
  }
  if (cats.has('double')) {
    for (const h of detectDouble(bars, P)) if (inRange(bars[h.i].t)) hits.push(h);
  }

  const results = hits.map((h) => {
    const b = bars[h.i];
    const zone = zoneOf(bars, h.i);
    const trend = trendOf(bars, h.i, m10).text;
    return {
      idx: h.i,
      date: b.d,
      cat: h.cat,
      catName: CATS[h.cat],
      label: h.label,
      dir: h.dir,
      note: h.note,
      zone,
      trend,
      position: POSITION[zone][trend],
      close: b.c,
      open: b.o,
      high: b.h,
      low: b.l,
      volume: b.v,
      // Measured from the bar the pattern is known on, never from one it used to decide.
      stats: forwardStats(bars, h.at, N, trade),
      confirmIdx: h.at,
      confirmDate: bars[h.at].d,
      entry: entryPrice(bars, h.at, trade),
    };
  });
  return results.sort(compareResults);
}

function sameBar(a, b) {
  return a.idx !== undefined && a.idx === b.idx && a.date === b.date && a.close === b.close;
}

function aggregate(results, N) {
  const groups = new Map();
  const dirs = new Map();
  for (const r of results || []) {
    if (!r.stats || !r.stats.full) continue;
    const d = dirs.get(r.cat) || [0, 0];
    if (r.dir > 0) d[0]++;
    else if (r.dir < 0) d[1]++;
    dirs.set(r.cat, d);
    const g = groups.get(r.cat);
    // A bar that is both directions of one category (a double bottom and top ending on it) is
    // one sample of the category; the results come in bar order, so it follows itself.
    if (g && sameBar(g[g.length - 1], r)) continue;
    if (g) g.push(r);
    else groups.set(r.cat, [r]);
  }
  const out = [];
  for (const [cat, members] of groups) {
    let ups = 0;
    for (const m of members) ups += m.stats.upCount;
    const [pos, neg] = dirs.get(cat);
    out.push({
      cat,
      name: CATS[cat],
      count: members.length,
      n: N,
      medianFinal: median(members.map((m) => m.stats.final)),
      upRatio: ups / (members.length * N),
      medianUp: median(members.map((m) => m.stats.maxUp)),
      medianDown: median(members.map((m) => m.stats.maxDown)),
      posCount: pos,
      negCount: neg,
    });
  }
  return out.sort((a, b) => b.count - a.count);
}

function exRightsGaps(bars, threshold) {
  const th = threshold === undefined || threshold === null ? EX_GAP_WARN : threshold;
  const out = [];
  for (let i = 1; i < bars.length; i++) {
    const prev = bars[i - 1].c;
    if (!(prev > 0)) continue;
    const jump = (bars[i].o - prev) / prev;
    if (Math.abs(jump) > th) out.push({ idx: i, d: bars[i].d, pct: jump });
  }
  return out;
}

// A ratio as a signed percentage. A value that is not a finite number prints as a dash, and so
// does one whose percentage is not (beyond about 1.8e306).
function pct(x, digits) {
  const v = typeof x === 'number' ? x * 100 : NaN;
  if (!Number.isFinite(v)) return '\u2014';
  const d = digits === undefined || digits === null ? 2 : digits;
  return (x > 0 ? '+' : '') + fixed(v, d) + '%';
}
