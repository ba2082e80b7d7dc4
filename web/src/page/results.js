// The results table, written in chunks, and the selection of a hit.

function statsCell(s, N) {
  if (!s) return '<span class="miss">其后不足 ' + N + ' 根，暂缺统计</span>';
  const pct = ENGINE.pct;
  return '<div>' + signed(s.final, pct(s.final, 2)) + ' 终值 · 收涨 ' + s.upCount + '/' + s.n +
    (s.full ? '' : ' · <span class="pill grey">不足' + N + '根</span>') + '</div>' +
    '<div class="sub">最大上探 ' + pct(s.maxUp, 1) + ' · 最大回撤 ' + pct(s.maxDown, 1) + '</div>';
}

// The table is written in chunks: a search with thousands of hits would otherwise spend most of
// its time writing and laying out rows nobody looks at. The first chunk fills the box several
// times over; the next ones follow as the box is scrolled near its bottom, or when a selection
// reaches past them. `shown` is the list the rows were written from, its N, how many of its rows
// the table holds, and about how many rows down the box has been scrolled (its lower edge), so
// that a new search writes enough rows to keep the box where it was.
const ROW_CHUNK = 150;
const shown = { list: [], N: state.N, count: 0, reach: 0 };

function resultRow(r, k, N) {
  return '<tr data-i="' + k + '"' + (k === state.selected ? ' class="sel"' : '') + '>' +
    '<td class="num dim">' + (k + 1) + '</td>' +
    '<td class="num">' + esc(r.date) + '</td>' +
    '<td class="num' + (r.confirmIdx === r.idx ? ' dim' : '') + '">' + esc(r.confirmDate) + '</td>' +
    '<td><span class="pill">' + esc(r.label) + '</span></td>' +
    '<td class="pos">' + esc(r.position) + '</td>' +
    '<td class="num">' + fmtPrice(r.close) + '</td>' +
    '<td class="num">' + statsCell(r.stats, N) + '</td>' +
    '<td class="note">' + esc(r.note) + '</td></tr>';
}

// Writes the rows from the last one shown up to (not including) `end` in one piece; `fresh`
// replaces what the table held.
function showRowsTo(end, fresh) {
  const list = shown.list;
  end = Math.min(end, list.length);
  if (end <= shown.count && !fresh) return;
  let html = '';
  for (let k = shown.count; k < end; k++) html += resultRow(list[k], k, shown.N);
  if (fresh) $('#tbody').innerHTML = html;
  else $('#tbody').insertAdjacentHTML('beforeend', html);
  shown.count = end;
}

function renderResults() {
  const body = $('#tbody');
  const empty = $('#empty');
  // Where the box stands is read now, of the rows written before: a scroll in the same task as
  // the search has not been told yet.
  if (shown.count) measureReach($('#tableScroll'), shown.count);
  const res = state.results;
  shown.list = res;
  shown.N = state.N;
  shown.count = 0;
  if (!res.length) {
    body.textContent = '';
    empty.innerHTML = '<b>未命中形态</b>请调整时间区间、形态库或更换数据后再试。';
    empty.hidden = false;
    return;
  }
  empty.hidden = true;
  // The rows down to where the box stands, and a selected row, are always among those written.
  let end = shown.reach > ROW_CHUNK ? chunkEnd(shown.reach) : ROW_CHUNK;
  const sel = state.selected;
  if (Number.isInteger(sel) && sel >= end) end = chunkEnd(sel);
  showRowsTo(end, true);
}

// The end of the chunk that holds row k.
function chunkEnd(k) {
  return (Math.floor(k / ROW_CHUNK) + 1) * ROW_CHUNK;
}

// Near the bottom of the box (within one box height) the next chunk is written.
function moreRows() {
  const box = $('#tableScroll');
  const lower = measureReach(box, shown.count);
  if (shown.count < shown.list.length && lower + box.clientHeight >= box.scrollHeight) showRowsTo(shown.count + ROW_CHUNK);
}

// The row the box's lower edge stands at, of the `count` rows written, kept as shown.reach;
// gives that edge's offset.
function measureReach(box, count) {
  const lower = box.scrollTop + box.clientHeight;
  const height = box.scrollHeight;
  shown.reach = height > 0 ? Math.ceil((lower / height) * count) : 0;
  return lower;
}

// Scrolls the box, never the page, so that the row lies wholly below the sticky header.
function revealRow(row) {
  const box = $('#tableScroll');
  const boxTop = box.getBoundingClientRect().top + box.clientTop;
  const head = $('.results-table thead').getBoundingClientRect().height;
  const r = row.getBoundingClientRect();
  const top = r.top - boxTop - head;
  const bottom = r.bottom - boxTop - box.clientHeight;
  if (top < 0) box.scrollTop += top;
  else if (bottom > 0) box.scrollTop += Math.min(bottom, top);
}

function selectResult(pos, jump) {
  state.selected = pos;
  const body = $('#tbody');
  for (const tr of body.querySelectorAll('tr.sel')) tr.classList.remove('sel');
  const inTable = Number.isInteger(pos) && pos >= 0 && pos < shown.list.length;
  if (inTable && pos >= shown.count) showRowsTo(chunkEnd(pos));
  const row = inTable ? body.children[pos] : null;
  if (row) {
    row.classList.add('sel');
    revealRow(row);
  }
  chart.setSelection(pos, jump);
}
