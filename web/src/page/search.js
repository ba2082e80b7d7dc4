// The search: the settings of the panel, the run, and what changes them.

// The thresholds as the engine takes them, from the values shown.
function engineLevel(key) {
  return state.adv[key] / ADV_UNIT[key];
}

function searchParams() {
  const params = {};
  for (const key of Object.keys(ADV_UNIT)) if (key in ENGINE.DEFAULTS) params[key] = engineLevel(key);
  return params;
}

// Entry and cost as the engine and the statistics take them.
function tradeOptions() {
  return { entry: state.trade.entry, cost: state.trade.costPct / 100 };
}

function runSearch() {
  const bars = state.bars;
  if (!bars || !bars.length) return;
  const { fromTs, toTs } = state.range;
  if (Number.isFinite(fromTs) && Number.isFinite(toTs) && fromTs > toTs) {
    toast('开始日期晚于结束日期');
    return;
  }
  state.results = ENGINE.detect(bars, Object.assign({ cats: state.cats, n: state.N, fromTs, toTs, params: searchParams() }, tradeOptions()));
  state.selected = null;
  state.exGaps = ENGINE.exRightsGaps(bars, engineLevel('exGapWarn'));

  renderNotice();
  renderResults();
  renderStats();
  chart.setData(bars, state.results);

  const none = state.results.length === 0;
  $('#btnCsv').disabled = none;
  $('#btnPng').disabled = none;
  const counts = {};
  for (const r of state.results) counts[r.cat] = (counts[r.cat] || 0) + 1;
  for (const el of $$('#checks [data-cnt]')) setText(el, counts[el.dataset.cnt] ? String(counts[el.dataset.cnt]) : '');
  setText($('#resultCount'), state.results.length + ' 条');
  setText($('#resultRange'), bars[0].d + ' — ' + bars[bars.length - 1].d + ' · N=' + state.N);
}

// Threshold input committed: a number is held to the input's own limits, anything else falls
// back to the default; the value shown is the value used.
function commitThreshold(input) {
  const key = input.dataset.key;
  const raw = input.value.trim();
  let v = raw === '' ? NaN : Number(raw);
  if (Number.isFinite(v)) {
    const lo = Number(input.min);
    const hi = Number(input.max);
    if (v < lo) v = lo;
    if (v > hi) v = hi;
  } else {
    v = ADV_DEFAULT[key];
  }
  state.adv[key] = v;
  input.value = String(v);
  runSearch();
}

function showThresholds() {
  for (const input of $$('#advGrid input[data-key]')) input.value = String(state.adv[input.dataset.key]);
}

function resetThresholds() {
  state.adv = Object.assign({}, ADV_DEFAULT);
  showThresholds();
  runSearch();
}

function dateChanged(input, bound) {
  const d = ENGINE.normalizeDate(input.value);
  if (d) state.range[bound] = d.ts;
  runSearch();
}

// Entry and cost committed: a cost is held to the input's limits, anything else is 0.
function commitTrade() {
  state.trade.entry = $('#entryMode').value === 'open' ? 'open' : 'close';
  const input = $('#costPct');
  let v = input.value.trim() === '' ? NaN : Number(input.value);
  v = Number.isFinite(v) ? Math.min(Number(input.max), Math.max(Number(input.min), v)) : 0;
  state.trade.costPct = v;
  input.value = String(v);
  runSearch();
}

function presetCost() {
  $('#costPct').value = String(Number(A_SHARE_COST_PCT.toFixed(3)));
  commitTrade();
}
