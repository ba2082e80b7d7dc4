// A component over one canvas, made by createChart(canvas, theme, hooks) and fed through its
// calls: setData (the series and its hits), setView (the window on the series), setSelection,
// setHover and setIndicators (BOLL, and a MACD, KDJ or RSI pane); resize when its box changes;
// picture for an export; layout, the rectangles it drew in. It draws a price pane (grid, scale,
// candles, MA5/MA20, BOLL, hit markers) over a volume pane and an indicator pane, one small
// function per layer, and
// answers the pointer itself (hover and tooltip, drag, wheel, double click, click on a hit).
// Drawing happens in CSS pixels under a scale transform of the device pixel ratio; hairlines and
// rectangle edges are snapped to whole device pixels so the chart stays sharp at any ratio.

// The window a series opens on (its latest bars), and the narrowest zoom.
const VIEW_DEFAULT = 160, VIEW_MIN = 30;
// Where a hit revealed by a selection stands across the window.
const REVEAL_AT = 0.55;
// A wide window drawn twice over in a row (the pointer moving across it) keeps its scene as a
// bitmap, so each further move costs one copy instead of thousands of bars.
const LAYER_MIN_BARS = 400;

// The chart itself. Optional hooks: tip, the tooltip element (inside the canvas's parent);
// onPick(k), called with the first hit of a clicked bar. What it draws from and the pointer's
// state are one record, which the drawing (drawChart) and the pointer (bindPointer) read.
function createChart(canvas, theme, hooks) {
  hooks = hooks || {};
  const s = {
    canvas,
    ctx: canvas.getContext('2d'),
    wrap: canvas.parentElement,
    theme,
    // CSS size and ratio the backing store was last sized for (see resize).
    box: { w: 0, h: 0, ratio: 1, winW: 0, winH: 0 },
    bars: [],
    results: [],
    view: { start: 0, count: VIEW_DEFAULT },
    selected: null,
    hover: null,
    drag: false,
    geom: null,
    averages: { bars: null, ma5: null, ma20: null },
    // The indicators on show (pane: 'macd', 'kdj', 'rsi' or 'none'; boll on the price pane) and
    // their series, computed for the series they were made from (see indicatorSeries).
    show: { pane: 'none', boll: false },
    dateForm: 'day', // what the axis shows of a date (see DATE_CUT)
    indicators: { bars: null, made: {} },
    codeWidth: new Map(),
    lastScene: sceneKey(),
    layer: { canvas: null, key: sceneKey(), geom: null },
  };
  const { box, view } = s;

  function draw() {
    drawChart(s);
  }

  function resize() {
    const ratio = window.devicePixelRatio || 1;
    const wrap = s.wrap;
    let w = canvas.clientWidth;
    if (!w && wrap) {
      const cs = getComputedStyle(wrap);
      w = Math.max(0, wrap.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight));
    }
    const h = canvas.clientHeight || 440;
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
    box.w = w;
    box.h = h;
    box.ratio = ratio;
    box.winW = window.innerWidth;
    box.winH = window.innerHeight;
    s.ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    draw();
  }

  // A new series opens on its latest bars; new hits clear the selection (it indexed the old).
  function setData(newBars, newResults) {
    const fresh = newBars !== s.bars;
    s.bars = newBars || [];
    s.results = newResults || [];
    s.selected = null;
    if (fresh) viewLatest(s);
    draw();
  }

  function setView(start, count) {
    view.count = count;
    view.start = clampStart(s, start, count);
    draw();
  }

  function resetView() {
    viewLatest(s);
    draw();
  }

  // Selects hit k (null for none); with reveal, moves the window to show it.
  function setSelection(k, reveal) {
    s.selected = k;
    const r = Number.isInteger(k) ? s.results[k] : undefined;
    if (reveal && r) viewReveal(s, r);
    draw();
  }

  // The indicators on show: { pane, boll }, either left out unchanged.
  function setIndicators(opts) {
    const show = s.show;
    if (opts && opts.pane !== undefined) show.pane = PANES[opts.pane] ? opts.pane : 'none';
    if (opts && opts.boll !== undefined) show.boll = !!opts.boll;
    draw();
  }

  // The axis dates for bars of a day, a week or a month ('day', 'week', 'month'); drawn with the
  // next series.
  function setDateForm(form) {
    s.dateForm = DATE_CUT[form] ? form : 'day';
  }

  function setHover(i) {
    if (i === s.hover) return;
    s.hover = i;
    draw();
  }

  // Zooms by factor around the bar under clientX (the plot's centre when omitted).
  function zoom(factor, clientX) {
    if (viewZoom(s, factor, clientX)) draw();
  }

  bindPointer(s, { draw, setHover, zoom, resetView }, chartTooltip(hooks.tip, s.wrap, s), hooks);
  // Window resizes are coalesced by the page; a change of the canvas's own size with the window
  // unchanged (a page scroll bar appearing, say) would otherwise leave a stretched, blurred
  // bitmap until the next window resize, so it is redrawn at once.
  if (typeof ResizeObserver === 'function') {
    new ResizeObserver(() => {
      if (window.innerWidth !== box.winW || window.innerHeight !== box.winH) return;
      if (canvas.clientWidth !== box.w || canvas.clientHeight !== box.h) resize();
    }).observe(canvas);
  }

  return Object.freeze({
    setData,
    setView,
    resetView,
    setSelection,
    setHover,
    setIndicators,
    setDateForm,
    indicators: () => ({ pane: s.show.pane, boll: s.show.boll }),
    layout: () => chartLayout(s),
    zoom,
    resize,
    draw,
    view: () => ({ start: view.start, count: view.count }),
    hover: () => s.hover,
    // A copy: the drag under way is the chart's own.
    dragging: () => (s.drag ? { x: s.drag.x, start: s.drag.start } : false),
    geometry: () => s.geom,
    // The picture as last drawn: the canvas (device pixels) and its size in CSS pixels.
    picture: () => ({ canvas, width: box.w, height: box.h }),
  });
}
