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

function forwardStats(bars, i, N) {
  if (N === undefined || N === null || N === 0) N = DEFAULT_N;
  if (!bars || !(i >= 0 && i < bars.length)) return null;
  const base = bars[i].c;
  const last = Math.min(bars.length - 1, i + N);
  if (!(last > i)) return null;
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
    final: (bars[last].c - base) / base,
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
      stats: forwardStats(bars, h.i, N),
    };
  });
  return results.sort(compareResults);
}

function aggregate(results, N) {
  const groups = new Map();
  for (const r of results || []) {
    if (!r.stats || !r.stats.full) continue;
    const g = groups.get(r.cat);
    if (g) g.push(r);
    else groups.set(r.cat, [r]);
  }
  const out = [];
  for (const [cat, members] of groups) {
    let ups = 0;
    let pos = 0;
    let neg = 0;
    for (const m of members) {
      ups += m.stats.upCount;
      if (m.dir > 0) pos++;
      else if (m.dir < 0) neg++;
    }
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
