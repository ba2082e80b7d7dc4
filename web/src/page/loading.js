// Loading: a text or a build becomes the data on show, symbol by symbol.

function loadText(text, name, source, basis, encoding) {
  source = source === 'sample' ? 'sample' : 'file';
  if (source === 'file' && !basis) {
    refuseNoBasis();
    return;
  }
  const whole = text === undefined || text === null ? '' : String(text);
  // A large text is read as a large file is.
  if (source === 'file' && whole.length > TASKS.BIG_TEXT) {
    openSource(whole, name, basis);
    return;
  }
  cancelLoad();
  let form = null;
  let parsed;
  try {
    if (source === 'file') form = TASKS.fileForm(whole, encoding);
    parsed = ENGINE.parseCSV(form ? form.text : whole);
  } catch (e) {
    setDataError(TASKS.errorOf(e));
    return;
  }
  loaded.byTasks = false;
  beginData(form, parsed, name, source, basis);
}

// A file's form and header read: the state of a new data source, its column map found, the
// rows built under it.
function beginData(form, parsed, name, source, basis) {
  state.fileForm = form;
  state.loadNotes = null;
  state.parsed = parsed;
  state.headers = parsed.headers;
  state.fileName = name === undefined || name === null ? '' : String(name);
  state.source = source;
  state.dataAdjust = source === 'sample' ? 'none' : basis || 'unknown';
  state.noticeMsg = null;
  state.map = ENGINE.autoMap(parsed.headers);
  $('#mapBox').hidden = false;
  renderMap();
  applyData();
  setAdjBadge();
}

function applyData() {
  if (loaded.byTasks && state.source === 'file') {
    buildByTasks();
    return;
  }
  let built;
  try {
    built = ENGINE.buildBars(state.parsed, state.map);
  } catch (e) {
    setDataError(TASKS.errorOf(e));
    return;
  }
  installBuilt(built);
}

// A build: { sets, skipped } from the engine, with `bars` (their count) from the task client.
// With `split` (a large build) the symbol list is shown first, the first symbol's search and
// drawing after the next frame, so that the two together never hold the page for a frame's
// worth of time.
function installBuilt(built, split) {
  state.sets = built.sets;
  // A Yahoo export has no symbol column: its one series takes the ticker of its header.
  const f = state.fileForm;
  if (state.source === 'file' && f && f.ticker && built.sets.length === 1 && state.map.symbol < 0) {
    state.sets = [Object.assign({}, built.sets[0], { symbol: f.ticker })];
  }
  commitSets(built.skipped, split, built.bars);
}

// Runs fn after the next frame has been drawn (or after 100 ms where no frame comes, as in a
// hidden tab).
const afterPaint = (fn) => TASKS.afterTurn(fn, 100);

function commitSets(skipped, split, bars) {
  const symbols = state.sets.map((s) => s.symbol);
  if (!symbols.length) return;
  const chosen = symbols.includes(state.symbol) ? state.symbol : symbols[0];
  fillSymbols(symbols, chosen);
  $('#symbolField').hidden = symbols.length < 2;
  state.mapClash = state.source === 'file' ? priceClash(state.map) : null;
  if (split) {
    const sets = state.sets;
    afterPaint(() => {
      if (state.sets === sets) finishSets(chosen, skipped, bars);
    });
    return;
  }
  finishSets(chosen, skipped, bars);
}

// Options of the symbol list put in at once; a longer list gets the rest a frame at a time: the
// style and layout of a whole market's options at once hold the page for a tenth of a second.
const OPTIONS_AT_ONCE = 1000;
let symbolFill = null; // the filling under way: a newer one ends it

function fillSymbols(symbols, chosen) {
  const sel = $('#symbol');
  const html = (from, to) => symbols.slice(from, to)
    .map((s) => '<option value="' + esc(s) + '"' + (s === chosen ? ' selected' : '') + '>' + esc(s) + '</option>')
    .join('');
  sel.innerHTML = html(0, OPTIONS_AT_ONCE);
  const filling = (symbolFill = {});
  let at = OPTIONS_AT_ONCE;
  const more = () => {
    if (symbolFill !== filling || at >= symbols.length) return;
    sel.insertAdjacentHTML('beforeend', html(at, at + OPTIONS_AT_ONCE));
    at += OPTIONS_AT_ONCE;
    requestAnimationFrame(more);
  };
  if (at < symbols.length) requestAnimationFrame(more);
}

// `bars` counts the bars of every set when the task client built them (their records are made
// only as a set is shown).
function finishSets(chosen, skipped, bars) {
  setSymbol(chosen);
  const sets = state.sets;
  afterPaint(() => tasks.warm(Object.assign({ sets, N: state.N }, marketOptions())));
  $('#mapState').textContent = !state.map ? '在线数据' : state.map.symbol >= 0 ? '含标的列' : '自动匹配';
  let total = bars || 0;
  if (bars === undefined) for (const s of state.sets) total += s.bars.length;
  toast('已载入 ' + (state.fileName || '示例数据') + ' · ' + total + ' 根K线' + (skipped > 0 ? '，跳过 ' + skipped + ' 行' : ''));
}

function setSymbol(symbol) {
  state.symbol = symbol;
  const set = state.sets.find((s) => s.symbol === symbol);
  if (!set) return;
  const bars = seriesOf(set);
  state.bars = bars;
  const first = bars[0].d;
  const last = bars[bars.length - 1].d;
  for (const el of [$('#startDate'), $('#endDate')]) {
    el.min = first;
    el.max = last;
  }
  $('#startDate').value = first;
  $('#endDate').value = last;
  const from = ENGINE.normalizeDate(first);
  const to = ENGINE.normalizeDate(last);
  state.range = { fromTs: from ? from.ts : bars[0].t, toTs: to ? to.ts : bars[bars.length - 1].t };

  const meta = $('#dataMeta');
  meta.innerHTML = '当前：<span class="sym">' + esc(symbol) + '</span> · ' + bars.length + ' 根' +
    '<div class="sm">' + esc(first) + ' ~ ' + esc(last) + '</div>' +
    (set.replaced > 0 ? '<div class="sm">' + set.replaced + ' 行日期重复，已由其后同日期的行替换</div>' : '') +
    formLines() +
    (state.source === 'sample' ? '<div class="sm">内置示例为合成数据</div>' : '');

  state.selected = null;
  state.exGaps = ENGINE.exRightsGaps(bars, engineLevel('exGapWarn'));
  runSearch();
  $('#chartTitle').innerHTML = esc(symbol) + (periodMark() ? ' ' + esc(periodMark()) : '') + '<span>' + esc(first) + ' — ' + esc(last) + '</span>';
  setAdjBadge();
  renderNotice();
}

function setDataError(msg) {
  $('#dataMeta').innerHTML = '<span class="err">载入失败：' + esc(msg) + '</span>';
  toast('载入失败：' + msg);
}

function downloadSample() {
  saveBlob('示例K线数据.csv', new Blob(['\ufeff' + SAMPLE], { type: 'text/csv;charset=utf-8' }));
}
