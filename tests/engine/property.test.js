'use strict';
// Seeded randomized properties of the reader and the search. Every case draws its own seed from
// the base seed, so a failure names the one seed that replays it:
//   PROPERTY_SEED=<seed> PROPERTY_CASES=1 node --test tests/engine/property.test.js
// PROPERTY_SEED alone explores another stretch of cases.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadEngine } = require('../lib/engine');
const gen = require('../lib/gen');

const E = loadEngine();
const BASE_SEED = process.env.PROPERTY_SEED !== undefined ? Number(process.env.PROPERTY_SEED) >>> 0 : 20240105;
const CASES = process.env.PROPERTY_CASES !== undefined ? Number(process.env.PROPERTY_CASES) : null;

function forCases(count, fn) {
  const n = CASES === null ? count : CASES;
  for (let k = 0; k < n; k++) {
    const seed = (BASE_SEED + k) >>> 0;
    try {
      fn(gen.rng(seed), seed);
    } catch (e) {
      const msg = `case seed ${seed} failed (replay: PROPERTY_SEED=${seed} PROPERTY_CASES=1)`;
      console.error(msg);
      if (e && typeof e === 'object') {
        e.message = msg + '\n' + e.message;
        throw e;
      }
      throw new Error(msg + '\n' + String(e));
    }
  }
}

const REQUIRED = ['date', 'open', 'high', 'low', 'close'];
const MAP_KEYS = [...REQUIRED, 'volume', 'symbol'];
const BAR_FIELDS = ['d', 't', 'o', 'h', 'l', 'c', 'v'];
const RESULT_FIELDS = ['idx', 'date', 'cat', 'catName', 'label', 'dir', 'note', 'zone', 'trend', 'position', 'close', 'open', 'high', 'low', 'volume', 'stats', 'confirmIdx', 'confirmDate', 'entry'];
const STATS_FIELDS = ['n', 'full', 'upCount', 'upRatio', 'final', 'medianRet', 'maxUp', 'maxDown'];
const EMPTY = '文件内容为空';
const MISSING = '缺少必要列：';
const NO_DATA = '没有可用数据，请检查日期与价格列';
const DAY = 86400000;

// Runs fn and returns ['ok', value] or ['err', error]; a thrown non-Error fails at once.
function attempt(fn) {
  try {
    return ['ok', fn()];
  } catch (e) {
    assert.ok(e instanceof Error, 'raised something that is not an Error: ' + String(e));
    return ['err', e];
  }
}

// ---- random CSV text --------------------------------------------------------------------------

const HEADERS = {
  date: ['date', 'Date', ' DATE ', '日期', '交易日期', 'trade_date', '时间', 'datetime', '日期时间', 'Trade  Date'],
  open: ['open', 'Open', '开盘', '开盘价', 'o', 'OPEN PRICE'],
  high: ['high', 'High', '最高', '最高价', 'h'],
  low: ['low', 'Low', '最低', '最低价', 'l'],
  close: ['close', 'Close', '收盘', '收盘价', 'c', 'Adj Close', 'adjusted close'],
  volume: ['volume', 'Volume', 'vol', '成交量', 'v', '成交数量'],
  symbol: ['symbol', 'code', 'ts_code', '代码', '证券代码', '名称', 'ticker'],
  junk: ['amount', '备注', 'x', '', 'change%', 'turnover', '"quoted, header"', 'pe'],
};
const SYMBOLS = ['600519', '000001', '0700', 'constructor', '__proto__', 'toString', 'AAPL', '全部数据', ' 贵州茅台 ', '', '\u3000', 'A"B', '1e3'];
const JUNK = ['', ' ', '-', '--', 'N/A', 'null', 'NaN', 'Infinity', '-Infinity', 'abc', '1.2万', '１２', '0x1A', '.', '-.', 'e5', '1e', '1e400', '+', '%', '"', '""', '\u00a0', '\u3000', '\ufeff'];
const SPACES = [' ', '\t', '\u00a0', '\u3000', '\ufeff'];
const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];

