// One moving-average line through the bars of the window; a value that is not a number ends
// the current stretch. Where several bars share one pixel column, the column contributes its
// lowest and highest point, in the order they come: narrower than the line itself, such a
// column looks the same, and a window of thousands of bars stays cheap to stroke. A column that
// only climbs or only falls (its extremes are its first and last bar) contributes the middle of
// its span instead: the line through it crosses about the same span within the column, without a
// vertical step and a sharp turn at every pixel (joins are what a dense line costs to stroke).
function drawAverage(ctx, g, values, color) {
  const ky = (g.priceBot - g.priceTop) / (g.hi - g.lo);
  const dense = g.slot < 1;
  const col = maColumn;
  col.on = false;
  ctx.beginPath();
  let open = false;
  for (let i = g.start; i < g.end; i++) {
    const v = values[i];
    if (!(v === v)) {
      if (col.on) maFlush(ctx, col, open);
      open = false;
      continue;
    }
    const x = g.padL + (i - g.start) * g.slot + g.slot / 2;
    const y = g.priceBot - (v - g.lo) * ky;
    if (!dense) {
      if (open) ctx.lineTo(x, y);
      else ctx.moveTo(x, y);
      open = true;
      continue;
    }
    const c = Math.round(x);
    if (col.on && c === col.c) {
      if (y < col.top) {
        col.top = y;
        col.topAt = i;
      }
      if (y > col.bot) {
        col.bot = y;
        col.botAt = i;
      }
      col.lastAt = i;
      continue;
    }
    if (col.on) open = maFlush(ctx, col, open);
    col.on = true;
    col.c = c;
    col.top = col.bot = y;
    col.topAt = col.botAt = col.firstAt = col.lastAt = i;
  }
  if (col.on) maFlush(ctx, col, open);
  ctx.lineWidth = 1.4;
  ctx.lineJoin = 'round';
  ctx.strokeStyle = color;
  ctx.stroke();
  ctx.lineJoin = 'miter';
}

const maColumn = { on: false, c: 0, top: 0, bot: 0, topAt: 0, botAt: 0, firstAt: 0, lastAt: 0 };

// Emits one pixel column of a dense moving-average line; returns that the stretch is open.
function maFlush(ctx, col, open) {
  const lo = Math.min(col.topAt, col.botAt), hi = Math.max(col.topAt, col.botAt);
  if (lo === col.firstAt && hi === col.lastAt && hi > lo) {
    const m = (col.top + col.bot) / 2;
    if (open) ctx.lineTo(col.c, m);
    else ctx.moveTo(col.c, m);
    col.on = false;
    return true;
  }
  const a = col.topAt <= col.botAt ? col.top : col.bot;
  const b = col.topAt <= col.botAt ? col.bot : col.top;
  if (open) ctx.lineTo(col.c, a);
  else ctx.moveTo(col.c, a);
  if (b !== a) ctx.lineTo(col.c, b);
  col.on = false;
  return true;
}
