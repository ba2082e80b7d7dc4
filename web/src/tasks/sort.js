// Sorting long lists of doubles: a radix sort in one step, or blocks and merges in slices.

// Doubles sorted ascending as a typed-array sort orders them (-0 before 0, NaN last), by a radix
// sort on their bits: four passes of sixteen bits, a fraction of the comparison sort's time on a
// million values. Each value's bits are made to order as unsigned integers (a negative value's
// all flipped, a positive value's sign bit set; every NaN made the one positive NaN, so it
// orders last). Short lists, and a machine that stores doubles the other way round, use the
// built-in sort. Gives a sorted array, `a` itself or a new one; `a` is reordered either way.
// With `scratch` (a Uint32Array of at least twice a's length, reused over many sorts: a list
// made per sort is garbage the size of the list) the sorted array is always `a`.
const LITTLE_END = new Uint8Array(new Float64Array([1]).buffer)[7] === 0x3f;
function sortDoubles(a, scratch) {
  const n = a.length;
  if (n < 4096 || !LITTLE_END) return a.sort();
  for (let i = 0; i < n; i++) if (a[i] !== a[i]) a[i] = NaN;
  const own = new Uint32Array(a.buffer, a.byteOffset, 2 * n);
  let src = own;
  let dst = scratch && scratch.length >= 2 * n ? scratch.subarray(0, 2 * n) : new Uint32Array(2 * n);
  for (let i = 0; i < 2 * n; i += 2) {
    if (src[i + 1] & 0x80000000) {
      src[i] = ~src[i];
      src[i + 1] = ~src[i + 1];
    } else {
      src[i + 1] |= 0x80000000;
    }
  }
  const counts = radixCounts();
  for (let i = 0; i < 2 * n; i += 2) {
    counts[src[i] & 0xffff]++;
    counts[65536 + (src[i] >>> 16)]++;
    counts[131072 + (src[i + 1] & 0xffff)]++;
    counts[196608 + (src[i + 1] >>> 16)]++;
  }
  for (let pass = 0; pass < 4; pass++) {
    const base = pass * 65536;
    const word = pass >> 1;
    const shift = (pass & 1) * 16;
    // A pass whose digit is the same in every value changes nothing.
    if (counts[base + ((src[word] >>> shift) & 0xffff)] === n) continue;
    let sum = 0;
    for (let d = 0; d < 65536; d++) {
      const c = counts[base + d];
      counts[base + d] = sum;
      sum += c;
    }
    for (let i = 0; i < 2 * n; i += 2) {
      const at = 2 * counts[base + ((src[i + word] >>> shift) & 0xffff)]++;
      dst[at] = src[i];
      dst[at + 1] = src[i + 1];
    }
    const t = src;
    src = dst;
    dst = t;
  }
  for (let i = 0; i < 2 * n; i += 2) {
    if (src[i + 1] & 0x80000000) {
      src[i + 1] &= 0x7fffffff;
    } else {
      src[i] = ~src[i];
      src[i + 1] = ~src[i + 1];
    }
  }
  if (src === own) return a;
  if (scratch) {
    own.set(src);
    return a;
  }
  return new Float64Array(src.buffer, src.byteOffset, n);
}

// The digit counts of the radix sort, one table per thread reused by every sort (cleared first):
// a megabyte made anew for each of the many lists of a market-wide run is fresh memory the
// system must hand over page by page, which, with every worker of the page doing it at once,
// took longer than the sorting.
let radixTable = null;
function radixCounts() {
  if (!radixTable) radixTable = new Uint32Array(4 * 65536);
  return radixTable.fill(0);
}

// Sorting in slices: blocks sorted one per step, then merged pass by pass, a yield every
// MERGE_STEP values. NaN goes last, as in a typed-array sort. Gives the sorted array. `whole`
// (off the page's thread, where no step needs to be short) sorts in one step.
const SORT_BLOCK = 16384;
const MERGE_STEP = 65536;
function* sortSliced(a, whole) {
  const n = a.length;
  if (whole) return sortDoubles(a);
  for (let lo = 0; lo < n; lo += SORT_BLOCK) {
    a.subarray(lo, Math.min(n, lo + SORT_BLOCK)).sort();
    if (n > SORT_BLOCK) yield;
  }
  let src = a;
  let dst = null;
  let budget = MERGE_STEP;
  for (let w = SORT_BLOCK; w < n; w *= 2) {
    if (dst === null) dst = new Float64Array(n);
    for (let lo = 0; lo < n; lo += 2 * w) {
      const mid = Math.min(n, lo + w);
      const end = Math.min(n, lo + 2 * w);
      let i = lo;
      let j = mid;
      let k = lo;
      while (i < mid && j < end) {
        const x = src[i];
        const y = src[j];
        if (y < x || (x !== x && y === y)) {
          dst[k++] = y;
          j++;
        } else {
          dst[k++] = x;
          i++;
        }
      }
      while (i < mid) dst[k++] = src[i++];
      while (j < end) dst[k++] = src[j++];
      budget -= end - lo;
      if (budget <= 0) {
        budget = MERGE_STEP;
        yield;
      }
    }
    const t = src;
    src = dst;
    dst = t;
  }
  return src;
}

function runSorted(values) {
  const it = sortSliced(Float64Array.from(values));
  for (;;) {
    const r = it.next();
    if (r.done) return r.value;
  }
}
