// Double bottom and double top: pivots of the series paired into formations.

function pivots(bars, half) {
  const lows = [];
  const highs = [];
  for (let i = half; i + half < bars.length; i++) {
    const l = bars[i].l;
    const h = bars[i].h;
    let isLow = true;
    let isHigh = true;
    for (let k = i - half; k <= i + half && (isLow || isHigh); k++) {
      if (k === i) continue;
      if (!(bars[k].l > l)) isLow = false;
      if (!(bars[k].h < h)) isHigh = false;
    }
    if (isLow) lows.push(i);
    if (isHigh) highs.push(i);
  }
  return { lows, highs };
}

function doubleNote(head, x1, x2, diff, neck) {
  return head + ' ' + fixed(x1, 2) + ' / ' + fixed(x2, 2) + '，价差 ' + fixed(diff * 100, 2) + '%，颈线 ' + fixed(neck, 2);
}

// Pairs pivots into formations, in the order they become known: each pivot in turn is a second
// extreme, paired with the earliest earlier pivot that passes every test (and that lies after
// the second extreme of the last formation, which never serves as a first one). Walking the
// second extremes in time order keeps a pairing from depending on pivots still to come: a first
// extreme whose partner lies far ahead cannot hide a formation completed before it. Every test is
// written on its accepting side, so a NaN (a zero price) fails it.
function pairPivots(bars, list, P, bottom, out) {
  let floor = 0; // the first position that may serve as a first extreme
  for (let k = 1; k < list.length; k++) {
    const p2 = list[k];
    const x2 = bottom ? bars[p2].l : bars[p2].h;
    // Back from p2, the neckline over p1..p2 grows bar by bar; the last match is the earliest p1.
    let neck = bottom ? -Infinity : Infinity;
    let scanned = p2 + 1;
    let found = -1;
    let foundNeck = 0;
    let foundDiff = 0;
    for (let a = k - 1; a >= floor; a--) {
      const p1 = list[a];
      const gap = p2 - p1;
      if (gap > P.doubleGapMax) break;
      if (gap < P.doubleGapMin) continue;
      const x1 = bottom ? bars[p1].l : bars[p1].h;
      const diff = Math.abs(x1 - x2) / Math.min(x1, x2);
      if (!(diff <= P.doubleTolerance)) continue;
      for (scanned--; scanned >= p1; scanned--) {
        const b = bars[scanned];
        if (bottom ? b.h > neck : b.l < neck) neck = bottom ? b.h : b.l;
      }
      scanned = p1;
      if (bottom ? !(neck >= Math.min(x1, x2) * (1 + P.doubleNeckline)) : !(neck <= Math.max(x1, x2) * (1 - P.doubleNeckline))) {
        continue;
      }
      if (p1 >= P.priorBack) {
        const prior = bars[p1 - P.priorBack].c;
        if (bottom ? !(prior >= x1 * P.priorBelow) : !(prior <= x1 * P.priorAbove)) continue;
      }
      found = a;
      foundNeck = neck;
      foundDiff = diff;
    }
    if (found < 0) continue;
    const x1 = bottom ? bars[list[found]].l : bars[list[found]].h;
    // p2 is a pivot only once its pivotHalf following bars exist: the formation is known there.
    const at = p2 + P.pivotHalf;
    out.push(
      bottom
        ? hit(p2, 'double', '双底', 1, doubleNote('两低点', x1, x2, foundDiff, foundNeck), at)
        : hit(p2, 'double', '双顶', -1, doubleNote('两高点', x1, x2, foundDiff, foundNeck), at),
    );
    floor = k + 1;
  }
  return out;
}

function detectDouble(bars, P) {
  const { lows, highs } = pivots(bars, P.pivotHalf);
  const out = [];
  pairPivots(bars, lows, P, true, out);
  pairPivots(bars, highs, P, false, out);
  return out;
}