function dateCell(r, ts) {
  const dt = new Date(ts);
  const y = dt.getUTCFullYear();
  const m = dt.getUTCMonth() + 1;
  const d = dt.getUTCDate();
  const iso = gen.dateText(ts);
  const forms = [
    () => iso,
    () => iso,
    () => `${y}/${m}/${d}`,
    () => `${y}.${m}.${d}`,
    () => `${y}年${m}月${d}日`,
    () => iso.replace(/-/g, ''),
    () => iso + ' 15:00:00',
    () => iso + 'T00:00:00+08:00',
    () => `${m}/${d}/${y}`,
    () => `${d} ${MONTHS[m - 1]} ${y}`,
    () => `${MONTHS[m - 1].slice(0, 3)} ${d}, ${y}`,
    () => r.pick(['2024-02-30', '2024-02-31', '2024/13/01', '2024-00-10', '2024-01-32', '0099-03-04', '0000-01-01', '9999-12-31', '2024-1', '2024年1月', '24-01-05', '99999999', '12345678', 'garbage', '', '—', '2024-01-05x', ' 20240105 ', '1-5-2024', '31/12/2024', 'Feb 30, 2024']),
  ];
  return r.pick(forms)();
}

function priceText(r, x) {
  const forms = [
    () => String(x),
    () => x.toFixed(2),
    () => x.toFixed(2),
    () => (x >= 1000 ? x.toLocaleString('en', { minimumFractionDigits: 2 }) : x.toFixed(3)),
    () => x.toFixed(2) + '%',
    () => '+' + x.toFixed(2),
    () => x.toFixed(2) + '元',
    () => r.pick(SPACES) + x.toFixed(1) + r.pick(SPACES),
    () => x.toExponential(3),
  ];
  return r.pick(forms)();
}

