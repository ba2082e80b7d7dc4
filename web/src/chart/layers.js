// The layers under the lines: grid, scale texts, volume and candles, each drawn from what it is
// given.

// A grid line across the plot at CSS y: the volume's base line, the indicator pane's top edge.
function drawRule(ctx, g, px, y, theme) {
  ctx.beginPath();
  const at = px.mid(y);
  ctx.moveTo(px.edge(PAD_L), at);
  ctx.lineTo(px.edge(PAD_L + g.plotW), at);
  ctx.lineWidth = px.hair;
  ctx.strokeStyle = theme.grid;
  ctx.stroke();
}

function drawGrid(ctx, g, px, theme) {
  const priceH = g.priceBot - g.priceTop;
  const plotL = px.edge(PAD_L), plotR = px.edge(PAD_L + g.plotW);
  ctx.beginPath();
  for (let k = 0; k <= 5; k++) {
    const y = px.mid(g.priceTop + (priceH * k) / 5);
    ctx.moveTo(plotL, y);
    ctx.lineTo(plotR, y);
  }
  ctx.lineWidth = px.hair;
  ctx.strokeStyle = theme.grid;
  ctx.stroke();
}

// Price labels, dates and the volume caption. They lie in the margins kept free for them, so
// nothing else of the scene overlaps them and a stored scene can take them on afterwards: text
// drawn onto an off-screen bitmap is smoothed differently from text drawn on the chart itself.
function drawScaleText(ctx, g, bars, theme) {
  const priceH = g.priceBot - g.priceTop;
  ctx.font = '11px ' + theme.family;
  ctx.textAlign = 'left';
  ctx.textBaseline = 'alphabetic';
  ctx.fillStyle = theme.text;
  for (let k = 0; k <= 5; k++) {
    ctx.fillText(fmtPrice(g.hi - ((g.hi - g.lo) * k) / 5), g.padL + g.plotW + 8, g.priceTop + (priceH * k) / 5 + 4);
  }
  ctx.textAlign = 'center';
  ctx.fillStyle = theme.axis;
  const step = Math.max(1, Math.floor(g.count / 6));
  for (let i = g.start; i < g.end; i += step) {
    const label = bars[i].d.slice(g.dateFrom, g.dateTo);
    let x = g.padL + (i - g.start) * g.slot + g.slot / 2;
    // The first date is centred under its bar, but never cut by the canvas's left edge.
    if (i === g.start) x = Math.max(x, ctx.measureText(label).width / 2 + 2);
    ctx.fillText(label, x, g.height - 6);
  }
  ctx.textAlign = 'left';
  ctx.fillText('VOL', 12, g.volTop + 11);
}

function drawVolume(ctx, g, px, bars, theme) {
  const { r, lw } = px;
  const grain = barGrain(g, px);
  const volSpan = g.volH - 12;
  const volW = Math.max(lw, Math.round(Math.max(1, g.slot * 0.6) * r));
  const volBotD = Math.round(g.volBot * r);
  const { start, end, slot, volBot, maxV } = g;
  runReset(RUN.upVol);
  runReset(RUN.downVol);
  for (let i = start; i < end; i++) {
    const b = bars[i];
    if (!(b.v > 0)) continue;
    const top = Math.round((volBot - (b.v / maxV) * volSpan) * r);
    if (top >= volBotD) continue;
    const x = Math.round(((PAD_L + (i - start) * slot + slot / 2) * r - volW / 2) / grain) * grain;
    runAdd(b.c >= b.o ? RUN.upVol : RUN.downVol, x, volW, top, volBotD);
  }
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  runFill(ctx, RUN.upVol, theme.upVol);
  runFill(ctx, RUN.downVol, theme.downVol);
  ctx.setTransform(r, 0, 0, r, 0, 0);
  drawRule(ctx, g, px, g.volBot, theme);
}

// Wicks, then bodies; a rising body is filled and outlined, a falling one only filled.
// Everything lies on whole device pixels, so wicks and outlines are filled rectangles.
function drawCandles(ctx, g, px, bars, theme) {
  const { r, lw } = px;
  const grain = barGrain(g, px);
  const { start, end, slot, priceBot, lo, ky } = g;
  const maxBody = Math.round(11 * r);
  let bodyW = Math.round(Math.min(11, Math.max(1, g.slot * 0.66)) * r);
  if ((bodyW - lw) & 1) bodyW = bodyW + 1 <= maxBody ? bodyW + 1 : bodyW - 1;
  if (bodyW < lw) bodyW = lw;
  const half = (bodyW - lw) / 2;
  runReset(RUN.upWick);
  runReset(RUN.downWick);
  runReset(RUN.upBody);
  runReset(RUN.upLine);
  runReset(RUN.downBody);
  for (let i = start; i < end; i++) {
    const b = bars[i];
    const rising = b.c >= b.o;
    const wx = Math.round(((PAD_L + (i - start) * slot + slot / 2) * r - lw / 2) / grain) * grain;
    const wt = Math.round((priceBot - (b.h - lo) * ky) * r);
    const wb = Math.round((priceBot - (b.l - lo) * ky) * r);
    if (wb > wt) runAdd(rising ? RUN.upWick : RUN.downWick, wx, lw, wt, wb);
    const top = Math.round((priceBot - ((rising ? b.c : b.o) - lo) * ky) * r);
    let bot = Math.round((priceBot - ((rising ? b.o : b.c) - lo) * ky) * r);
    if (bot - top < lw) bot = top + lw;
    const left = wx - half;
    if (!rising) {
      runAdd(RUN.downBody, left, bodyW, top, bot);
      continue;
    }
    const line = RUN.upLine;
    // A body no wider or taller than its two outlines is covered by them (the outline colour is
    // opaque), so only the outline is filled.
    if (bodyW <= 2 * lw || bot - top <= 2 * lw) {
      runAdd(line, left, bodyW, top, bot);
      continue;
    }
    runAdd(RUN.upBody, left, bodyW, top, bot);
    runAdd(line, left, bodyW, top, top + lw);
    runAdd(line, left, lw, top + lw, bot - lw);
    runAdd(line, left + bodyW - lw, lw, top + lw, bot - lw);
    runAdd(line, left, bodyW, bot - lw, bot);
  }
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  runFill(ctx, RUN.upWick, theme.up);
  runFill(ctx, RUN.downWick, theme.down);
  runFill(ctx, RUN.upBody, theme.upBody);
  runFill(ctx, RUN.upLine, theme.up);
  runFill(ctx, RUN.downBody, theme.downBody);
  ctx.setTransform(r, 0, 0, r, 0, 0);
}
