// Start-up: the chart instance, the controls that belong to no single panel, the first data, and
// the scripting handle KP.

const chart = createChart($('#chart'), THEME, {
  tip: $('#tip'),
  onPick: (k) => selectResult(k, false),
});

// The chart keeps its window, pointer, drag and geometry itself; the state record shows them as
// they stand, so that a script reading KP.state finds every field, and writing the window or the
// hovered bar goes through the chart's own calls.
Object.defineProperties(state, {
  view: {
    enumerable: true,
    get: () => chart.view(),
    set: (v) => chart.setView(Math.round(Number(v.start)) || 0, Math.max(1, Math.round(Number(v.count)) || 1)),
  },
  hover: {
    enumerable: true,
    get: () => chart.hover(),
    set: (i) => chart.setHover(Number.isInteger(i) ? i : null),
  },
  dragging: { enumerable: true, get: () => chart.dragging() },
  chartGeom: { enumerable: true, get: () => chart.geometry() },
});

for (const b of $$('#srcSwitch [data-src]')) b.addEventListener('click', () => setMode(b.dataset.src));
$('#btnCsv').addEventListener('click', () => exportCsv());
$('#btnPng').addEventListener('click', () => exportPng());
$('#zoomIn').addEventListener('click', () => chart.zoom(0.8));
$('#zoomOut').addEventListener('click', () => chart.zoom(1.25));
$('#zoomReset').addEventListener('click', () => chart.resetView());

// Window resizes are coalesced: the chart is resized once they have stopped for 120 ms.
let resizeTimer = null;
window.addEventListener('resize', () => {
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(chart.resize, 120);
});

function boot() {
  // The legend shows the chart's own colours.
  for (const el of $$('.legend i[data-color]')) el.style.background = THEME[el.dataset.color];
  chart.resize();
  $('#fwd').value = String(state.N);
  showThresholds();
  // Default online range: the last three years, as UTC calendar dates.
  const now = Date.now();
  $('#apiEnd').value = new Date(now).toISOString().slice(0, 10);
  $('#apiStart').value = new Date(now - 1095 * 86400000).toISOString().slice(0, 10);
  setMode('csv');
  loadText(SAMPLE, SAMPLE_NAME, 'sample');
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot);
else boot();

window.KP = {
  state,
  engine: ENGINE,
  run: runSearch,
  setMode,
  applyOnline,
  fetchOnline,
  loadText,
  apiGet,
  chart,
  createChart,
  theme: THEME,
};
