// The window on the series of a chart (the record createChart keeps): its latest bars, a hit
// revealed, a zoom around a bar, and a first bar held inside the series.

// A window's first bar held inside the series.
function clampStart(s, start, count) {
  return Math.max(0, Math.min(s.bars.length - count, start));
}

// The latest bars, as a series opens on.
function viewLatest(s) {
  const count = Math.min(VIEW_DEFAULT, s.bars.length);
  s.view.count = count;
  s.view.start = Math.max(0, s.bars.length - count);
}

// The window moved so that result r's bar stands at REVEAL_AT of the width.
function viewReveal(s, r) {
  const view = s.view;
  const count = Math.min(view.count, s.bars.length);
  view.count = count;
  view.start = clampStart(s, r.idx - Math.round(count * REVEAL_AT), count);
}

// Zoomed by factor around the bar under clientX (the plot's centre when omitted); false for a
// chart without bars.
function viewZoom(s, factor, clientX) {
  const view = s.view;
  const len = s.bars.length;
  if (!len) return false;
  const count = Math.max(VIEW_MIN, Math.min(len, Math.round(view.count * factor)));
  const rc = s.canvas.getBoundingClientRect();
  if (clientX === undefined) clientX = rc.left + rc.width / 2;
  let rel = 1;
  const geom = s.geom;
  if (geom) rel = Math.max(0, Math.min(1, (clientX - rc.left - geom.padL) / geom.plotW));
  const anchor = view.start + rel * view.count;
  view.start = clampStart(s, Math.round(anchor - rel * count), count);
  view.count = count;
  return true;
}
