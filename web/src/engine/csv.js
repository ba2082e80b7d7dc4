// CSV text to a header and rows, and the automatic column map over that header.

// Splits one line: quotes switch between outside and inside, "" inside gives one quote, the
// delimiter ends a field only outside quotes, and the line's end ends the last field. The text
// between two marks is taken as one slice (a cell of megabytes costs a copy, not a step per
// character); q and d are the next quote and delimiter at or after k.
function splitLine(line, delim) {
  let q = line.indexOf('"');
  if (q < 0) return line.split(delim);
  const n = line.length;
  const out = [];
  let cur = '';
  let inside = false;
  let d = line.indexOf(delim);
  let k = 0;
  while (k < n) {
    if (q >= 0 && q < k) q = line.indexOf('"', k);
    if (inside) {
      if (q < 0) {
        cur += line.slice(k);
        break;
      }
      cur += line.slice(k, q);
      if (line.charCodeAt(q + 1) === 34) {
        cur += '"';
        k = q + 2;
      } else {
        inside = false;
        k = q + 1;
      }
      continue;
    }
    if (d >= 0 && d < k) d = line.indexOf(delim, k);
    if (d >= 0 && (q < 0 || d < q)) {
      out.push(cur + line.slice(k, d));
      cur = '';
      k = d + 1;
    } else if (q >= 0) {
      cur += line.slice(k, q);
      inside = true;
      k = q + 1;
    } else {
      cur += line.slice(k);
      break;
    }
  }
  out.push(cur);
  return out;
}

function isBlank(s) {
  for (let k = 0; k < s.length; k++) if (!isWs(s.charCodeAt(k))) return false;
  return true;
}

function pieces(line, ch) {
  let n = 1;
  for (let k = line.indexOf(ch); k >= 0; k = line.indexOf(ch, k + 1)) n++;
  return n;
}

// More columns than any bar file has: such a file is refused before its rows are read.
const MAX_COLUMNS = 1000;

function parseCSV(input) {
  let s = text(input);
  if (s.charCodeAt(0) === 0xfeff) s = s.slice(1);
  if (s.indexOf('\r') >= 0) s = s.replace(/\r\n?/g, '\n');
  // Walk the lines without keeping them: each line string dies young, only the rows stay.
  let pos = 0;
  let headerLine = null;
  while (pos <= s.length) {
    let end = s.indexOf('\n', pos);
    if (end < 0) end = s.length;
    const line = s.slice(pos, end);
    pos = end + 1;
    if (!isBlank(line)) {
      headerLine = line;
      break;
    }
  }
  if (headerLine === null) throw new Error('文件内容为空');
  let delimiter = ',';
  let best = pieces(headerLine, ',');
  for (const cand of ['\t', ';']) {
    const n = pieces(headerLine, cand);
    if (n > best) {
      best = n;
      delimiter = cand;
    }
  }
  const headers = splitLine(headerLine, delimiter).map(trim);
  if (headers.length > MAX_COLUMNS) {
    throw new Error('文件有 ' + headers.length + ' 列，超过 ' + MAX_COLUMNS + ' 列的上限，不是日线数据文件');
  }
  const rows = [];
  while (pos <= s.length) {
    let end = s.indexOf('\n', pos);
    if (end < 0) end = s.length;
    if (end > pos) {
      const fields = splitLine(s.slice(pos, end), delimiter);
      let filled = false;
      for (let f = 0; f < fields.length; f++) {
        const cell = trim(fields[f]);
        if (cell !== fields[f]) fields[f] = cell;
        if (cell !== '') filled = true;
      }
      if (filled) rows.push(fields);
    }
    pos = end + 1;
  }
  return { headers, rows, delimiter };
}

const ALIAS = {
  date: ['date', '日期', '交易日期', '时间', 'trade_date', 'datetime', '日期时间'],
  open: ['open', '开盘', '开盘价', 'o'],
  high: ['high', '最高', '最高价', 'h'],
  low: ['low', '最低', '最低价', 'l'],
  close: ['close', '收盘', '收盘价', 'c', 'adj close', 'adjusted close'],
  volume: ['volume', '成交量', 'vol', 'v', '成交数量'],
  symbol: ['symbol', 'code', '代码', '证券代码', '标的', 'ticker', '股票代码', '名称'],
};
const MAP_KEYS = ['date', 'open', 'high', 'low', 'close', 'volume', 'symbol'];
const REQUIRED = ['date', 'open', 'high', 'low', 'close'];

function normHeader(h) {
  return trim(text(h)).toLowerCase().replace(WS_RUN, ' ');
}

function autoMap(headers) {
  const norm = Array.from(headers || [], normHeader);
  const map = {};
  for (const key of MAP_KEYS) {
    let col = -1;
    for (const alias of ALIAS[key]) {
      col = norm.indexOf(alias);
      if (col >= 0) break;
    }
    if (col < 0) {
      for (const alias of ALIAS[key]) {
        col = norm.findIndex((h) => h.includes(alias));
        if (col >= 0) break;
      }
    }
    map[key] = col;
  }
  return map;
}
