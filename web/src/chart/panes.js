// The indicators on a chart (the record createChart keeps): BOLL over the candles, and one pane
// under the volume (MACD, KDJ or RSI), each a small layer drawn from the series the chart was
// given (indicatorSeries computes each once per series); the pane's caption, scale and the
// tooltip's rows of the hovered bar.

// What each pane draws: its caption, its lines with their theme colours, and (MACD) its bars.
const PANES = Object.freeze({
  macd: { caption: 'MACD(12,26,9)', lines: [['dif', 'DIF', 'ind1'], ['dea', 'DEA', 'ind2']], bars: 'bar', digits: 3 },
  kdj: { caption: 'KDJ(9,3,3)', lines: [['k', 'K', 'ind1'], ['d', 'D', 'ind2'], ['j', 'J', 'ind3']], digits: 2 },
  rsi: { caption: 'RSI', lines: [['rsi6', 'RSI6', 'ind1'], ['rsi12', 'RSI12', 'ind2'], ['rsi24', 'RSI24', 'ind3']], digits: 2, fixed: [0, 100] },
});
const BOLL_LINES = [['upper', 'ind2'], ['mid', 'ind1'], ['lower', 'ind3']];
const PANE_RUN = { up: makeRun(), down: makeRun(), line: makeRun() };

// The series of indicator `kind` for the chart's current series, computed on first need.
function indicatorSeries(s, kind) {
  const ind = s.indicators;
  if (ind.bars !== s.bars) {
    ind.bars = s.bars;
    ind.made = {};
  }
  return ind.made[kind] || (ind.made[kind] = TASKS.indicatorOf(s.bars, kind));
}

// The pane's value range over the window: its lines and bars, the zero line for MACD, with 8 %
// of room above and below; or the fixed range of an indicator that has one.
function paneRange(look, series, start, end) {
  let hi = -Infinity, lo = Infinity;
  const take = (a) => {
    for (let i = start; i < end; i++) {
      const v = a[i];
      if (v > hi) hi = v;
      if (v < lo) lo = v;
    }
  };
  for (const [key] of look.lines) take(series[key]);
  if (look.bars) {
    take(series[look.bars]);
    if (hi < 0) hi = 0;
    if (lo > 0) lo = 0;
  }
  if (look.fixed) {
    // A bounded indicator (RSI) is drawn on its whole range, its scale reading 0 and 100.
    return { hi: Math.max(hi, look.fixed[1]), lo: Math.min(lo, look.fixed[0]) };
  }
  if (!(hi >= lo)) {
    hi = 1;
    lo = 0;
  }
  let pad = (hi - lo) * 0.08;
  if (pad === 0) pad = Math.abs(hi) * 0.01 || 1;
  return { hi: hi + pad, lo: lo - pad };
}

// The pane's scale as drawAverage reads a price scale: its plot area below the caption band.
function paneScale(g, range) {
  return {
    padL: g.padL, slot: g.slot, start: g.start, end: g.end,
    priceTop: g.paneTop + PANE_CAPTION, priceBot: g.paneBot - 2, hi: range.hi, lo: range.lo,
  };
}

// The pane `kind`: its frame line, MACD's bars from zero (red above, green below, the chart's own
// rising and falling colours), then its lines. Gives the scale, for the texts.
function drawPane(ctx, g, px, s, kind, theme) {
  const look = PANES[kind];
  const series = indicatorSeries(s, kind);
  const sc = paneScale(g, paneRange(look, series, g.start, g.end));
  drawRule(ctx, g, px, g.paneTop, theme);
  if (look.bars) drawPaneBars(ctx, g, px, series[look.bars], sc, theme);
  for (const [key, , color] of look.lines) drawLine(ctx, sc, px, series[key], theme[color]);
  return sc;
}

function drawPaneBars(ctx, g, px, values, sc, theme) {
  const { r, lw } = px;
  const grain = barGrain(g, px);
  const ky = (sc.priceBot - sc.priceTop) / (sc.hi - sc.lo);
  const zero = Math.round((sc.priceBot - (0 - sc.lo) * ky) * r);
  const w = Math.max(lw, Math.round(Math.max(1, g.slot * 0.5) * r));
  runReset(PANE_RUN.up);
  runReset(PANE_RUN.down);
  for (let i = g.start; i < g.end; i++) {
    const v = values[i];
    if (!(v === v) || v === 0) continue;
    const y = Math.round((sc.priceBot - (v - sc.lo) * ky) * r);
    const x = Math.round(((PAD_L + (i - g.start) * g.slot + g.slot / 2) * r - w / 2) / grain) * grain;
    if (v > 0) runAdd(PANE_RUN.up, x, w, Math.min(y, zero - lw), zero);
    else runAdd(PANE_RUN.down, x, w, zero, Math.max(y, zero + lw));
  }
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.fillStyle = theme.grid;
  ctx.fillRect(Math.round(PAD_L * r), zero, Math.round(g.plotW * r), lw);
  runFill(ctx, PANE_RUN.up, theme.up);
  runFill(ctx, PANE_RUN.down, theme.down);
  ctx.setTransform(r, 0, 0, r, 0, 0);
}

