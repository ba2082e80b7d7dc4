// The column map: the grid that changes it, and the check that two prices are not read from one
// column.

const PRICE_KEYS = ['open', 'high', 'low', 'close'];
const MAP_FIELDS = [
  ['date', '日期', '（未匹配）'],
  ['open', '开盘', '（未匹配）'],
  ['high', '最高', '（未匹配）'],
  ['low', '最低', '（未匹配）'],
  ['close', '收盘', '（未匹配）'],
  ['volume', '成交量', '（不使用）'],
  ['symbol', '标的/代码', '（不使用）'],
];

// Characters of a header the mapping grid and the notices show, and its tooltip at most.
const HEAD_SHOWN = 40, HEAD_TIP = 1000;

// Text cut to max characters with an ellipsis, never inside a surrogate pair.
function shortText(s, max) {
  if (s.length <= max) return s;
  let end = max;
  const c = s.charCodeAt(end - 1);
  if (c >= 0xd800 && c <= 0xdbff) end--;
  return s.slice(0, end) + '…';
}

// The mapping grid is built when the box is open (or opening): seven selects of every header
// are a lot of page for a wide file, and nobody sees them while the box is closed.
let mapGridStale = true;

function renderMap() {
  mapGridStale = true;
  if ($('#mapBox').open) buildMapGrid();
}

// Headers are shown cut to a readable length; a cut one carries its whole text as the option's
// tooltip, set as a property (no markup of its size). A tooltip is itself cut at HEAD_TIP
// characters: seven copies of a 10 MB header cost the page half a second, and no tooltip shows
// more than a screenful.
function buildMapGrid() {
  mapGridStale = false;
  const headers = state.headers || [];
  const map = state.map || {};
  const shown = headers.map((h) => esc(shortText(h, HEAD_SHOWN)));
  const grid = $('#mapGrid');
  grid.innerHTML = MAP_FIELDS.map(([key, label, none]) => {
    const cur = typeof map[key] === 'number' ? map[key] : -1;
    let opts = '<option value="-1">' + none + '</option>';
    for (let i = 0; i < headers.length; i++) {
      opts += '<option value="' + i + '"' + (i === cur ? ' selected' : '') + '>' + shown[i] + '</option>';
    }
    return '<div><label for="map-' + key + '">' + label + '</label><select id="map-' + key + '" data-key="' + key + '">' + opts + '</select></div>';
  }).join('');
  const selects = grid.querySelectorAll('select');
  for (let i = 0; i < headers.length; i++) {
    if (headers[i].length <= HEAD_SHOWN) continue;
    const tip = shortText(headers[i], HEAD_TIP);
    for (const sel of selects) sel.options[i + 1].title = tip;
  }
}

// When two of the price columns are mapped to one column (a header with an unpaired quote folds
// the columns after it into one), the bars are flat and the hits meaningless: the notice names
// the column and the keys. { col, keys } or null.
function priceClash(map) {
  if (!map) return null;
  const by = new Map();
  for (const key of PRICE_KEYS) {
    const col = map[key];
    if (!(col >= 0)) continue;
    if (by.has(col)) by.get(col).push(key);
    else by.set(col, [key]);
  }
  for (const [col, keys] of by) if (keys.length > 1) return { col, keys };
  return null;
}

function clashNotice(clash) {
  const names = clash.keys.map((key) => MAP_FIELDS.find((f) => f[0] === key)[1]);
  const header = shortText(String(state.headers[clash.col]), HEAD_SHOWN);
  return '<b>列名映射可能有误</b>：' + esc(names.join('、')) + ' 都对应到同一列「' + esc(header) +
    '」（列名中可能有未配对的引号），K线与检索结果不可信。请展开「列名映射」检查并改正。';
}
