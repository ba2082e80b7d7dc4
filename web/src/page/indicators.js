// The chart's indicators as the page offers them under the chart: one pane under the volume
// (无, MACD, KDJ, RSI) and BOLL on the price pane. The chart is made taller while a pane is on
// show, so the price pane keeps most of its height.

function setIndicators(pane, boll) {
  const show = state.indicators;
  show.pane = pane === 'macd' || pane === 'kdj' || pane === 'rsi' ? pane : 'none';
  show.boll = !!boll;
  for (const b of $$('#paneSwitch [data-pane]')) {
    const on = b.dataset.pane === show.pane;
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
  }
  $('#bollOn').checked = show.boll;
  $('#bollLegend').hidden = !show.boll;
  const wrap = $('#chartWrap');
  const taller = show.pane !== 'none';
  chart.setIndicators(show);
  if (wrap.classList.contains('with-pane') !== taller) {
    wrap.classList.toggle('with-pane', taller);
    chart.resize();
  }
}

for (const b of $$('#paneSwitch [data-pane]')) b.addEventListener('click', () => setIndicators(b.dataset.pane, state.indicators.boll));
$('#bollOn').addEventListener('change', (e) => setIndicators(state.indicators.pane, e.currentTarget.checked));
