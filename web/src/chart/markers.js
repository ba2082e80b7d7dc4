// The layers over the candles: hit markers, and the crosshair, selection band and no-hit message.

const CODE = Object.freeze({
  '锤子线': 'H', '上吊线': 'HM', '锤子线（趋势中性）': 'H', '看涨吞没': 'BE', '看跌吞没': 'SE',
  '启明星': 'MS', '黄昏星': 'ES', '双底': 'W', '双顶': 'M', '十字星': 'D',
  '向上跳空': 'G↑', '向下跳空': 'G↓',
});

const CROSS_DASH = [3, 3], NO_DASH = [];
const EMPTY_TEXT = '当前区间无命中形态，可调整检索条件';

// Hit markers in result order: a code in a rounded box above a bearish hit's high or below
// another's low when slots are 9 px or wider, else a dot (each filled on its own, so several on
// one bar deepen the tint).
function drawMarkers(ctx, g, bars, results, selected, theme, codeWidth) {
  const { priceBot, lo, ky, start, end } = g;
  const first = firstResultFrom(results, start);
  if (g.slot >= 9) {
    ctx.font = '10px ' + theme.family;
    ctx.textAlign = 'center';
    ctx.lineWidth = 1.2;
    for (let k = first; k < results.length && results[k].idx < end; k++) {
      const res = results[k];
      const b = bars[res.idx];
      const code = CODE[res.label] || '•';
      let tw = codeWidth.get(code);
      if (tw === undefined) {
        tw = ctx.measureText(code).width;
        codeWidth.set(code, tw);
      }
      const x = slotCentre(g, res.idx);
      const bw = tw + 8;
      const top = res.dir < 0 ? priceBot - (b.h - lo) * ky - 9 - 13 : priceBot - (b.l - lo) * ky + 9;
      ctx.beginPath();
      roundedRect(ctx, x - bw / 2, top, bw, 13, 3);
      ctx.fillStyle = theme.mark;
      ctx.fill();
      ctx.strokeStyle = k === selected ? theme.markLineSel : theme.markLine;
      ctx.stroke();
      ctx.fillStyle = theme.accent;
      ctx.fillText(code, x, top + 10);
    }
  } else {
    ctx.fillStyle = theme.mark;
    for (let k = first; k < results.length && results[k].idx < end; k++) {
      const res = results[k];
      const b = bars[res.idx];
      const x = slotCentre(g, res.idx);
      const y = res.dir < 0 ? priceBot - (b.h - lo) * ky - 9 : priceBot - (b.l - lo) * ky + 9;
      ctx.beginPath();
      ctx.arc(x, y, 2.6, 0, Math.PI * 2);
      ctx.fill();
    }
  }
}

// Crosshair on the hovered bar, band over the selected hit's bar, and the no-hit message.
function drawOverlay(ctx, g, px, hover, sel, empty, theme) {
  const { r, edge } = px;
  const { start, end, slot, priceTop, priceBot } = g;
  if (hover !== null && hover !== undefined && hover >= start && hover < end) {
    const x = (Math.round(slotCentre(g, hover) * r - 0.5) + 0.5) / r;
    ctx.beginPath();
    ctx.moveTo(x, priceTop);
    ctx.lineTo(x, g.paneBot);
    ctx.setLineDash(CROSS_DASH);
    ctx.lineWidth = 1.4;
    ctx.strokeStyle = theme.cross;
    ctx.stroke();
    ctx.setLineDash(NO_DASH);
  }
  if (sel && sel.idx >= start && sel.idx < end) {
    const x = PAD_L + (sel.idx - start) * slot;
    const l = edge(x), rgt = edge(x + slot);
    ctx.fillStyle = theme.mark;
    ctx.fillRect(l, edge(priceTop), Math.max(1 / r, rgt - l), edge(priceBot) - edge(priceTop));
  }
  if (empty) {
    ctx.font = '12.5px ' + theme.family;
    ctx.textAlign = 'left';
    ctx.fillStyle = theme.emptyText;
    ctx.fillText(EMPTY_TEXT, 22, priceTop + 24);
  }
}

function roundedRect(ctx, x, y, w, h, rad) {
  ctx.moveTo(x + rad, y);
  ctx.arcTo(x + w, y, x + w, y + h, rad);
  ctx.arcTo(x + w, y + h, x, y + h, rad);
  ctx.arcTo(x, y + h, x, y, rad);
  ctx.arcTo(x, y, x + w, y, rad);
  ctx.closePath();
}
