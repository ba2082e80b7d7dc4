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
  return { count: 0, ups: 0, final: [], maxUp: [], maxDown: [], own: [], span: [], rel: [], early: [], late: [] };
}

// The same with typed lists that double as they fill (see growList), for a market's part.
function newGrowSample() {
  const values = () => growList(Float64Array);
  return { count: 0, ups: 0, final: values(), maxUp: values(), maxDown: values(), own: values(), span: growList(Int32Array), rel: growList(Int32Array), early: values(), late: values() };
}

// A list of numbers in a typed array that doubles when full; done() gives them, cut to their
// count. A market's part pushes hundreds of thousands of values per pattern: plain lists of
// them took more memory than typed ones, and were then copied into typed ones all the same,
// the garbage of both waiting for the worker's next collection.
function growList(Type) {
  let a = new Type(256);
  let n = 0;
  return {
    push(v) {
      if (n === a.length) {
        const b = new Type(2 * n);
        b.set(a);
        a = b;
      }
      a[n++] = v;
    },
    done: () => (n === a.length ? a : a.slice(0, n)),
  };
}

// The full-window statistics of every bar from fromTs to toTs of the series in columns t, o, c,
// h, l from index `from` to `to` (exclusive), added to `acc`: the same values forwardStats gives
// for a full window with the same `trade` (entry and cost, see tradeOf), without a record per bar.
function addBaseline(acc, cols, from, to, N, fromTs, toTs, trade) {
  const { t, o, c, h, l } = cols;
  const open = !!trade && trade.open;
  const cost = trade ? trade.cost : 0;
  const last = to - 1 - N;
  // The days added form one span (the range is a run of days); its first bar and its place.
  const span = { first: -1, start: acc.count, len: 0 };
  for (let i = from; i <= last; i++) {
    const ti = t[i];
    if (ti < fromTs || ti > toTs) continue;
    if (span.first < 0) span.first = i - from;
    span.len++;
    const base = open ? o[i + 1] : c[i];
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
      acc.final[acc.count] = (c[i + N] - base) / base - cost;
      acc.maxUp[acc.count] = hi;
      acc.maxDown[acc.count] = lo;
    } else {
      acc.final.push((c[i + N] - base) / base - cost);
      acc.maxUp.push(hi);
      acc.maxDown.push(lo);
    }
    acc.count++;
    acc.ups += up;
  }
  if (acc.spans) {
    acc.spans.start.push(span.start);
    acc.spans.len.push(span.len);
  }
  acc.span = span;
  return acc;
}

// The columns addBaseline reads, of a list of bar records.
function barColumns(bars) {
  const n = bars.length;
  const cols = { t: new Float64Array(n), o: new Float64Array(n), c: new Float64Array(n), h: new Float64Array(n), l: new Float64Array(n) };
  for (let i = 0; i < n; i++) {
    const b = bars[i];
    cols.t[i] = b.t;
    cols.o[i] = b.o;
    cols.c[i] = b.c;
    cols.h[i] = b.h;
    cols.l[i] = b.l;
  }
  return cols;
}

// The full-window hits of a result list, per category in the order of their first hit, and (in
// `byDir`, when given) per category and direction, keyed by dirKey. A bar that is both
// directions of one category is one sample of the category. `span` (addBaseline's last, number
// `spanId`) places the hits known on a baseline day: those days are the pattern's own, left
// out of the baseline it is tested against and moved by the shift test.
function addResults(byCat, results, byDir, span, spanId, make = newSample) {
  let lastCat = '';
  let lastIdx = -1;
  for (const r of results) {
    const st = r.stats;
    if (!st || !st.full) continue;
    const rel = span && span.first >= 0 ? r.confirmIdx - span.first : -1;
    const inBase = rel >= 0 && rel < span.len ? rel : -1;
    if (byDir && r.dir !== 0) addStats(byDir, dirKey(r.cat, r.dir), st, inBase, spanId, span, make);
    if (r.cat === lastCat && r.idx === lastIdx) continue;
    lastCat = r.cat;
    lastIdx = r.idx;
    addStats(byCat, r.cat, st, inBase, spanId, span, make);
  }
  return byCat;
}

// A hit on a baseline day also falls in the first or the second half of its series' range.
function addStats(map, key, st, rel, spanId, span, make) {
  let g = map.get(key);
  if (!g) map.set(key, (g = make()));
  g.count++;
  g.ups += st.upCount;
  g.final.push(st.final);
  g.maxUp.push(st.maxUp);
  g.maxDown.push(st.maxDown);
  if (rel >= 0) {
    g.own.push(st.final);
    g.span.push(spanId);
    g.rel.push(rel);
    (rel * 2 < span.len ? g.early : g.late).push(st.final);
  }
}

// The keys made once per category: a market's part asks for one per hit.
const DIR_KEYS = new Map();
function dirKey(cat, dir) {
  let keys = DIR_KEYS.get(cat);
  if (!keys) DIR_KEYS.set(cat, (keys = [cat + '-', cat + '+']));
  return keys[dir > 0 ? 1 : 0];
}
