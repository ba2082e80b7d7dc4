// The geometry of a window on the chart: margins, panes, slots, price scale, and whole device pixels.

const PAD_L = 10, PAD_R = 62, PAD_T = 12, PAD_B = 22, VOL_GAP = 6;

// Position of the first result on or after bar index i (results are ascending by bar).
function firstResultFrom(results, i) {
  let a = 0, b = results.length;
  while (a < b) {
    const m = (a + b) >> 1;
    if (results[m].idx < i) a = m + 1;
    else b = m;
  }
  return a;
}

// Whole-device-pixel helpers for one pixel ratio: a 1 px line in device pixels (lw) and in CSS
// pixels (hair), an edge on a pixel boundary, the middle of a line lw wide.
function pixels(r) {
  const lw = Math.max(1, Math.round(r));
  return {
    r, lw, hair: lw / r,
    edge: (v) => Math.round(v * r) / r,
    mid: (v) => (Math.round(v * r - lw / 2) + lw / 2) / r,
  };
}

// The geometry and scales of the window [start, end) on a W × H chart: panes, slot width,
// price range with a 6 % margin (1 % of the price for a flat window), largest volume.
function frameOf(bars, start, end, count, W, H) {
  const plotW = W - PAD_L - PAD_R;
  const volH = Math.round(H * 0.22);
  const priceH = H - PAD_T - PAD_B - volH - VOL_GAP;
  const priceTop = PAD_T, priceBot = PAD_T + priceH;
  const volTop = priceBot + VOL_GAP, volBot = H - PAD_B;
  let hi = -Infinity, lo = Infinity, maxV = 1;
  for (let i = start; i < end; i++) {
    const b = bars[i];
    if (b.h > hi) hi = b.h;
    if (b.l < lo) lo = b.l;
    if (b.v > maxV) maxV = b.v;
  }
  let pad = (hi - lo) * 0.06;
  if (pad === 0) pad = hi * 0.01;
  hi += pad;
  lo -= pad;
  return {
    padL: PAD_L, plotW, priceTop, priceBot, volTop, volBot, slot: plotW / count, start, end, hi, lo,
    count, height: H, volH, maxV, ky: priceH / (hi - lo),
  };
}

// Centre of bar i's slot, in CSS pixels.
function slotCentre(g, i) {
  return PAD_L + (i - g.start) * g.slot + g.slot / 2;
}

// With more bars than pixels across, bars are placed on whole CSS pixels, so that the bars of
// one pixel merge into one rectangle per colour at every pixel ratio.
function barGrain(g, px) {
  return g.slot < 1 ? px.lw : 1;
}
