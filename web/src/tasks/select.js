// The median of a long list by selection, in slices.

// The engine's median by selection, in linear time: the largest lists of the market run are too
// long to sort in one step. NaN sorts last, as in the engine. A generator that yields after
// every SELECT_STEP values copied or compared, so a list of a million values is several steps
// of the market run. `scratch`, when long enough, is used (and overwritten) in place of a new
// array: a large allocation per median can set off a collection.
const SELECT_STEP = 131072;
function* medianSelect(list, scratch) {
  const n = list.length;
  if (n <= 4096) return median(list);
  const a = scratch && scratch.length >= n ? scratch : new Float64Array(n);
  let m = 0;
  for (let k = 0; k < n; k++) {
    const x = +list[k];
    if (x === x) a[m++] = x;
    if ((k + 1) % SELECT_STEP === 0) yield;
  }
  const mid = n >> 1;
  const at = function* (k) {
    return k < m ? yield* select(a, m, k) : NaN;
  };
  return n % 2 === 1 ? yield* at(mid) : ((yield* at(mid - 1)) + (yield* at(mid))) / 2;
}

// The k-th smallest of a[0..m) (Hoare's selection, middle pivot; a is reordered). A generator,
// see medianSelect.
function* select(a, m, k) {
  let lo = 0;
  let hi = m - 1;
  let budget = SELECT_STEP;
  while (lo < hi) {
    budget -= hi - lo + 1;
    if (budget <= 0) {
      budget = SELECT_STEP;
      yield;
    }
    const pivot = a[(lo + hi) >> 1];
    let i = lo;
    let j = hi;
    while (i <= j) {
      while (a[i] < pivot) i++;
      while (a[j] > pivot) j--;
      if (i <= j) {
        const t = a[i];
        a[i] = a[j];
        a[j] = t;
        i++;
        j--;
      }
    }
    if (k <= j) hi = j;
    else if (k >= i) lo = i;
    else return a[k];
  }
  return a[k];
}
