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

// Pairs pivots into formations. Every test is written on its accepting side, so a NaN
// (a zero price) fails it.
function pairPivots(bars, list, P, bottom, out) {
  let a = 0;
  while (a < list.length) {
    const p1 = list[a];
    let next = a + 1;
    // The neckline over p1..p2 grows with p2: extend it bar by bar instead of rescanning.
    let neck = bottom ? -Infinity : Infinity;
    let scanned = p1 - 1;
    for (let k = a + 1; k < list.length; k++) {
      const p2 = list[k];
      const gap = p2 - p1;
      if (gap < P.doubleGapMin) continue;
      if (gap > P.doubleGapMax) break;
      const x1 = bottom ? bars[p1].l : bars[p1].h;
      const x2 = bottom ? bars[p2].l : bars[p2].h;
      const diff = Math.abs(x1 - x2) / Math.min(x1, x2);
      if (!(diff <= P.doubleTolerance)) continue;
      for (scanned++; scanned <= p2; scanned++) {
        const b = bars[scanned];
        if (bottom ? b.h > neck : b.l < neck) neck = bottom ? b.h : b.l;
      }
      scanned = p2;
      if (bottom ? !(neck >= Math.min(x1, x2) * (1 + P.doubleNeckline)) : !(neck <= Math.max(x1, x2) * (1 - P.doubleNeckline))) {
        continue;
      }
      if (p1 >= P.priorBack) {
        const prior = bars[p1 - P.priorBack].c;
        if (bottom ? !(prior >= x1 * P.priorBelow) : !(prior <= x1 * P.priorAbove)) continue;
      }
      out.push(
        bottom
          ? hit(p2, 'double', '双底', 1, doubleNote('两低点', x1, x2, diff, neck))
          : hit(p2, 'double', '双顶', -1, doubleNote('两高点', x1, x2, diff, neck)),
      );
      next = k + 1;
      break;
    }
    a = next;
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
