// The chart's indicators as the page offers them: one pane under the volume (无, MACD, KDJ, RSI)
// and BOLL on the price pane. The chart is made taller while a pane is on show, so the price
// pane keeps most of its height.

function setIndicators(pane, boll) {
  const show = state.indicators;
  show.pane = pane === 'macd' || pane === 'kdj' || pane === 'rsi' ? pane : 'none';
  show.boll = !!boll;
  $('#paneKind').value = show.pane;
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

$('#paneKind').addEventListener('change', (e) => setIndicators(e.currentTarget.value, state.indicators.boll));
$('#bollOn').addEventListener('change', (e) => setIndicators(state.indicators.pane, e.currentTarget.checked));
