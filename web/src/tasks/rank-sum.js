// The Mann–Whitney rank-sum test of a sorted sample against a sorted baseline.

// Tie term of the rank-sum variance, the sum of t³ − t over runs of equal values, exact (see
// exactSum).
function tieTerm(sorted) {
  const ties = exactSum();
  for (let k = 0; k < sorted.length; ) {
    let j = k + 1;
    while (j < sorted.length && sorted[j] === sorted[k]) j++;
    addTie(ties, j - k, 1);
    k = j;
  }
  return ties;
}

// A sum of whole numbers kept exact: a market's tie term passes 2^53, where a sum of doubles
// would depend on the order of its terms, and the test must come out the same however its
// values were cut into ranges (see rangeWork). Small terms go into a double while it stays
// exact, the rest (and that double, before it could round) into a BigInt.
const EXACT_SMALL = 2 ** 52;
const TIE_SMALL = 131072; // t³ < 2^51 below it
function exactSum() {
  return { small: 0, big: 0n };
}

// Adds sign · (t³ − t).
function addTie(acc, t, sign) {
  if (t < 2) return;
  if (t < TIE_SMALL) {
    acc.small += sign * (t * t * t - t);
    if (acc.small >= EXACT_SMALL || acc.small <= -EXACT_SMALL) {
      acc.big += BigInt(acc.small);
      acc.small = 0;
    }
    return;
  }
  const b = BigInt(t);
  acc.big += BigInt(sign) * (b * b * b - b);
}

function exactAdd(acc, other) {
  acc.big += other.big + BigInt(other.small);
  return acc;
}

function exactValue(acc) {
  return Number(acc.big + BigInt(acc.small));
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

// exp(−z²/2) without the rounding of z² (whose error grows with z²): z split into a part of
// few bits, whose square is exact, and the rest.
function halfSquareExp(z) {
  const hi = Math.round(z * 65536) / 65536;
  return Math.exp((-hi * hi) / 2) * Math.exp((-(z - hi) * (z + hi)) / 2);
}

// Upper tail of the standard normal distribution to double precision. Below 2 the series
// Φ(z) − 1/2 = φ(z) Σ z^(2k+1) / (2k+1)!! (positive terms; 1/2 minus it loses nothing that
// matters above a tail of 0.02); from 2 on Laplace's continued fraction of the Mills ratio,
// Q(z) = φ(z) / (z + 1/(z + 2/(z + 3/(z + …)))), by the modified Lentz method.
function normalTail(z) {
  if (Number.isNaN(z)) return NaN;
  if (z < 0) return 1 - normalTail(-z);
  const phi = halfSquareExp(z) / Math.sqrt(2 * Math.PI);
  if (z < 2) {
    let term = z;
    let sum = z;
    for (let k = 1; term > sum * 1e-17; k++) {
      term *= (z * z) / (2 * k + 1);
      sum += term;
    }
    return 0.5 - phi * sum;
  }
  if (!Number.isFinite(z)) return 0;
  const tiny = 1e-300;
  let f = z;
  let c = z;
  let d = 0;
  for (let k = 1; k < 500; k++) {
    d = z + k * d;
    d = d === 0 ? 1 / tiny : 1 / d;
    c = z + k / c;
    if (c === 0) c = tiny;
    const delta = c * d;
    f *= delta;
    if (Math.abs(delta - 1) < 1e-16) break;
  }
  return phi / f;
}

// Mann–Whitney U of a sorted pattern sample against the sorted baseline `base` ({ sorted, ties })
// without the values `own` (sorted, a part of the baseline: the pattern's own days, which a
// baseline must not hold to be tested against), with the two-sided p of the normal
// approximation, corrected for ties. Values that are not finite are left out of all three. Null
// when either side has fewer than MW_MIN values.
function rankSum(xs, base, own) {
  return rankSumJoin([rankSumPart(xs, base.sorted, own || EMPTY)], base.ties);
}

// The test's sums over one range of values (all three lists finite and ascending, holding the
// values of that range and no others): counts, U with ranks counted from the range's start, and
// the change that the sample and own's leaving out make to the baseline's tie term.
function rankSumPart(xs, sorted, own) {
  const n1 = xs.length;
  let u = 0;
  const ties = exactSum();
  let lb = 0;
  let lo = 0;
  let k = 0;
  let m = 0;
  // Every distinct value of xs and own, ascending: at each, the baseline's count less own's.
  while (k < n1 || m < own.length) {
    const x = m >= own.length || (k < n1 && xs[k] <= own[m]) ? xs[k] : own[m];
    let j = k;
    while (j < n1 && xs[j] === x) j++;
    let q = m;
    while (q < own.length && own[q] === x) q++;
    const tp = j - k;
    const to = q - m;
    lb = boundFrom(sorted, x, lb, false);
    const tb = boundFrom(sorted, x, lb, true) - lb;
    const below = lb - lo; // baseline values below x, without own's
    const left = tb - to; // baseline values equal to x, without own's
    u += tp * (below + left / 2);
    addTie(ties, left + tp, 1);
    addTie(ties, tb, -1);
    lo += to;
    k = j;
    m = q;
  }
  return { n1, nb: sorted.length, no: own.length, u, ties };
}

// The test from its sums over ascending ranges of values, in range order, and the tie term of
// the whole baseline. Every sum is whole (U in halves, far below 2^53) or exact, so the test is
// the same however the values were cut.
function rankSumJoin(pieces, baseTies) {
  let n1 = 0;
  let nb = 0;
  let no = 0;
  let u = 0;
  const ties = exactAdd(exactSum(), baseTies);
  for (const p of pieces) {
    u += p.u + p.n1 * (nb - no);
    n1 += p.n1;
    nb += p.nb;
    no += p.no;
    exactAdd(ties, p.ties);
  }
  const n2 = nb - no;
  if (n1 < MW_MIN || n2 < MW_MIN) return null;
  const n = n1 + n2;
  const v = ((n1 * n2) / 12) * (n + 1 - exactValue(ties) / (n * (n - 1)));
  if (!(v > 0)) return null;
  const z = (u - (n1 * n2) / 2) / Math.sqrt(v);
  return { u, z, p: Math.min(1, 2 * normalTail(Math.abs(z))) };
}

const EMPTY = new Float64Array(0);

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
