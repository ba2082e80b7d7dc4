// Rows under a column map to bar series: one per symbol, each in date order.

const ALL_DATA = '全部数据';

const NO_DATA = '没有可用数据，请检查日期与价格列';

// The columns a column map names: the required ones (else the sentence naming the first one
// missing is thrown), and the volume and symbol columns, -1 where none is used.
function columnsOf(map) {
  for (const key of REQUIRED) {
    if (!map || map[key] === undefined || map[key] === null || map[key] < 0) {
      throw new Error('缺少必要列：' + key);
    }
  }
  const v = map.volume >= 0 ? map.volume : -1;
  const s = map.symbol >= 0 ? map.symbol : -1;
  return { d: map.date, o: map.open, h: map.high, l: map.low, c: map.close, v, s };
}

function buildBars(table, map) {
  if (!table || !table.headers) throw new Error('未解析到数据');
  const { d: cD, o: cO, h: cH, l: cL, c: cC, v: cV, s: cS } = columnsOf(map);
  const rows = table.rows || [];
  const lists = new Map();
  // Dates repeat across the symbols of a file: read each distinct text once per build.
  const dates = new Map();
  let skipped = 0;
  let lastCell;
  let lastList = null;
  for (let r = 0; r < rows.length; r++) {
    const row = rows[r];
    const dCell = row[cD];
    const dKey = dCell === undefined ? '' : dCell;
    let date = dates.get(dKey);
    if (date === undefined) {
      date = normalizeDate(dKey);
      dates.set(dKey, date);
    }
    const o = num(row[cO]);
    const h = num(row[cH]);
    const l = num(row[cL]);
    const c = num(row[cC]);
    if (date === null || !holdsBar(o, h, l, c)) {
      skipped++;
      continue;
    }
    const v = cV >= 0 ? num(row[cV]) : 0;
    const bar = { d: date.text, t: date.ts, o, h, l, c, v: Number.isFinite(v) ? v : 0 };
    // Rows of one symbol mostly come together: reuse the last list while the cell repeats.
    const symCell = cS >= 0 ? row[cS] : '';
    if (symCell !== lastCell || lastList === null) {
      let sym = trim(text(symCell));
      if (sym === '') sym = ALL_DATA;
      lastList = lists.get(sym);
      if (lastList === undefined) {
        lastList = [];
        lists.set(sym, lastList);
      }
      lastCell = symCell;
    }
    lastList.push(bar);
  }
  // Each set tells how many of its rows a later row of the same date replaced.
  const sets = [];
  for (const [symbol, list] of lists) {
    const rows = list.length;
    list.length = byDate(list, barTime);
    if (list.length >= 3) sets.push({ symbol, bars: list, replaced: rows - list.length });
  }
  if (sets.length === 0) throw new Error(NO_DATA);
  return { sets, skipped };
}

// A row makes a bar when its four prices are finite numbers, the high the highest of them and
// the low the lowest.
function holdsBar(o, h, l, c) {
  return (
    Number.isFinite(o) && Number.isFinite(h) && Number.isFinite(l) && Number.isFinite(c) &&
    !(h < Math.max(o, c) || l > Math.min(o, c) || h < l)
  );
}

function barTime(b) {
  return b.t;
}

// The rows of one series in date order, in place: ascending, file order kept among equal dates,
// and of several rows on one date the one that came last in the file. `list` holds bars or row
// numbers, time(x) gives one's date as a time. Gives how many rows are kept, at the front of
// the list. Files come sorted either way round almost always, so those two cases skip the
// general sort (the typed lists of the large-file reader sort through a plain list, whose sort
// keeps equal dates in order in every engine).
function byDate(list, time) {
  let asc = true;
  let desc = true;
  for (let k = 1; k < list.length && (asc || desc); k++) {
    const d = time(list[k]) - time(list[k - 1]);
    if (d < 0) asc = false;
    if (d >= 0) desc = false;
  }
  if (desc && !asc) {
    list.reverse();
  } else if (!asc) {
    const order = (a, b) => time(a) - time(b);
    if (Array.isArray(list)) list.sort(order);
    else list.set(Array.from(list).sort(order));
  }
  let kept = 0;
  for (let k = 0; k < list.length; k++) {
    if (kept > 0 && time(list[kept - 1]) === time(list[k])) list[kept - 1] = list[k];
    else list[kept++] = list[k];
  }
  return kept;
}
