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

function qValue(q) {
  if (q < 0.001) return 'q<0.001';
  return 'q=' + (q < 0.01 ? q.toFixed(3) : q.toFixed(2));
}

const CMP_TIP = 'p：平移检验。把该形态在区间内的全部确认日作为一个整体，按固定种子随机循环平移到区间其他位置（保留其扎堆与观察窗口的重叠；当前标的平移 999 次，全部标的 99 次），' +
  '看平移后各确认日终值在任意日中的平均排位偏离偶然预期至少这么多的比例；形态日与其余交易日若无差别，p 小于 0.05 的机会约为 5%。' +
  'q：对面板上同时展示的全部检验做 Benjamini–Hochberg 多重比较校正后的值，q 小于 0.05 表示在全部检验中错误发现的比例预计不超过 5%。' +
  '任意日基准不含该形态自身的确认日。';

// The chance text of one tested sample: p of its shift test and q among the tests on show; the
// rank-sum test (which takes the days as independent) stays in the tip.
function chanceText(x) {
  if (!x.chance) return '—';
  const rank = x.test ? '秩和检验（假定各日独立）' + pValue(x.test.p) : '';
  return '<span class="chance" title="' + esc(rank) + '">' + pValue(x.chance.p) + ' · ' + (x.q === null || x.q === undefined ? '—' : qValue(x.q)) + '</span>';
}

// The q-values of every test on show (each category and each direction), written into them.
function markQ(groups) {
  const all = [];
  for (const g of groups) {
    if (g.count >= TASKS.MW_MIN) all.push(g);
    for (const d of DIR_NAMES[g.cat] && g.dirs ? g.dirs : []) if (d.count >= TASKS.MW_MIN) all.push(d);
  }
  const qs = TASKS.qValues(all.map((x) => (x.chance ? x.chance.p : null)));
  all.forEach((x, k) => {
    x.q = qs[k];
  });
}

