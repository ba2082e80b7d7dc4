// Ascending runs of doubles, each sorted by a runner of a shared market-wide run: merged into
// the one list a sort of their union gives, and the median of their union read off them without
// merging. Both order values as a typed-array sort does (-0 before 0, NaN last), so the figures
// are those of one runner that sorted the whole.

// y goes before x in a typed-array sort's order.
function sortsBefore(y, x) {
  return y < x || (x !== x && y === y) || (y === 0 && x === 0 && 1 / y < 1 / x);
}

// The runs merged into one ascending list, pair by pair (each value moves once per level).
function mergeRuns(runs) {
  if (!runs.length) return new Float64Array(0);
  let level = runs;
  while (level.length > 1) {
    const next = [];
    for (let r = 0; r < level.length; r += 2) next.push(r + 1 < level.length ? mergeTwo(level[r], level[r + 1]) : level[r]);
    level = next;
  }
  return level[0];
}

function mergeTwo(a, b) {
  const out = new Float64Array(a.length + b.length);
  let i = 0;
  let j = 0;
  let k = 0;
  while (i < a.length && j < b.length) {
    if (sortsBefore(b[j], a[i])) out[k++] = b[j++];
    else out[k++] = a[i++];
  }
  while (i < a.length) out[k++] = a[i++];
  while (j < b.length) out[k++] = b[j++];
  return out;
}

// The first index of a[lo..hi) whose value does not go before x (with `after`: that goes after x).
function runBound(a, x, lo, hi, after) {
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (after ? !sortsBefore(x, a[mid]) : sortsBefore(a[mid], x)) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The k-th value (from 0) of the runs' union in sort order, by halving the longest run's window
// around a value of it: a few dozen searches of each run, whatever their length.
function kthOfRuns(runs, k) {
  const lo = runs.map(() => 0);
  const hi = runs.map((a) => a.length);
  for (;;) {
    let r = 0;
    for (let s = 1; s < runs.length; s++) if (hi[s] - lo[s] > hi[r] - lo[r]) r = s;
    const p = runs[r][(lo[r] + hi[r]) >>> 1];
    const below = runs.map((a, s) => runBound(a, p, lo[s], hi[s], false));
    const upTo = runs.map((a, s) => runBound(a, p, below[s], hi[s], true));
    const nBelow = below.reduce((x, y) => x + y, 0);
    const nUpTo = upTo.reduce((x, y) => x + y, 0);
    if (k < nBelow) below.forEach((b, s) => { hi[s] = b; });
    else if (k < nUpTo) return p;
    else upTo.forEach((u, s) => { lo[s] = u; });
  }
}

// The median of the runs' union as medianSelect gives it for the whole list.
function medianOfRuns(runs) {
  let n = 0;
  for (const a of runs) n += a.length;
  if (n <= 4096) return median(joinLists(runs, Float64Array));
  let m = 0;
  for (const a of runs) m += runBound(a, NaN, 0, a.length, false);
  const at = (k) => (k < m ? kthOfRuns(runs, k) : NaN);
  const mid = n >> 1;
  return n % 2 === 1 ? at(mid) : (at(mid - 1) + at(mid)) / 2;
}

// The count and median final change of a half of a group's range, from its sorted runs.
function halfOfRuns(runs) {
  let count = 0;
  for (const a of runs) count += a.length;
  return { count, medianFinal: count ? medianOfRuns(runs) : NaN };
}
