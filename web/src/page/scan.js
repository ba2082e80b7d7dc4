// The scan of the latest patterns (最新形态): every loaded symbol's hits known on one of its last
// K bars, each beside that symbol's own history of the pattern and the whole market's, from the
// same market-wide run as the 全部标的 tiles. It lists what happened and how it went before; it
// ranks nothing by what it might gain.

const SCAN_K_MAX = 20; // the runner keeps the hits of this many last bars (SCAN_MOST)
const SCAN_DEFAULT_K = 3;

// The market's figures of a hit's pattern: its direction's where the pattern has directions,
// else its category's, as the 全部标的 tiles show them (q among all the tests on show there).
function marketFiguresOf(m, cat, dir) {
  const g = m.groups.find((x) => x.cat === cat);
  if (!g) return null;
  return dir !== 0 && g.dirs ? g.dirs.find((d) => d.dir === dir) || null : g;
}

// The rows of the scan over market result m: its newest hits of the last K bars, each with its
// symbol and the market's figures of its pattern beside the baseline.
function scanRows(m, K) {
  markQ(m.groups);
  const rows = [];
  for (const r of m.recent) {
    if (r.age >= K) continue;
    const set = m.sets[r.k];
    rows.push(Object.assign({}, r, { symbol: set ? set.symbol : '', market: marketFiguresOf(m, r.cat, r.dir) }));
  }
  return rows;
}

// The columns: heading, the value a sort compares (numbers; NaN and missing last whatever the
// direction), and the cell. A share of up bars and the medians are shown as the tiles show them.
const share = (x) => (Number.isFinite(x) ? (x * 100).toFixed(1) + '%' : '—');
const fewMark = (n) => (n < TASKS.MW_MIN ? ' <span class="pill grey" title="样本不足 ' + TASKS.MW_MIN + ' 个">样本少</span>' : '');
const SCAN_COLUMNS = [
  { key: 'symbol', head: '标的', text: true, value: (r) => r.symbol, cell: (r) => esc(r.symbol) },
  { key: 'date', head: '日期', value: (r) => r.t, cell: (r) => esc(r.date) + (r.at !== r.idx ? '<div class="sub">确认 ' + esc(r.confirmDate) + '</div>' : '') },
  { key: 'pattern', head: '形态', text: true, value: (r) => r.label, cell: (r) => '<span class="pill">' + esc(r.label) + '</span>' },
  { key: 'position', head: '所处位置', text: true, value: (r) => r.position, cell: (r) => esc(r.position) },
  { key: 'age', head: '距末根', value: (r) => r.age, cell: (r) => r.age + ' 根' },
  { key: 'ownCount', head: '本标的样本', value: (r) => r.own.count, cell: (r) => r.own.count + fewMark(r.own.count) },
  { key: 'ownMedian', head: '本标的终值中位', value: (r) => r.own.medianFinal, cell: (r) => signed(r.own.medianFinal, ENGINE.pct(r.own.medianFinal, 2)) },
  { key: 'ownUp', head: '本标的收涨占比', value: (r) => r.own.upRatio, cell: (r) => share(r.own.upRatio) },
  { key: 'mktCount', head: '全市场样本', value: (r) => (r.market ? r.market.count : NaN), cell: (r) => (r.market ? r.market.count + fewMark(r.market.count) : '—') },
  { key: 'mktMedian', head: '全市场终值中位', value: (r) => (r.market ? r.market.medianFinal : NaN), cell: (r) => (r.market ? signed(r.market.medianFinal, ENGINE.pct(r.market.medianFinal, 2)) : '—') },
  { key: 'mktDiff', head: '较任意日中位', value: (r) => marketDiff(r, 'medianFinal'), cell: (r) => ENGINE.pct(marketDiff(r, 'medianFinal'), 2) },
  { key: 'mktUp', head: '全市场收涨占比', value: (r) => (r.market ? r.market.upRatio : NaN), cell: (r) => (r.market ? share(r.market.upRatio) : '—') },
  { key: 'mktUpDiff', head: '较任意日收涨', value: (r) => marketDiff(r, 'upRatio'), cell: (r) => upPoints(marketDiff(r, 'upRatio')) },
  { key: 'p', head: '平移检验 p', value: (r) => chanceOf(r, 'p'), cell: (r) => (r.market && r.market.chance ? pValue(r.market.chance.p) : '—') },
  { key: 'q', head: 'q', value: (r) => chanceOf(r, 'q'), cell: (r) => (Number.isFinite(chanceOf(r, 'q')) ? qValue(r.market.q) : '—') },
];

function marketDiff(r, key) {
  const m = r.market;
  return m && m.count >= TASKS.MW_MIN && scanView.base ? m[key] - scanView.base[key] : NaN;
}

function upPoints(d) {
  return Number.isFinite(d) ? (d > 0 ? '+' : '') + (d * 100).toFixed(1) + ' 个百分点' : '—';
}

function chanceOf(r, key) {
  const m = r.market;
  if (!m || !m.chance) return NaN;
  const v = key === 'p' ? m.chance.p : m.q;
  return typeof v === 'number' ? v : NaN;
}

