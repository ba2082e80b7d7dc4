// The geometry of a window on the chart: margins, panes, slots, price scale, and whole device pixels.

const PAD_L = 10, PAD_R = 62, PAD_T = 12, PAD_B = 22, VOL_GAP = 6;
// With an indicator pane under the volume: the shares of the height the volume and the pane take,
// and the caption band at the top of the pane (its name and the colours of its lines).
// The part of a bar's date (YYYY-MM-DD) under the axis, by the spacing of the bars: month and day
// for daily bars, the whole date for weekly ones (a window spans years), year and month for
// monthly ones.
const DATE_CUT = Object.freeze({ day: [5, 10], week: [0, 10], month: [0, 7] });
const VOL_SHARE = 0.22, VOL_SHARE_PANE = 0.15, PANE_SHARE = 0.2, PANE_CAPTION = 14;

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
// price range with a 6 % margin (1 % of the price for a flat window), largest volume. With
// `pane`, an indicator pane below the volume (paneTop..paneBot, else both the volume's bottom);
// `band` ({ upper, lower }, bands drawn on the price pane) widens the price range to hold them.
function frameOf(bars, start, end, count, W, H, pane, band) {
  const plotW = W - PAD_L - PAD_R;
  const volH = Math.round(H * (pane ? VOL_SHARE_PANE : VOL_SHARE));
  const paneH = pane ? Math.round(H * PANE_SHARE) : 0;
  const priceH = H - PAD_T - PAD_B - volH - VOL_GAP - (pane ? paneH + VOL_GAP : 0);
  const priceTop = PAD_T, priceBot = PAD_T + priceH;
  const volTop = priceBot + VOL_GAP, volBot = volTop + volH;
  const paneTop = pane ? volBot + VOL_GAP : volBot, paneBot = pane ? H - PAD_B : volBot;
  let hi = -Infinity, lo = Infinity, maxV = 1;
  for (let i = start; i < end; i++) {
    const b = bars[i];
    if (b.h > hi) hi = b.h;
    if (b.l < lo) lo = b.l;
    if (b.v > maxV) maxV = b.v;
  }
  if (band) {
    for (let i = start; i < end; i++) {
      if (band.upper[i] > hi) hi = band.upper[i];
      if (band.lower[i] < lo) lo = band.lower[i];
    }
  }
  let pad = (hi - lo) * 0.06;
  if (pad === 0) pad = hi * 0.01;
  hi += pad;
  lo -= pad;
  return {
    padL: PAD_L, plotW, priceTop, priceBot, volTop, volBot, slot: plotW / count, start, end, hi, lo,
    count, height: H, volH, maxV, ky: priceH / (hi - lo), paneTop, paneBot,
    // The part of a date the axis shows (see DATE_CUT): month and day unless told otherwise.
    dateFrom: 5, dateTo: 10,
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

// The rectangles of the window last drawn, in CSS pixels ({ x, y, w, h } each): the price,
// volume and indicator panes (pane null when none is on show), the band of the dates under
// them, the right margin of the scales, and the boxes of the scale labels in it (a line of
// 11 px text, from 9 px above its baseline to 2 px below). Null before anything is drawn.
function chartLayout(s) {
  const g = s.geom;
  if (!g) return null;
  const rect = (y0, y1) => ({ x: PAD_L, y: y0, w: g.plotW, h: y1 - y0 });
  const right = g.padL + g.plotW;
  const label = (base) => ({ x: right + 8, y: base - 9, w: PAD_R - 8, h: 11 });
  const labels = [];
  const priceH = g.priceBot - g.priceTop;
  for (let k = 0; k <= 5; k++) labels.push(label(g.priceTop + (priceH * k) / 5 + 4));
  const sc = g.paneScale;
  if (sc) labels.push(label(sc.priceTop + 4), label(sc.priceBot));
  return {
    width: s.box.w, height: s.box.h,
    price: rect(g.priceTop, g.priceBot),
    volume: rect(g.volTop, g.volBot),
    pane: g.pane ? rect(g.paneTop, g.paneBot) : null,
    paneCaption: g.pane ? rect(g.paneTop, g.paneTop + PANE_CAPTION) : null,
    dates: rect(g.height - PAD_B, g.height),
    scale: { x: right, y: 0, w: PAD_R, h: g.height },
    labels,
  };
}
