// The tooltip of the bar under the pointer: date, prices, volume and the hits of that bar.

function tipRow(name, value) {
  return '<div class="tip-row"><span>' + name + '</span><b>' + value + '</b></div>';
}

// The tooltip element `tip` (none: nothing is shown) inside the canvas's parent `wrap`, for the
// chart record s (its indicators on show). Gives show(e, i, bars, results): bar i's tooltip near
// pointer event e, or none for no bar. What it shows is kept, so pointer moves over the same bar
// only move it.
function chartTooltip(tip, wrap, s) {
  const shown = { idx: null, bars: null, results: null, pane: '', boll: false, w: 0, h: 0 };
  return function show(e, i, bars, results) {
    if (!tip) return;
    if (i === null || i === undefined || !bars[i]) {
      tip.classList.remove('on');
      shown.idx = null;
      return;
    }
    if (shown.idx !== i || shown.bars !== bars || shown.results !== results || shown.pane !== s.show.pane || shown.boll !== s.show.boll) {
      const b = bars[i];
      let html = '<div class="tip-date">' + esc(b.d) + '</div>' +
        tipRow('开 / 收', fmtPrice(b.o) + ' / ' + fmtPrice(b.c)) +
        tipRow('高 / 低', fmtPrice(b.h) + ' / ' + fmtPrice(b.l)) +
        tipRow('成交量', fmtVol(b.v)) + indicatorRows(s, i);
      const labels = [];
      for (let k = firstResultFrom(results, i); k < results.length && results[k].idx === i; k++) labels.push(esc(results[k].label));
      if (labels.length) html += '<div class="tip-hits">匹配：' + labels.join('、') + '</div>';
      tip.innerHTML = html;
      tip.classList.add('on');
      shown.idx = i;
      shown.bars = bars;
      shown.results = results;
      shown.pane = s.show.pane;
      shown.boll = s.show.boll;
      shown.w = tip.offsetWidth;
      shown.h = tip.offsetHeight;
    }
    const wr = wrap.getBoundingClientRect();
    const px = e.clientX - wr.left - wrap.clientLeft;
    const py = e.clientY - wr.top - wrap.clientTop;
    tip.style.left = Math.min(wrap.clientWidth - shown.w - 8, Math.max(8, px + 16)) + 'px';
    tip.style.top = Math.max(8, Math.min(wrap.clientHeight - shown.h - 8, py - shown.h - 12)) + 'px';
  };
}