// The muted line under a tile: the differences from the baseline and the chance measure.
function compareLine(g, base) {
  if (g.count < TASKS.MW_MIN) return '<div class="tile-cmp">较任意日：样本过少（不足 ' + TASKS.MW_MIN + ' 个）</div>';
  const dMed = g.medianFinal - base.medianFinal;
  const dUp = (g.upRatio - base.upRatio) * 100;
  const up = Number.isFinite(dUp) ? (dUp > 0 ? '+' : '') + dUp.toFixed(1) + ' 个百分点' : '—';
  return '<div class="tile-cmp" title="' + esc(CMP_TIP) + '">较任意日：中位 ' + ENGINE.pct(dMed, 2) + ' · 收涨占比 ' + up +
    ' · ' + chanceText(g) + '</div>';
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

// The two directions of a category, by the names of their patterns.
const DIR_NAMES = {
  hammer: { 1: '锤子线', '-1': '上吊线' },
  engulf: { 1: '看涨吞没', '-1': '看跌吞没' },
  star: { 1: '启明星', '-1': '黄昏星' },
  double: { 1: '双底', '-1': '双顶' },
  gap: { 1: '向上跳空', '-1': '向下跳空' },
};

// Each direction of a category on a line of its own: opposite patterns mixed in one median say
// little about either.
function dirLines(g, base) {
  const names = DIR_NAMES[g.cat];
  if (!names || !g.dirs || !g.dirs.length) return '';
  let html = '<div class="tile-dirs">';
  for (const d of g.dirs) {
    const head = '<b>' + esc(names[d.dir]) + '</b> ' + d.count + ' 个';
    if (d.count < TASKS.MW_MIN) {
      html += '<div class="tile-dir">' + head + ' · 样本过少</div>';
      continue;
    }
    const ratio = Number.isFinite(d.upRatio) ? (d.upRatio * 100).toFixed(1) + '%' : '—';
    html += '<div class="tile-dir" title="' + esc(CMP_TIP) + '">' + head + ' · 终值中位 ' + signed(d.medianFinal, ENGINE.pct(d.medianFinal, 2)) + ' · 收涨 ' + ratio +
      ' · 较任意日 ' + ENGINE.pct(d.medianFinal - base.medianFinal, 2) + ' · ' + chanceText(d) + '</div>';
  }
  return html + '</div>';
}

const MORE_TIP = '95% 区间：终值中位数取两个次序统计量之间（二项分布），收涨占比为 Wilson 区间（按样本数计，同一窗口内各根并不独立）；' +
  '均假定各样本相互独立，形态日扎堆时实际区间更宽。前后半段：确认日落在各标的区间前一半与后一半的样本分别计算，看结果是否稳定。';

function pctRange(ci, asShare) {
  if (!ci) return '—';
  const f = (x) => (asShare ? (x * 100).toFixed(1) + '%' : ENGINE.pct(x, 2));
  return '[' + f(ci[0]) + ', ' + f(ci[1]) + ']';
}

// The intervals of a category's figures and its two halves side by side.
function moreLines(g) {
  if (g.count < TASKS.MW_MIN || !g.halves) return '';
  const half = (h) => (h.count ? signed(h.medianFinal, ENGINE.pct(h.medianFinal, 2)) : '—') + '（' + h.count + ' 个）';
  return '<div class="tile-more" title="' + esc(MORE_TIP) + '"><div>95% 区间：终值中位 ' + pctRange(g.medianCI, false) + ' · 收涨占比 ' + pctRange(g.upCI, true) + '</div>' +
    '<div>前半段 终值中位 ' + half(g.halves[0]) + ' · 后半段 ' + half(g.halves[1]) + '</div></div>';
}

// The tiles of the pattern groups (most samples first), each with its comparison line, its
// directions, its intervals and halves, then the baseline's own tile.
function tilesHtml(groups, base, N) {
  markQ(groups);
  let html = '';
  for (const g of groups) html += '<div class="stat-cell">' + tileHtml('tile', g.name, g, N) + compareLine(g, base) + dirLines(g, base) + moreLines(g) + '</div>';
  if (base.count > 0) {
    html += '<div class="stat-cell">' + tileHtml('base-tile', '任意日基准', base, N) +
      '<div class="tile-cmp">区间内每个其后有完整 ' + N + ' 根的交易日</div></div>';
  }
  return html;
}

// Entry and cost when they differ from the defaults (entry at the signal day's close, no cost).
function tradeNote() {
  const t = state.trade;
  return (t.entry === 'open' ? ' · 次日开盘入场' : '') + (t.costPct > 0 ? ' · 已扣往返成本 ' + t.costPct + '%' : '');
}

function renderStats() {
  const N = state.N;
  const card = $('#statsCard');
  const many = state.sets.length > 1;
  $('#statsScope').hidden = !many;
  $('#scanTools').hidden = !many || state.scope !== 'scan';
  if (many && state.scope !== 'symbol') {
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
  setText($('#statsSub'), '按形态聚合当前检索结果（仅统计其后完整 ' + N + ' 根的样本）' + tradeNote());
  const { fromTs, toTs } = state.range;
  const { groups, base } = TASKS.symbolStats(state.bars, state.results, agg, N, fromTs, toTs, tradeOptions());
  setHtml($('#statsWrap'), tilesHtml(groups, base, N));
}

// The run goes to the task client, which has it done off the page's thread where it can. A newer
// request replaces the one running, which is cancelled.
let marketTask = null; // the job of the run

// The search settings of a market-wide run: the page's own, over the chosen range.
function marketOptions() {
  const { fromTs, toTs, whole } = marketRange();
  return { opts: Object.assign({ cats: state.cats, n: state.N, fromTs, toTs, params: searchParams(), period: state.period }, tradeOptions()), whole };
}

// The one place that says which series a market-wide run searches, and how: the 全部标的 tiles
// and the scan of the latest patterns both take these. `key` tells two runs of the same apart
// (the worker count among them, so that a new count runs again).
const setsSeen = new WeakMap();
let setsSeq = 0;
function marketSettings() {
  const { opts, whole } = marketOptions();
  const sets = state.sets;
  if (!setsSeen.has(sets)) setsSeen.set(sets, ++setsSeq);
  const key = JSON.stringify([setsSeen.get(sets), state.N, Array.from(opts.cats).sort(), String(opts.fromTs), String(opts.toTs), opts.params, opts.entry, opts.cost, opts.period, state.workers]);
  return { sets, opts, N: state.N, whole, key };
}
let marketKey = ''; // the key of the run under way

// A run with the settings of the last one shows that one again (a row of the scan opening its
// symbol searches that symbol anew, and leaves the market as it was).
function startMarket() {
  const settings = marketSettings();
  if (marketTask && marketKey === settings.key) return;
  cancelMarket();
  if (state.market && state.market.key === settings.key) {
    showMarket(state.market);
    return;
  }
  const { sets, opts, N, whole, key } = settings;
  const total = sets.length;
  const started = performance.now();
  state.market = null;
  const progress = (done) => setText($('#statsSub'), (state.scope === 'scan' ? '正在扫描最新形态… ' : '正在统计全部标的… ') + done + ' / ' + total + ' 个标的');
  progress(0);
  const job = tasks.market({ sets, opts, N, workers: state.workers }, progress);
  marketTask = job;
  marketKey = key;
  job.then((m) => {
    if (marketTask !== job) return;
    marketTask = null;
    state.market = Object.assign(m, { ms: performance.now() - started, whole, key, sets });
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
  if (state.scope === 'scan') {
    showScan(m);
    return;
  }
  const N = m.N;
  const span = m.whole ? '全部日期' : '所选区间';
  setText($('#statsSub'), '全部标的：' + m.symbols + ' 个标的（' + m.hitSymbols + ' 个有命中）· 共 ' + m.hits + ' 次命中 · ' + span +
    '（仅统计其后完整 ' + N + ' 根的样本）' + tradeNote());
  setHtml($('#statsWrap'), m.groups.length || m.base.count ? tilesHtml(m.groups, m.base, N) : '');
}

function setScope(scope) {
  state.scope = scope === 'market' || scope === 'scan' ? scope : 'symbol';
  for (const b of $$('#statsScope [data-scope]')) {
    const on = b.dataset.scope === state.scope;
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
  }
  renderStats();
}
