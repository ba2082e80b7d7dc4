// Online data: the form checked, the service's two steps for daily bars, and the bars shown.

function handleApiError(r) {
  if (SIGN_IN_CODES.includes(r.code) || r.reauth === true) {
    state.online.loggedIn = false;
    state.online.quota = null;
    renderAuth();
  }
  const msg = API_ERR[r.code] || apiMsg(r);
  state.noticeMsg = { kind: 'warn', html: '<b>' + esc(msg) + '</b>' };
  renderNotice();
}

async function apiGet(path) {
  const reply = JSON.parse(await hostCall('api_request', { method: 'GET', path, body: null, needAuth: true }));
  if (reply && reply.quota) applyQuota(reply.quota);
  return reply;
}

function onlineNotice(html) {
  state.noticeMsg = { kind: 'warn', html };
  renderNotice();
}

// The online form, checked: { code, start, end, basis }, or null once the user has been told
// what is missing or wrong.
function readFetchForm() {
  const code = $('#apiCode').value.trim();
  const start = parseDay($('#apiStart').value) || '';
  const end = parseDay($('#apiEnd').value) || '';
  if (!code) {
    toast('请输入股票代码');
    $('#apiCode').focus();
    return null;
  }
  if (!STOCK_CODE.test(code)) {
    toast('代码格式应为 ' + CONTRACT.stock_code.digits + ' 位数字，或带 ' + CONTRACT.stock_code.exchanges.map((x) => '.' + x).join('/') + ' 后缀');
    return null;
  }
  if (!start || !end) {
    toast('请选择起止日期');
    return null;
  }
  if (start > end) {
    toast('开始日期不能晚于结束日期');
    return null;
  }
  return { code, start, end, basis: $('#apiAdjust').value };
}

function setFetching(busy) {
  const btn = $('#btnFetch');
  btn.disabled = busy;
  btn.textContent = busy ? '取数中…' : '取数并分析';
}

// The service's two steps for daily bars: a free probe of the range, then the charged fetch.
// Resolves to { data } (the bars), { failed } (a reply that is not a success) or { short } (the
// number of bars the range holds, too few to fetch).
async function requestDaily(form) {
  const query = 'ts_code=' + encodeURIComponent(form.code) + '&start_date=' + form.start.replace(/-/g, '') +
    '&end_date=' + form.end.replace(/-/g, '');
  const probe = await apiGet('/bars/daily/probe?' + query);
  if (!probe || probe.code !== 0) return { failed: probe || {} };
  const info = probe.data || {};
  if (info.enough !== true) return { short: Number(info.count) || 0 };
  const reply = await apiGet('/bars/daily?' + query + '&adjust=' + encodeURIComponent(form.basis) + '&format=array');
  if (!reply || reply.code !== 0) return { failed: reply || {} };
  return { data: reply.data };
}

function shortRangeNotice(count) {
  onlineNotice(count === 0
    ? '<b>该区间没有可用数据</b>（可能尚未上市、长期停牌或日期超出数据范围），本次未扣额度。请换一个区间重试。'
    : '<b>该区间只有 ' + esc(count) + ' 根有效交易日，不足 ' + MIN_BARS + ' 根</b>，无法绘制 K 线（本次未扣额度）。请把起止日期放宽后重试。');
}

async function fetchOnline() {
  if (!isDesktop()) {
    toast('在线取数仅桌面版支持，请改用本地 CSV 或下载桌面版');
    return;
  }
  const form = readFetchForm();
  if (!form) return;
  setFetching(true);
  state.noticeMsg = null;
  renderNotice();
  try {
    const out = await requestDaily(form);
    if (out.failed) handleApiError(out.failed);
    else if (out.short !== undefined) shortRangeNotice(out.short);
    else applyOnline(out.data, form.basis);
  } catch (e) {
    const msg = e && e.message ? e.message : typeof e === 'string' && e ? e : '请稍后重试';
    onlineNotice('<b>取数失败</b>：' + esc(msg));
  } finally {
    setFetching(false);
  }
}

// Fetched rows become bars by the same rules as the rows of a CSV file (a real date, finite
// prices, the high above and the low below open and close); a row that breaks them is skipped.
const ONLINE_MAP = Object.freeze({ date: 0, open: 1, high: 2, low: 3, close: 4, volume: 5, symbol: -1 });
function onlineBars(rows) {
  const table = { headers: [], rows: [] };
  for (const row of rows) {
    if (!Array.isArray(row)) continue;
    const date = row[0] === null || row[0] === undefined ? '' : String(row[0]);
    table.rows.push([date, row[1], row[2], row[3], row[4], row[5] === null || row[5] === undefined ? '' : row[5]]);
  }
  try {
    return ENGINE.buildBars(table, ONLINE_MAP).sets[0].bars;
  } catch (e) {
    return []; // fewer than three usable rows
  }
}

function applyOnline(data, basis) {
  data = data || {};
  const bars = onlineBars(Array.isArray(data.bars) ? data.bars : []);
  if (bars.length < MIN_BARS) {
    onlineNotice('<b>返回数据只有 ' + bars.length + ' 根</b>，不足 ' + MIN_BARS + ' 根，无法绘制 K 线。请扩大起止日期后重试。');
    return;
  }
  const tsCode = data.ts_code === undefined || data.ts_code === null ? '' : String(data.ts_code);
  const label = data.name ? tsCode + ' ' + String(data.name) : tsCode;
  state.parsed = null;
  state.sets = [{ symbol: label, bars }];
  state.source = 'online';
  state.dataAdjust = basis;
  state.fileName = tsCode;
  state.noticeMsg = null;
  state.map = null;
  $('#mapBox').hidden = true;
  commitSets(0);
  setAdjBadge();
  toast(tsCode + ' · ' + bars.length + ' 根K线已载入');
}
