// The period of the series on show (日线, 周线, 月线). Every reader of a symbol's series takes it
// through seriesOf, so the search, its context, the statistics, the ex-rights check and the chart
// all follow the period; the market-wide run is told it in its search settings (opts.period) and
// makes the same bars in the runner (periodPack).

const PERIOD_UNIT = Object.freeze({ day: '根', week: '周', month: '月' });
// A set's bars in each period, made once per set and period.
const periodSeries = new WeakMap();

// Set `set`'s bars in the period on show.
function seriesOf(set) {
  const period = state.period;
  if (period === 'day') return set.bars;
  const daily = set.bars;
  let made = periodSeries.get(daily);
  if (!made) periodSeries.set(daily, (made = {}));
  return made[period] || (made[period] = TASKS.periodBars(daily, period));
}

// '周线' or '月线' beside a name or a title; nothing for the daily series, whose texts and files
// stay as they always were.
function periodMark() {
  return state.period === 'day' ? '' : TASKS.PERIOD_NAME[state.period];
}

// N's label and choices count the period's bars.
function showPeriodN() {
  const unit = PERIOD_UNIT[state.period];
  setText($('#fwdLabel'), '其后观察根数 N' + (state.period === 'day' ? '' : '（' + unit + '）'));
  for (const opt of $$('#fwd option')) setText(opt, opt.value + ' ' + unit);
}

function setPeriod(period) {
  period = TASKS.periodOf(period);
  for (const b of $$('#periodSwitch [data-period]')) {
    const on = b.dataset.period === period;
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
  }
  if (period === state.period) return;
  state.period = period;
  showPeriodN();
  chart.setDateForm(period);
  if (!state.sets.length) return;
  // The symbol shown again: its series, span and search in the new period. A range the user
  // narrowed stays as it was (a period's bar counts in when its last day does).
  const bars = state.bars;
  const { fromTs, toTs } = state.range;
  const narrowed = bars.length > 0 && (fromTs > bars[0].t || toTs < bars[bars.length - 1].t);
  const texts = [$('#startDate').value, $('#endDate').value];
  setSymbol(state.symbol);
  if (!narrowed) return;
  $('#startDate').value = texts[0];
  $('#endDate').value = texts[1];
  state.range = { fromTs, toTs };
  runSearch();
}