// Quotes a cell as a CSV writer would (doubling inner quotes), or breaks it on purpose.
function quoteCell(r, cell, delim) {
  const roll = r.next();
  if (roll < 0.12 || cell.includes(delim)) {
    return r.chance(0.93) ? '"' + cell.replace(/"/g, '""') + '"' : '"' + cell; // rarely unterminated
  }
  if (roll < 0.15) return cell.slice(0, 1) + '"' + cell.slice(1) + '"'; // a quote opening mid-field
  return cell;
}

function randomCSV(r) {
  if (r.chance(0.04)) return r.pick(['', '\ufeff', '\n\n', ' \r\n\t\r', '\u3000\n\ufeff', ',,,', ';\t']);
  const delim = r.pick([',', ',', '\t', ';']);
  const keys = MAP_KEYS.filter((k) => r.chance(k === 'volume' || k === 'symbol' ? 0.6 : 0.95));
  for (let j = r.int(0, 2); j > 0; j--) keys.push('junk');
  for (let k = keys.length - 1; k > 0; k--) {
    const j = r.int(0, k);
    [keys[k], keys[j]] = [keys[j], keys[k]];
  }
  const headers = keys.map((k) => r.pick(HEADERS[k]));
  const junkP = r.pick([0, 0.02, 0.1, 0.3]);
  const symbols = Array.from({ length: r.int(1, 4) }, () => r.pick(SYMBOLS));
  const cursor = new Map();
  const lines = [];
  const nRows = r.int(0, 40);
  for (let k = 0; k < nRows; k++) {
    const sym = r.pick(symbols);
    let ts = cursor.get(sym) ?? Date.UTC(r.int(1990, 2030), r.int(0, 11), r.int(1, 28));
    ts += r.chance(0.1) ? -DAY * r.int(0, 5) : DAY * r.int(1, 4); // sometimes back or on the same day
    cursor.set(sym, ts);
    const c0 = r.chance(0.05) ? r.pick([0, -1.5, 0.01]) : Math.exp(r.normal() * 2 + 2);
    let o = c0 * (1 + r.normal() * 0.02);
    let c = c0;
    let h = Math.max(o, c) * (1 + Math.abs(r.normal()) * 0.01);
    let l = Math.min(o, c) * (1 - Math.abs(r.normal()) * 0.01);
    if (r.chance(0.05)) [h, l] = [l, h]; // inconsistent on purpose
    if (r.chance(0.03)) o = h = l = c;
    const values = { date: dateCell(r, ts), open: priceText(r, o), high: priceText(r, h), low: priceText(r, l), close: priceText(r, c) };
    values.volume = r.chance(0.5) ? String(r.int(0, 1e7)) : priceText(r, r.next() * 1e6);
    values.symbol = sym;
    let cells = keys.map((key) => (r.chance(junkP) ? r.pick(JUNK) : key === 'junk' ? r.pick(JUNK.concat(['x', '3.5'])) : values[key]));
    if (r.chance(0.08)) cells = cells.slice(0, r.int(0, cells.length)); // short row
    if (r.chance(0.05)) cells.push('extra', '1'); // long row
    const d = r.chance(0.03) ? r.pick([',', '\t', ';']) : delim; // a row with another delimiter
    lines.push(cells.map((cell) => quoteCell(r, cell, d)).join(d));
  }
  // Blank lines and lines of delimiters only, anywhere, also before the header.
  const all = [headers.map((h) => quoteCell(r, h, delim)).join(delim), ...lines];
  const out = [];
  for (const line of all) {
    while (r.chance(0.08)) out.push(r.pick(['', ' ', '\t', '\u3000', '\u00a0\ufeff', delim.repeat(r.int(1, 4)), ' ' + delim + ' ']));
    out.push(line);
  }
  const eol = r.pick(['\n', '\r\n', '\r', 'mixed']);
  let text = '';
  for (let k = 0; k < out.length; k++) {
    if (k > 0) text += eol === 'mixed' ? r.pick(['\n', '\r\n', '\r']) : eol;
    text += out[k];
  }
  if (r.chance(0.5)) text += eol === 'mixed' ? '\r\n' : eol;
  if (r.chance(0.25)) text = '\ufeff' + text;
  return text;
}

// Whether the text holds a line that is not blank: the one condition for an empty file.
function hasContent(text) {
  const s = text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
  return s.split(/\r\n|\r|\n/).some((line) => line.trim() !== '');
}

// A column map as the page lets the user set it: any key to any column or -1, keys sometimes
// missing, indexes sometimes beyond the row.
function randomMap(r, auto, width) {
  if (r.chance(0.7)) return auto;
  const map = {};
  for (const key of MAP_KEYS) {
    if (r.chance(0.05)) continue;
    map[key] = r.chance(0.7) ? auto[key] : r.int(-1, width + 1);
  }
  return map;
}

function checkBuild(table, map, built) {
  const [kind, value] = built;
  const firstMissing = REQUIRED.find((k) => map[k] === undefined || map[k] < 0);
  if (kind === 'err') {
    const expected = firstMissing ? MISSING + firstMissing : NO_DATA;
    assert.equal(value.message, expected);
    return 'error';
  }
  assert.equal(firstMissing, undefined, 'built without a required column');
  const { sets, skipped } = value;
  assert.ok(Array.isArray(sets) && sets.length > 0);
  assert.ok(Number.isInteger(skipped) && skipped >= 0);
  let kept = 0;
  const seen = new Set();
  for (const set of sets) {
    assert.equal(typeof set.symbol, 'string');
    assert.notEqual(set.symbol, '');
    assert.ok(!seen.has(set.symbol), 'symbol listed twice: ' + set.symbol);
    seen.add(set.symbol);
    if (map.symbol === undefined || map.symbol < 0) assert.equal(set.symbol, '全部数据');
    assert.ok(set.bars.length >= 3, 'a set of fewer than 3 bars');
    kept += set.bars.length;
    set.bars.forEach((b, k) => {
      assert.deepEqual(Object.keys(b), BAR_FIELDS);
      assert.match(b.d, /^\d{4}-\d{2}-\d{2}$/);
      assert.ok(Number.isInteger(b.t) && b.t % DAY === 0, 'not a UTC midnight: ' + b.t);
      for (const f of ['o', 'h', 'l', 'c', 'v']) assert.ok(Number.isFinite(b[f]), `${f} not finite in ${JSON.stringify(b)}`);
      assert.ok(b.h >= Math.max(b.o, b.c) && b.l <= Math.min(b.o, b.c) && b.h >= b.l, 'inconsistent bar ' + JSON.stringify(b));
      if (k > 0) assert.ok(b.t > set.bars[k - 1].t, 'dates not strictly ascending at ' + b.d);
    });
  }
  // Every row is a bar, a counted rejection, or dropped as a duplicate date or with a short symbol.
  assert.ok(kept + skipped <= table.rows.length, `${kept} bars + ${skipped} skipped > ${table.rows.length} rows`);
  return 'sets';
}

test('reader: random CSV texts give tables, bar sets that keep their invariants, or a documented message', () => {
  const seen = { empty: 0, error: 0, sets: 0 };
  forCases(500, (r) => {
    const text = randomCSV(r);
    const [kind, table] = attempt(() => E.parseCSV(text));
    if (kind === 'err') {
      assert.equal(table.message, EMPTY);
      assert.ok(!hasContent(text), 'a text with content was called empty');
      seen.empty++;
      return;
    }
    assert.ok(hasContent(text), 'a text without content parsed');
    assert.ok([',', '\t', ';'].includes(table.delimiter));
    for (const row of [table.headers, ...table.rows]) {
      assert.ok(Array.isArray(row) && row.length >= 1);
      for (const cell of row) assert.ok(typeof cell === 'string' && cell === cell.trim(), 'untrimmed cell ' + JSON.stringify(cell));
    }
    for (const row of table.rows) assert.ok(row.some((cell) => cell !== ''), 'a row of empty cells was kept');

    const headersBefore = structuredClone(table.headers);
    const auto = E.autoMap(table.headers);
    assert.deepEqual(table.headers, headersBefore);
    assert.deepEqual(Object.keys(auto), MAP_KEYS);
    for (const key of MAP_KEYS) assert.ok(Number.isInteger(auto[key]) && auto[key] >= -1 && auto[key] < table.headers.length);

    const map = randomMap(r, auto, table.headers.length);
    const tableBefore = structuredClone(table);
    const mapBefore = structuredClone(map);
    seen[checkBuild(table, map, attempt(() => E.buildBars(table, map)))]++;
    assert.deepEqual(table, tableBefore, 'buildBars changed its table');
    assert.deepEqual(map, mapBefore, 'buildBars changed its map');
  });
  if (CASES === null) {
    // The generator must reach every outcome, or the properties above would hold vacuously.
    for (const [outcome, n] of Object.entries(seen)) assert.ok(n > 0, 'no case ended in ' + outcome);
  }
});

// ---- random series and searches ---------------------------------------------------------------

const CAT_KEYS = Object.keys(E.CATS);

function randomSeries(r) {
  const n = r.pick([3, 4, 7, 10, 30, r.int(3, 120), r.int(100, 400)]);
  // Trading days with occasional long holes (suspensions).
  const days = [];
  let t = Date.UTC(r.int(1, 2100), r.int(0, 11), r.int(1, 28));
  for (let k = 0; k < n; k++) {
    days.push(t);
    t += DAY * (r.chance(0.03) ? r.int(5, 400) : r.int(1, 3));
  }
  if (r.chance(0.05)) {
    // One price all along: no range, no body, no shadows anywhere.
    const p = r.pick([0, 1, -2, 10]);
    return days.map((ts) => ({ d: gen.dateText(ts), t: ts, o: p, h: p, l: p, c: p, v: 0 }));
  }
  return gen.walkBars(r, n, {
    days,
    base: r.pick([0.05, 1, 20, 300, 5000]),
    vol: r.pick([0.001, 0.01, 0.02, 0.05, 0.12]),
    decimals: r.pick([0, 1, 2, 2, 3]),
    flatP: r.pick([0, 0, 0.05, 0.3]),
    jumpP: r.pick([0, 0.01, 0.05]),
    allowBad: r.chance(0.2),
  });
}

function randomParams(r) {
  const params = {};
  for (const [key, def] of Object.entries(E.DEFAULTS)) {
    if (!r.chance(0.2)) continue;
    params[key] = key.startsWith('doubleGap')
      ? r.pick([0, 1, 3, 6, 20, 80, 200])
      : r.pick([0, def, def * 2 * r.next(), def * 10, -def, NaN]);
  }
  return params;
}

function randomOptions(r, bars) {
  const opts = {};
  if (r.chance(0.7)) opts.cats = new Set(CAT_KEYS.filter(() => r.chance(0.5)));
  if (r.chance(0.8)) opts.n = r.pick([0, 1, 2, 5, 5, 10, 20, 60]);
  if (r.chance(0.5)) opts.params = randomParams(r);
  const someT = () => bars[r.int(0, bars.length - 1)].t + r.pick([0, 0, -DAY, DAY]);
  if (r.chance(0.4)) opts.fromTs = r.chance(0.1) ? 0 : someT();
  if (r.chance(0.4)) opts.toTs = someT();
  return opts;
}

function checkResults(bars, opts, res) {
  const N = opts.n === undefined || opts.n === 0 ? 5 : opts.n;
  const cats = opts.cats || new Set(CAT_KEYS);
  const inRange = (t) => !(opts.fromTs !== undefined && t < opts.fromTs) && !(opts.toTs !== undefined && t > opts.toTs);
  assert.ok(Array.isArray(res));
  res.forEach((x, k) => {
    assert.deepEqual(Object.keys(x), RESULT_FIELDS);
    assert.ok(Number.isInteger(x.idx) && x.idx >= 1 && x.idx < bars.length, 'idx ' + x.idx);
    assert.ok(cats.has(x.cat), 'category not asked for: ' + x.cat);
    assert.equal(x.catName, E.CATS[x.cat]);
    assert.ok([1, 0, -1].includes(x.dir));
    for (const f of ['label', 'note', 'zone', 'trend', 'position']) assert.equal(typeof x[f], 'string');
    // The search's shortcuts (one moving average for the whole series, joined position texts)
    // give exactly what the public context and statistics operations give for that bar.
    const ctx = E.contextOf(bars, x.idx);
    assert.deepEqual([x.zone, x.trend, x.position], [ctx.zone, ctx.trend, ctx.text]);
    // Statistics start where the pattern is known: its own bar, or a double's third bar after
    // its second extreme.
    assert.equal(x.confirmIdx, x.cat === 'double' ? x.idx + 3 : x.idx);
    assert.deepEqual([x.confirmDate, x.entry], [bars[x.confirmIdx].d, bars[x.confirmIdx].c]);
    assert.deepEqual(x.stats, E.forwardStats(bars, x.confirmIdx, N));
    const b = bars[x.idx];
    assert.ok(inRange(b.t), 'result outside the range: ' + b.d);
    assert.deepEqual([x.date, x.open, x.high, x.low, x.close, x.volume], [b.d, b.o, b.h, b.l, b.c, b.v]);
    if (k > 0) {
      const p = res[k - 1];
      assert.ok(p.idx < x.idx || (p.idx === x.idx && p.cat <= x.cat), `out of order: ${p.idx}/${p.cat} before ${x.idx}/${x.cat}`);
      if (p.idx === x.idx && p.cat === x.cat) {
        // Only a double bottom and a double top can end on one bar, the bottom first.
        assert.equal(x.cat, 'double');
        assert.deepEqual([p.dir, x.dir], [1, -1]);
      }
    }
    // Statistics: absent on the last bar, else over min(N, bars left) following bars.
    const left = bars.length - 1 - x.confirmIdx;
    if (left === 0) {
      assert.equal(x.stats ?? null, null);
    } else {
      const s = x.stats;
      assert.deepEqual(Object.keys(s), STATS_FIELDS);
      assert.equal(s.n, Math.min(N, left));
      assert.equal(s.full, s.n === N);
      assert.ok(Number.isInteger(s.upCount) && s.upCount >= 0 && s.upCount <= s.n);
      assert.ok(Object.is(s.upRatio, s.upCount / s.n));
      const e = bars[x.confirmIdx].c;
      assert.ok(Object.is(s.final, (bars[x.confirmIdx + s.n].c - e) / e), 'final');
    }
  });
}

test('search: detect on random series never throws, keeps its order and its fields, and narrowing only filters', () => {
  forCases(300, (r) => {
    const bars = randomSeries(r);
    const opts = randomOptions(r, bars);
    const barsBefore = structuredClone(bars);
    const optsBefore = structuredClone(opts);

    const res = E.detect(bars, opts);
    checkResults(bars, opts, res);

    // The same search over all categories and the whole series, then filtered, gives the very
    // same records: category choice and range never change a record's fields.
    const whole = E.detect(bars, { n: opts.n, params: opts.params });
    const cats = opts.cats || new Set(CAT_KEYS);
    const filtered = whole.filter((x) => cats.has(x.cat) && !(opts.fromTs !== undefined && bars[x.idx].t < opts.fromTs) && !(opts.toTs !== undefined && bars[x.idx].t > opts.toTs));
    assert.deepEqual(res, filtered);

    const N = opts.n === undefined || opts.n === 0 ? 5 : opts.n;
    const resBefore = structuredClone(res);
    const agg = E.aggregate(res, N);
    // a bar that is both directions of a category is one sample of it
    const full = res.filter((x) => x.stats && x.stats.full);
    assert.equal(agg.reduce((sum, g) => sum + g.count, 0), new Set(full.map((x) => x.cat + x.idx)).size);
    assert.equal(agg.reduce((sum, g) => sum + g.posCount + g.negCount, 0), full.filter((x) => x.dir !== 0).length);
    assert.deepEqual(res, resBefore, 'aggregate changed its results');
    const gaps = E.exRightsGaps(bars, r.pick([undefined, 0, 0.1, 0.15]));
    assert.ok(gaps.every((g, k) => g.idx >= 1 && g.idx < bars.length && (k === 0 || gaps[k - 1].idx < g.idx)));

    assert.deepEqual(bars, barsBefore, 'detect changed its bars');
    assert.deepEqual(opts, optsBefore, 'detect changed its options');
  });
});
