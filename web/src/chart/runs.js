// Rectangles of one colour in whole device pixels, collected per colour and filled one by one
// (whole-pixel rectangles take the canvas's fast path). A rectangle that continues the previous
// one in the same pixel column (same left edge and width, touching or overlapping rows) is
// merged into it, so with many bars to a column the work stays proportional to the width.
// Scratch buffers, filled and emptied within one layer.
function makeRun() {
  return { buf: new Float64Array(1024), n: 0, open: false, x: 0, w: 0, y0: 0, y1: 0 };
}
const RUN = {
  upVol: makeRun(), downVol: makeRun(), upWick: makeRun(), downWick: makeRun(),
  upBody: makeRun(), upLine: makeRun(), downBody: makeRun(),
};

function runReset(run) {
  run.n = 0;
  run.open = false;
}

function runClose(run) {
  if (!run.open) return;
  if (run.n + 4 > run.buf.length) {
    const grown = new Float64Array(run.buf.length * 2);
    grown.set(run.buf);
    run.buf = grown;
  }
  const a = run.buf;
  a[run.n] = run.x;
  a[run.n + 1] = run.y0;
  a[run.n + 2] = run.w;
  a[run.n + 3] = run.y1 - run.y0;
  run.n += 4;
  run.open = false;
}

function runAdd(run, x, w, y0, y1) {
  if (run.open && x === run.x && w === run.w && y0 <= run.y1 && y1 >= run.y0) {
    if (y0 < run.y0) run.y0 = y0;
    if (y1 > run.y1) run.y1 = y1;
    return;
  }
  runClose(run);
  run.x = x;
  run.w = w;
  run.y0 = y0;
  run.y1 = y1;
  run.open = true;
}

// Called with the identity transform: the rectangles are in device pixels.
function runFill(ctx, run, style) {
  runClose(run);
  if (!run.n) return;
  const a = run.buf;
  ctx.fillStyle = style;
  for (let i = 0; i < run.n; i += 4) ctx.fillRect(a[i], a[i + 1], a[i + 2], a[i + 3]);
}