// What the scan shows: the market result it is of, its rows in the order shown, and the base.
const scanView = { m: null, rows: [], base: null };

// Newest first, then the pattern with the most market samples; symbol order and bar last, so
// the order is the same on every run.
function defaultOrder(a, b) {
  return b.t - a.t || (b.market ? b.market.count : -1) - (a.market ? a.market.count : -1) || a.k - b.k || a.idx - b.idx || (a.label < b.label ? -1 : a.label > b.label ? 1 : 0);
}

// The order before any heading is clicked: by date, newest first (then as defaultOrder).
const SCAN_SORT = Object.freeze({ key: 'date', dir: 'desc' });

function sortRows(rows, sort) {
  const col = SCAN_COLUMNS.find((c) => c.key === sort.key);
  if (!col) return rows.sort(defaultOrder);
  const sign = sort.dir === 'asc' ? 1 : -1;
  const missing = (v) => (col.text ? v === '' || v === null || v === undefined : !Number.isFinite(v));
  return rows.sort((a, b) => {
    const x = col.value(a);
    const y = col.value(b);
    if (missing(x) || missing(y)) return missing(x) === missing(y) ? defaultOrder(a, b) : missing(x) ? 1 : -1;
    const c = x < y ? -1 : x > y ? 1 : 0;
    return c * sign || defaultOrder(a, b);
  });
}

function scanHead(sort) {
  let html = '<tr>';
  for (const c of SCAN_COLUMNS) {
    const on = sort.key === c.key;
    const aria = on ? (sort.dir === 'asc' ? 'ascending' : 'descending') : 'none';
    html += '<th data-sort="' + c.key + '" aria-sort="' + aria + '"' + (on ? ' class="sorted"' : '') + '>' + esc(c.head) +
      (on ? '<i>' + (sort.dir === 'asc' ? '▲' : '▼') + '</i>' : '') + '</th>';
  }
  return html + '</tr>';
}

function showScan(m) {
  const K = state.scanK;
  const sort = state.scanSort || SCAN_SORT;
  const rows = sortRows(scanRows(m, K), sort);
  scanView.m = m;
  scanView.rows = rows;
  scanView.base = m.base;
  const symbols = new Set(rows.map((r) => r.k)).size;
  setText($('#statsSub'), '最新形态：' + m.symbols + ' 个标的中 ' + symbols + ' 个在最近 ' + K + ' 根内出现所选形态 · 共 ' + rows.length + ' 次 · 历史统计仅计其后完整 ' +
    m.N + ' 根的样本' + tradeNote());
  let html = '<div class="scan-scroll"><table class="scan-table"><thead>' + scanHead(sort) + '</thead><tbody>' + scanBodyStart(rows);
  html += '</tbody></table>' + (rows.length ? '' : '<div class="empty"><b>最近 ' + K + ' 根内没有所选形态</b>可调大根数或勾选更多形态。</div>') + '</div>';
  setHtml($('#statsWrap'), html);
  markScanRow();
  $('#btnScanCsv').disabled = rows.length === 0;
}

// The row of the hit on show, if the scan lists it.
function markScanRow() {
  const sel = Number.isInteger(state.selected) ? state.results[state.selected] : null;
  const set = state.sets.find((s) => s.symbol === state.symbol);
  for (const tr of $$('#statsWrap .scan-table tbody tr')) {
    const r = scanView.rows[Number(tr.dataset.r)];
    const on = !!sel && !!r && scanView.m.sets[r.k] === set && r.idx === sel.idx && r.cat === sel.cat && r.dir === sel.dir;
    tr.classList.toggle('sel', on);
  }
}

// A header click sorts by its column, descending first; a second click turns the order round.
function sortScan(key) {
  const s = state.scanSort || SCAN_SORT;
  state.scanSort = s && s.key === key ? { key, dir: s.dir === 'desc' ? 'asc' : 'desc' } : { key, dir: 'desc' };
  if (scanView.m) showScan(scanView.m);
}

// A row opens its symbol, with the hit selected and the chart moved to it.
function openScanRow(k) {
  const r = scanView.rows[k];
  if (!r) return;
  const set = scanView.m.sets[r.k];
  if (!set || !state.sets.includes(set)) return;
  if (state.symbol !== set.symbol) {
    $('#symbol').value = set.symbol;
    setSymbol(set.symbol);
  }
  const pos = state.results.findIndex((x) => x.idx === r.idx && x.cat === r.cat && x.dir === r.dir && x.label === r.label);
  if (pos >= 0) selectResult(pos, true);
  markScanRow();
}

function commitScanK(input) {
  const v = Math.round(Number(input.value));
  state.scanK = Number.isFinite(v) && input.value.trim() !== '' ? Math.min(SCAN_K_MAX, Math.max(1, v)) : SCAN_DEFAULT_K;
  input.value = String(state.scanK);
  if (state.scope === 'scan' && state.market && !marketTask) showScan(state.market);
}
