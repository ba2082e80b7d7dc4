// The newest hits of each symbol, for the scan of the latest patterns: every hit known on one of
// the symbol's last SCAN_MOST bars, with that symbol's own history of its pattern. One market run
// serves every K up to SCAN_MOST: the page keeps the hits of the last K bars.
const SCAN_MOST = 20;

// The hits of `res` (detect's, over the `len` bars of symbol k) known on one of the last
// SCAN_MOST bars, added to `out`. `own` is the history of the hit's pattern and direction as the
// symbol's own tile counts it: the hits whose N-bar window is complete, so a hit whose future has
// not come yet is never one of them.
function addRecent(out, res, len, bars, k, N) {
  let own = null;
  for (let i = 0; i < res.length; i++) {
    const r = res[i];
    const age = len - 1 - r.confirmIdx;
    if (age >= SCAN_MOST) continue;
    if (!own) own = ownHistory(res, N);
    out.push({
      k, idx: r.idx, at: r.confirmIdx, age, t: bars[r.confirmIdx].t, date: r.date, confirmDate: r.confirmDate,
      cat: r.cat, dir: r.dir, label: r.label, position: r.position, close: r.close,
      own: own(r.cat, r.dir),
    });
  }
}

// The figures of each pattern (or a direction of it, dir not 0) of one symbol's hits, made on
// first asking: the samples, the median final change and the share of up bars, of the very hits
// addResults counts in the symbol's own tile (only what these figures read kept).
function ownHistory(res, N) {
  let byCat = null;
  const byDir = new Map();
  const made = new Map();
  return (cat, dir) => {
    const key = dir ? dirKey(cat, dir) : cat;
    let f = made.get(key);
    if (f) return f;
    if (!byCat) byCat = addResults(new Map(), res, byDir, null, 0, ownSample);
    const g = byCat.get(key) || byDir.get(key);
    f = g ? { count: g.count, medianFinal: middleOf(sortedShort(g.final)), upRatio: g.ups / (g.count * N) } : { count: 0, medianFinal: NaN, upRatio: NaN };
    made.set(key, f);
    return f;
  };
}

// A sample that keeps only the final changes (outside a baseline's span, addStats pushes no
// days).
const DROPPED = { push() {} };
function ownSample() {
  return { count: 0, ups: 0, final: [], maxUp: DROPPED, maxDown: DROPPED };
}

// A short list sorted as a typed-array sort orders it (NaN last, -0 before 0), by insertion: the
// built-in sort of a few dozen values took some 50 µs in a worker, and a market's scan asks for
// thousands of them.
const SHORT_SORT = 256;
function sortedShort(list) {
  const a = Float64Array.from(list);
  if (a.length > SHORT_SORT) return a.sort();
  for (let i = 1; i < a.length; i++) {
    const x = a[i];
    let j = i;
    for (; j > 0; j--) {
      const y = a[j - 1];
      if (!(x < y || (y !== y && x === x) || (x === 0 && y === 0 && 1 / x < 1 / y))) break;
      a[j] = y;
    }
    a[j] = x;
  }
  return a;
}
