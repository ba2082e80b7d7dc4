// Drawing a chart (the record createChart keeps): the scene (everything up to the markers), kept as
// a bitmap while a wide window is drawn over and over unchanged, and the overlay on top of it.

// What a scene depends on: series, window, hits, selection, size and the indicators on show. The
// pointer changes only the crosshair on top of it.
function sceneKey() {
  return { bars: null, results: null, start: -1, count: -1, selected: null, w: 0, h: 0, ratio: 0, pane: '', boll: false };
}
function sameScene(k, s) {
  return k.bars === s.bars && k.results === s.results && k.start === s.view.start && k.count === s.view.count &&
    k.selected === s.selected && k.w === s.box.w && k.h === s.box.h && k.ratio === s.box.ratio &&
    k.pane === s.show.pane && k.boll === s.show.boll;
}
function noteScene(k, s) {
  k.bars = s.bars;
  k.results = s.results;
  k.start = s.view.start;
  k.count = s.view.count;
  k.selected = s.selected;
  k.w = s.box.w;
  k.h = s.box.h;
  k.ratio = s.box.ratio;
  k.pane = s.show.pane;
  k.boll = s.show.boll;
}

// Moving averages of the current series, recomputed when the series changes.
function movingAverages(s) {
  const averages = s.averages;
  if (averages.bars !== s.bars) {
    averages.bars = s.bars;
    averages.ma5 = ENGINE.ma(s.bars, 5);
    averages.ma20 = ENGINE.ma(s.bars, 20);
  }
  return averages;
}

// Grid, scales, volume, candles, moving averages, BOLL, the indicator pane and hit markers on
// context c; gives the geometry (with the pane's kind and scale, for its texts).
function drawScene(s, c, start, end, withText) {
  const { bars, theme, box, show } = s;
  const pane = PANES[show.pane] ? show.pane : '';
  const g = frameOf(bars, start, end, s.view.count, box.w, box.h, !!pane, show.boll ? indicatorSeries(s, 'boll') : null);
  [g.dateFrom, g.dateTo] = DATE_CUT[s.dateForm] || DATE_CUT.day;
  const px = pixels(box.ratio);
  drawGrid(c, g, px, theme);
  if (withText) drawScaleText(c, g, bars, theme);
  drawVolume(c, g, px, bars, theme);
  g.pane = pane;
  g.paneScale = pane ? drawPane(c, g, px, s, pane, theme) : null;
  if (withText && pane) drawPaneText(c, g, pane, g.paneScale, theme);
  drawCandles(c, g, px, bars, theme);
  const mas = movingAverages(s);
  drawAverage(c, g, mas.ma5, theme.ma5);
  drawAverage(c, g, mas.ma20, theme.ma20);
  if (show.boll) drawBoll(c, g, px, s, theme);
  drawMarkers(c, g, bars, s.results, s.selected, theme, s.codeWidth);
  return g;
}

// The texts of the margins and captions (see drawScaleText).
function drawTexts(c, g, bars, theme) {
  drawScaleText(c, g, bars, theme);
  if (g.pane) drawPaneText(c, g, g.pane, g.paneScale, theme);
}

function drawChart(s) {
  const { ctx, canvas, box, bars, results, layer, theme } = s;
  const W = box.w, H = box.h;
  if (!W || !H) return;
  ctx.clearRect(0, 0, W, H);
  const len = bars.length;
  if (!len) return;
  const start = s.view.start;
  const end = Math.min(len, start + s.view.count);
  if (!(start >= 0 && start < end)) return;

  let g;
  const wide = end - start >= LAYER_MIN_BARS;
  if (wide && (sameScene(layer.key, s) || sameScene(s.lastScene, s))) {
    const c = layer.canvas || (layer.canvas = document.createElement('canvas'));
    if (!sameScene(layer.key, s) || c.width !== canvas.width || c.height !== canvas.height) {
      c.width = canvas.width;
      c.height = canvas.height;
      const lc = c.getContext('2d');
      lc.setTransform(box.ratio, 0, 0, box.ratio, 0, 0);
      layer.geom = drawScene(s, lc, start, end, false);
      noteScene(layer.key, s);
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(c, 0, 0);
    ctx.setTransform(box.ratio, 0, 0, box.ratio, 0, 0);
    g = layer.geom;
    drawTexts(ctx, g, bars, theme);
  } else {
    g = drawScene(s, ctx, start, end, true);
  }
  noteScene(s.lastScene, s);
  const sel = s.selected !== null && s.selected !== undefined ? results[s.selected] : null;
  drawOverlay(ctx, g, pixels(box.ratio), s.hover, sel, !results.length, theme);
  s.geom = g;
}
