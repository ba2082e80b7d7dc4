// The Mann–Whitney rank-sum test of a sorted sample against a sorted baseline.

// Tie term of the rank-sum variance, the sum of t³ − t over runs of equal values.
function tieTerm(sorted) {
  let ties = 0;
  for (let k = 0; k < sorted.length; ) {
    let j = k + 1;
    while (j < sorted.length && sorted[j] === sorted[k]) j++;
    const t = j - k;
    if (t > 1) ties += t * t * t - t;
    k = j;
  }
  return ties;
}

// The first index at or after `from` whose value is not below x (with `above`: not at or below
// x), in an ascending list: a gallop from `from`, then a binary search. Rising values of x over
// one list start where the last left off, so a whole sorted sample walks the list once.
function boundFrom(a, x, from, above) {
  const n = a.length;
  let lo = from;
  let hi = from;
  let step = 1;
  while (hi < n && (above ? a[hi] <= x : a[hi] < x)) {
    lo = hi + 1;
    hi += step;
    step *= 2;
  }
  if (hi > n) hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (above ? a[mid] <= x : a[mid] < x) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Upper tail of the standard normal distribution (erfc by Abramowitz and Stegun 7.1.26).
function normalTail(z) {
  const x = Math.abs(z) / Math.SQRT2;
  const t = 1 / (1 + 0.3275911 * x);
  const erfc = t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429)))) * Math.exp(-x * x);
  return z >= 0 ? erfc / 2 : 1 - erfc / 2;
}

// Mann–Whitney U of a sorted pattern sample against the sorted baseline `base` ({ sorted, ties }),
// with the two-sided p of the normal approximation, corrected for ties. Values that are not
// finite are left out of both. Null when either side has fewer than MW_MIN values.
function rankSum(xs, base) {
  const n1 = xs.length;
  const n2 = base.sorted.length;
  if (n1 < MW_MIN || n2 < MW_MIN) return null;
  let u = 0;
  let ties = base.ties;
  let lb = 0;
  for (let k = 0; k < n1; ) {
    let j = k + 1;
    while (j < n1 && xs[j] === xs[k]) j++;
    const tp = j - k;
    lb = boundFrom(base.sorted, xs[k], lb, false);
    const tb = boundFrom(base.sorted, xs[k], lb, true) - lb;
    u += tp * (lb + tb / 2);
    const t = tb + tp;
    ties += t * t * t - t - (tb * tb * tb - tb);
    k = j;
  }
  const n = n1 + n2;
  const v = ((n1 * n2) / 12) * (n + 1 - ties / (n * (n - 1)));
  if (!(v > 0)) return null;
  const z = (u - (n1 * n2) / 2) / Math.sqrt(v);
  return { u, z, p: Math.min(1, 2 * normalTail(Math.abs(z))) };
}

function rankBase(sortedFinal) {
  return { sorted: sortedFinal, ties: tieTerm(sortedFinal) };
}

// The finite part of an ascending list (NaN last): the test leaves the other values out.
function finiteSorted(sorted) {
  let lo = 0;
  let hi = sorted.length;
  while (lo < hi && sorted[lo] === -Infinity) lo++;
  while (hi > lo && !Number.isFinite(sorted[hi - 1])) hi--;
  return lo === 0 && hi === sorted.length ? sorted : sorted.subarray(lo, hi);
}
