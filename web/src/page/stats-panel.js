// The statistics panel: the tiles of the symbol on show or of every loaded symbol, each beside the
// baseline of every day, and how far chance could explain a difference.

// The chosen range, unbounded for every other symbol while it is the current series' whole span.
function marketRange() {
  const bars = state.bars;
  const { fromTs, toTs } = state.range;
  const whole = bars.length && fromTs <= bars[0].t && toTs >= bars[bars.length - 1].t;
  return whole ? { fromTs: -Infinity, toTs: Infinity, whole } : { fromTs, toTs, whole };
}

function pValue(p) {
  if (p < 0.001) return 'p<0.001';
  return 'p=' + (p < 0.01 ? p.toFixed(3) : p.toFixed(2));
}

const CMP_TIP = 'p：Mann–Whitney 秩和检验（正态近似，含同值校正）的双侧概率，即形态日与任意日的终值分布若无差别，' +
  '出现至少这样大差异的概率。相邻交易日的观察窗口相互重叠，偶然造成的差异实际会更大一些。';

// The muted line under a tile: the differences from the baseline and the chance measure.
function compareLine(g, base) {
  if (g.count < TASKS.MW_MIN) return '<div class="tile-cmp">较任意日：样本过少（不足 ' + TASKS.MW_MIN + ' 个）</div>';
  const dMed = g.medianFinal - base.medianFinal;
  const dUp = (g.upRatio - base.upRatio) * 100;
  const up = Number.isFinite(dUp) ? (dUp > 0 ? '+' : '') + dUp.toFixed(1) + ' 个百分点' : '—';
  return '<div class="tile-cmp" title="' + esc(CMP_TIP) + '">较任意日：中位 ' + ENGINE.pct(dMed, 2) + ' · 收涨占比 ' + up +
    ' · ' + (g.test ? pValue(g.test.p) : '—') + '</div>';
}

function tileHtml(cls, name, g, N) {
  const pct = ENGINE.pct;
  const ratio = Number.isFinite(g.upRatio) ? (g.upRatio * 100).toFixed(1) + '%' : '—';
  return '<div class="' + cls + '"><div class="tile-head"><b>' + esc(name) + '</b><span>' + g.count + ' 个样本</span></div>' +
    '<div class="tile-row">其后 ' + N + ' 根终值中位<b>' + signed(g.medianFinal, pct(g.medianFinal, 2)) + '</b></div>' +
    '<div class="tile-row">收涨根数占比<b>' + ratio + '</b></div>' +
    '<div class="tile-row">最大上探中位<b class="up">' + pct(g.medianUp, 2) + '</b></div>' +
    '<div class="tile-row">最大回撤中位<b class="down">' + pct(g.medianDown, 2) + '</b></div></div>';
}

// The tiles of the pattern groups (most samples first), each with its comparison line, then
// the baseline's own tile.
function tilesHtml(groups, base, N) {
  let html = '';
  for (const g of groups) html += '<div class="stat-cell">' + tileHtml('tile', g.name, g, N) + compareLine(g, base) + '</div>';
  if (base.count > 0) {
    html += '<div class="stat-cell">' + tileHtml('base-tile', '任意日基准', base, N) +
      '<div class="tile-cmp">区间内每个其后有完整 ' + N + ' 根的交易日</div></div>';
  }
  return html;
}

function renderStats() {
  const N = state.N;
  const card = $('#statsCard');
  const many = state.sets.length > 1;
  $('#statsScope').hidden = !many;
  if (many && state.scope === 'market') {
    card.hidden = false;
    startMarket();
    return;
  }
  cancelMarket();
  const agg = ENGINE.aggregate(state.results, N);
  if (!agg.length) {
    card.hidden = true;
    return;
  }
  card.hidden = false;
  setText($('#statsSub'), '按形态聚合当前检索结果（仅统计其后完整 ' + N + ' 根的样本）');
  const { fromTs, toTs } = state.range;
  const { groups, base } = TASKS.symbolStats(state.bars, state.results, agg, N, fromTs, toTs);
  setHtml($('#statsWrap'), tilesHtml(groups, base, N));
}

// The run goes to the task client, which has it done off the page's thread where it can. A newer
// request replaces the one running, which is cancelled.
let marketTask = null; // the job of the run

// The search settings of a market-wide run: the page's own, over the chosen range.
function marketOptions() {
  const { fromTs, toTs, whole } = marketRange();
  return { opts: { cats: state.cats, n: state.N, fromTs, toTs, params: searchParams() }, whole };
}

function startMarket() {
  cancelMarket();
  const N = state.N;
  const { opts, whole } = marketOptions();
  const total = state.sets.length;
  const started = performance.now();
  state.market = null;
  const progress = (done) => setText($('#statsSub'), '正在统计全部标的… ' + done + ' / ' + total + ' 个标的');
  progress(0);
  const job = tasks.market({ sets: state.sets, opts, N }, progress);
  marketTask = job;
  job.then((m) => {
    if (marketTask !== job) return;
    marketTask = null;
    state.market = Object.assign(m, { ms: performance.now() - started, whole });
    showMarket(state.market);
  }, (e) => {
    if (marketTask !== job) return;
    marketTask = null;
    setText($('#statsSub'), '全部标的统计失败：' + TASKS.errorOf(e));
  });
}

function cancelMarket() {
  if (marketTask) marketTask.cancel();
  marketTask = null;
}

function showMarket(m) {
  const N = m.N;
  const span = m.whole ? '全部日期' : '所选区间';
  setText($('#statsSub'), '全部标的：' + m.symbols + ' 个标的（' + m.hitSymbols + ' 个有命中）· 共 ' + m.hits + ' 次命中 · ' + span +
    '（仅统计其后完整 ' + N + ' 根的样本）');
  setHtml($('#statsWrap'), m.groups.length || m.base.count ? tilesHtml(m.groups, m.base, N) : '');
}

function setScope(scope) {
  state.scope = scope === 'market' ? 'market' : 'symbol';
  for (const b of $$('#statsScope [data-scope]')) {
    const on = b.dataset.scope === state.scope;
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
  }
  renderStats();
}
