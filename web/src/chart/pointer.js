// The pointer on a chart (the record createChart keeps): hover with the tooltip, drag, wheel zoom,
// double click back to the latest bars, and a click on a bar with a hit, told to hooks.onPick.

// The bar under clientX, or null off the plot.
function indexAt(s, clientX) {
  const g = s.geom;
  if (!g) return null;
  const x = clientX - s.canvas.getBoundingClientRect().left;
  if (x < g.padL || x >= g.padL + g.plotW) return null;
  const i = g.start + Math.floor((x - g.padL) / g.slot);
  return i >= 0 && i < s.bars.length ? i : null;
}

// calls: the chart's own draw, setHover, zoom and resetView; showTip as chartTooltip gives it.
function bindPointer(s, calls, showTip, hooks) {
  const { canvas } = s;
  const { draw, setHover, zoom, resetView } = calls;
  canvas.addEventListener('pointermove', (e) => {
    const drag = s.drag;
    if (drag) {
      const dx = e.clientX - drag.x;
      if (Math.abs(dx) < 1) return;
      const slot = (s.geom && s.geom.slot) || 1;
      const start = clampStart(s, drag.start + Math.round(-dx / slot), s.view.count);
      if (start !== s.view.start) {
        s.view.start = start;
        draw();
      }
      return;
    }
    const i = indexAt(s, e.clientX);
    setHover(i);
    showTip(e, i, s.bars, s.results);
  });
  canvas.addEventListener('pointerleave', () => {
    s.hover = null;
    showTip(null, null, s.bars, s.results);
    draw();
  });
  canvas.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    s.drag = { x: e.clientX, start: s.view.start };
    canvas.style.cursor = 'grabbing';
  });
  window.addEventListener('pointerup', () => {
    s.drag = false;
    canvas.style.cursor = 'crosshair';
  });
  canvas.addEventListener('wheel', (e) => {
    e.preventDefault();
    zoom(e.deltaY > 0 ? 1.15 : 0.87, e.clientX);
  }, { passive: false });
  canvas.addEventListener('dblclick', () => resetView());
  canvas.addEventListener('click', (e) => {
    const i = indexAt(s, e.clientX);
    if (i === null) return;
    const results = s.results;
    const k = firstResultFrom(results, i);
    if (k < results.length && results[k].idx === i && hooks.onPick) hooks.onPick(k);
  });
}