// The pane's caption (name, then each line's name in its colour) at the top left, inside the
// caption band, and its highest and lowest values in the right margin beside it.
function drawPaneText(ctx, g, kind, sc, theme) {
  const look = PANES[kind];
  ctx.font = '11px ' + theme.family;
  ctx.textAlign = 'left';
  ctx.textBaseline = 'alphabetic';
  let x = 12;
  const y = g.paneTop + 11;
  ctx.fillStyle = theme.axis;
  ctx.fillText(look.caption, x, y);
  x += ctx.measureText(look.caption).width + 10;
  for (const [, name, color] of look.lines) {
    ctx.fillStyle = theme[color];
    ctx.fillText(name, x, y);
    x += ctx.measureText(name).width + 8;
  }
  ctx.fillStyle = theme.text;
  const right = g.padL + g.plotW + 8;
  ctx.fillText(sc.hi.toFixed(look.digits), right, sc.priceTop + 4);
  ctx.fillText(sc.lo.toFixed(look.digits), right, sc.priceBot);
}

// BOLL's three lines over the candles.
function drawBoll(ctx, g, px, s, theme) {
  const boll = indicatorSeries(s, 'boll');
  for (const [key, color] of BOLL_LINES) drawLine(ctx, g, px, boll[key], theme[color]);
}

// An indicator's line on scale sc (a price scale, or a pane's). With more bars than pixels
// across, each pixel column becomes one whole-pixel rectangle from its lowest to its highest
// point, joined to the last point of the column before, and the rectangles are filled as one
// path: an oscillator (J, RSI6) crosses most of its pane within a column, and a stroked line of
// such steps costs many times its rectangles.
function drawLine(ctx, sc, px, values, color) {
  if (sc.slot >= 1) {
    drawAverage(ctx, sc, values, color);
    return;
  }
  const { r, lw } = px;
  const run = PANE_RUN.line;
  const ky = (sc.priceBot - sc.priceTop) * r / (sc.hi - sc.lo);
  const base = sc.priceBot * r;
  const w = Math.max(lw, Math.round(1.2 * r));
  runReset(run);
  let col = NaN, top = 0, bot = 0, last = NaN;
  for (let i = sc.start; i < sc.end; i++) {
    const v = values[i];
    if (!(v === v)) {
      if (col === col) runAdd(run, col, w, top, bot + w);
      col = last = NaN;
      continue;
    }
    const y = Math.round(base - (v - sc.lo) * ky);
    const c = Math.round((sc.padL + (i - sc.start) * sc.slot + sc.slot / 2) * r - w / 2);
    if (c !== col) {
      if (col === col) runAdd(run, col, w, top, bot + w);
      col = c;
      top = bot = y;
      if (last === last) {
        if (last < top) top = last;
        if (last > bot) bot = last;
      }
    } else {
      if (y < top) top = y;
      if (y > bot) bot = y;
    }
    last = y;
  }
  if (col === col) runAdd(run, col, w, top, bot + w);
  runClose(run);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  const a = run.buf;
  ctx.beginPath();
  for (let k = 0; k < run.n; k += 4) ctx.rect(a[k], a[k + 1], a[k + 2], a[k + 3]);
  ctx.fillStyle = color;
  ctx.fill();
  ctx.setTransform(r, 0, 0, r, 0, 0);
}

function fixedOr(v, digits) {
  return v === v ? v.toFixed(digits) : '—';
}

// The tooltip rows of bar i for the indicators on show ('' for none).
function indicatorRows(s, i) {
  let html = '';
  const { pane, boll } = s.show;
  if (boll) {
    const b = indicatorSeries(s, 'boll');
    html += tipRow('BOLL 上/中/下', fixedOr(b.upper[i], 2) + ' / ' + fixedOr(b.mid[i], 2) + ' / ' + fixedOr(b.lower[i], 2));
  }
  const look = PANES[pane];
  if (look) {
    const series = indicatorSeries(s, pane);
    for (const [key, name] of look.lines) html += tipRow(name, fixedOr(series[key][i], look.digits));
    if (look.bars) html += tipRow('MACD', fixedOr(series[look.bars][i], look.digits));
  }
  return html;
}
