'use strict';
// CSV reader: lines, delimiter, quoting, column map, dates, numbers and the bar series.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadEngine } = require('../lib/engine');

const E = loadEngine();

// UTC midnight of a YYYY-MM-DD text, years before 100 included.
const utc = (text) => {
  const [y, m, d] = text.split('-').map(Number);
  const x = new Date(0);
  x.setUTCFullYear(y, m - 1, d);
  return x.getTime();
};
const raises = (fn, message) => assert.throws(fn, (e) => e instanceof Error && e.message === message);
const load = (text) => {
  const t = E.parseCSV(text);
  return E.buildBars(t, E.autoMap(t.headers));
};

test('the engine exports exactly its fourteen names, in order', () => {
  assert.deepEqual(Object.keys(E), [
    'parseCSV', 'autoMap', 'buildBars', 'detect', 'aggregate', 'contextOf', 'forwardStats',
    'ma', 'median', 'pct', 'exRightsGaps', 'CATS', 'DEFAULTS', 'normalizeDate',
  ]);
});

test('parseCSV: lines, byte-order mark, line ends and blank lines', () => {
  const plain = 'date,open,high,low,close\n2024-01-02,1,2,0.5,1.5\n2024-01-03,1,2,0.5,1.5\n';
  const dressed = '\uFEFF\r\n \t\r\n' + plain.replace(/\n/g, '\r\n') + '\u3000\u00A0\r,, ,\r\n';
  assert.deepEqual(E.parseCSV(dressed), E.parseCSV(plain));
  assert.deepEqual(E.parseCSV(plain).rows, [['2024-01-02', '1', '2', '0.5', '1.5'], ['2024-01-03', '1', '2', '0.5', '1.5']]);
  for (const empty of [undefined, null, '', '\uFEFF', ' \r\n\t\n\u3000\uFEFF\n']) raises(() => E.parseCSV(empty), '文件内容为空');
});

test('parseCSV: delimiter chosen from the header line alone', () => {
  const cases = [
    ['date;open;high;low;close', ';'],
    ['a,b;c;d', ';'],
    ['a,b;c', ','],
    ['a\tb\tc,d', '\t'],
    ['a\tb;c', '\t'],
    ['only', ','],
    ['"a;b;c",d', ';'], // quotes are ignored when counting
  ];
  for (const [header, delim] of cases) assert.equal(E.parseCSV(header + '\nx').delimiter, delim, header);
  // data lines use the header's delimiter even where they hold others
  assert.deepEqual(E.parseCSV('a;b\n1,5;2').rows, [['1,5', '2']]);
});

test('parseCSV: quoting and field trimming', () => {
  const cases = [
    ['"1,234.50",x', ['1,234.50', 'x']],
    ['a"b"c,d', ['abc', 'd']],
    ['"say ""hi""",2', ['say "hi"', '2']],
    ['"open,rest,of line', ['open,rest,of line']],
    ['x,', ['x', '']],
    ['  a \t, \u00A0b\u3000', ['a', 'b']],
    ['" padded ",z', ['padded', 'z']],
  ];
  for (const [line, cells] of cases) assert.deepEqual(E.parseCSV('h1,h2\n' + line).rows, [cells], line);
  const t = E.parseCSV(' Date , Open \nx');
  assert.deepEqual(t.headers, ['Date', 'Open']);
  // a row keeps its own number of cells
  assert.deepEqual(E.parseCSV('a,b,c\n1\n1,2,3,4').rows, [['1'], ['1', '2', '3', '4']]);
});

test('autoMap: exact aliases first, then substrings, alias order over column order', () => {
  const cases = [
    [['trade_date', 'ts_code', 'open', 'high', 'low', 'close', 'vol'], { date: 0, open: 2, high: 3, low: 4, close: 5, volume: 6, symbol: 1 }],
    [['Adj Close', 'Close', 'Date', 'Open', 'High', 'Low'], { date: 2, open: 3, high: 4, low: 5, close: 1, volume: -1, symbol: -1 }],
    [['日期', '开盘', '最高', '最低', '收盘', '成交量', '代码'], { date: 0, open: 1, high: 2, low: 3, close: 4, volume: 5, symbol: 6 }],
    // one-letter aliases match any header holding the letter
    [['  ADJUSTED \t CLOSE ', 'when'], { date: -1, open: 0, high: 1, low: 0, close: 0, volume: -1, symbol: -1 }],
    [['x'], { date: -1, open: -1, high: -1, low: -1, close: -1, volume: -1, symbol: -1 }],
  ];
  for (const [headers, map] of cases) assert.deepEqual(E.autoMap(headers), map, headers.join('|'));
  assert.deepEqual(E.autoMap(undefined).date, -1);
});

test('normalizeDate: the fixed forms, the general forms and refusals', () => {
  const cases = [
    ['2024-01-05', '2024-01-05'],
    ['2024/1/5', '2024-01-05'],
    ['2024.1.5', '2024-01-05'],
    ['2024年1月5日', '2024-01-05'],
    ['20240105', '2024-01-05'],
    ['2024-01-05 15:00:00', '2024-01-05'],
    ['2024-1-5T09:30:00+08:00', '2024-01-05'],
    ['\u3000 2024-01-05 \uFEFF', '2024-01-05'],
    ['0099-03-01', '0099-03-01'],
    ['1-5-2024', '2024-01-05'],
    ['1/5/2024', '2024-01-05'],
    ['12.31.2023', '2023-12-31'],
    ['5 January 2024', '2024-01-05'],
    ['05-Jan-2024', '2024-01-05'],
    ['Jan 5, 2024', '2024-01-05'],
    ['january 5 2024', '2024-01-05'],
    ['Jan. 5, 2024', '2024-01-05'],
    ['Fri, Jan 5, 2024', '2024-01-05'],
    ['Sept 30, 2024 10:00', '2024-09-30'],
    ['2024/13/01', null],
    ['13-1-2024', null],
    ['Feb 30, 2024', null],
    ['Foo 5, 2024', null],
    ['', null],
    [undefined, null],
    ['abc', null],
    ['2024-00-10', null],
  ];
  for (const [cell, want] of cases) {
    const got = E.normalizeDate(cell);
    assert.equal(got === null ? null : got.text, want, String(cell));
    if (got) assert.equal(got.ts, utc(got.text), String(cell));
  }
  // a day beyond the month's end keeps its text and counts on in the timestamp
  assert.deepEqual(E.normalizeDate('2024-02-30'), { text: '2024-02-30', ts: Date.UTC(2024, 2, 1) });
  assert.deepEqual(E.normalizeDate(20240105), { text: '2024-01-05', ts: Date.UTC(2024, 0, 5) });
  // years before 100 are calendar years, not 19xx
  assert.equal(E.normalizeDate('0050-01-02').ts, -60589209600000);
});

test('buildBars: required columns and the failures', () => {
  raises(() => E.buildBars(null, {}), '未解析到数据');
  raises(() => E.buildBars({ rows: [] }, {}), '未解析到数据');
  const t = E.parseCSV('date,open,high,low,close');
  raises(() => E.buildBars(t, E.autoMap(t.headers)), '没有可用数据，请检查日期与价格列');
  raises(() => load('foo,bar\n1,2'), '缺少必要列：date');
  raises(() => load('date,high,最低,收盘\n2024-01-01,1,1,1'), '缺少必要列：open');
  const full = { date: 0, open: 1, high: 2, low: 3, close: 4 };
  for (const key of ['date', 'open', 'high', 'low', 'close']) {
    raises(() => E.buildBars(t, { ...full, [key]: -1 }), '缺少必要列：' + key);
    raises(() => E.buildBars(t, { ...full, [key]: undefined }), '缺少必要列：' + key);
  }
  raises(() => E.buildBars(t, undefined), '缺少必要列：date');
});

test('buildBars: numbers as written in real files', () => {
  const cells = [
    ['"1,234.50"', 1234.5],
    ['12.5%', 12.5],
    ['12.5％', 12.5],
    ['+3.2', 3.2],
    ['1.2万', 1.2],
    ['  7 ', 7],
    ['1e2x', 100],
    ['2e', 2],
    ['.5', 0.5],
    ['5.', 5],
    ['-4', -4],
    ['0x10', 0],
    ['0b1', 0],
    ['1.2.3', 1.2],
    ['12 34', 12],
  ];
  for (const [cell, want] of cells) {
    const csv = `date,open,high,low,close\n2024-01-01,${cell},${cell},${cell},${cell}\n2024-01-02,1,1,1,1\n2024-01-03,1,1,1,1`;
    assert.equal(load(csv).sets[0].bars[0].c, want, cell);
  }
  for (const bad of ['-', 'abc', 'Infinity', '1e999', '']) {
    const csv = `date,open,high,low,close\n2024-01-01,1,1,1,${bad}\n2024-01-02,1,1,1,1\n2024-01-03,1,1,1,1\n2024-01-04,1,1,1,1`;
    assert.equal(load(csv).skipped, 1, JSON.stringify(bad));
  }
});

test('buildBars: validation, symbols, order and duplicates', () => {
  const csv = [
    'code,date,open,high,low,close,volume',
    'B,2024-01-03,10,11,9,10.5,300',
    'A,2024-01-05,10,11,9,10.5,abc',
    'A,2024-01-04,10,11,9,10.5,100',
    'A,2024-01-03,10,11,9,10.5,100',
    'A,2024-01-04,20,21,19,20.5,200', // same date again: this later row wins
    'B,2024-01-02,10,11,9,10.5,1,000',
    'A,2024-01-06,10.5,10,9,10,1', // open above high: rejected
    'A,2024-01-07,10,11,12,10.5,1', // low above high: rejected
    'A,not a date,10,11,9,10.5,1', // rejected
    'A,2024-01-08,0,0,0,0,1', // zero prices are fine
    'C,2024-01-08,1,1,1,1,1',
    'C,2024-01-09,1,1,1,1,1', // only two bars: dropped silently
    ',2024-01-01,1,2,0,1,1',
    ',2024-01-02,1,2,0,1,1',
    ',2024-01-03,1,2,0,1,1',
    'B,2024-01-01,10,11,9,10.5,',
  ].join('\n');
  const { sets, skipped } = load(csv);
  assert.equal(skipped, 3);
  assert.deepEqual(sets.map((s) => s.symbol), ['B', 'A', '全部数据']);
  // Each set counts its rows replaced by a later row of the same date.
  assert.deepEqual(sets.map((s) => s.replaced), [0, 1, 0]);
  const A = sets[1].bars;
  assert.deepEqual(A.map((b) => b.d), ['2024-01-03', '2024-01-04', '2024-01-05', '2024-01-08']);
  assert.deepEqual(A[1], { d: '2024-01-04', t: Date.UTC(2024, 0, 4), o: 20, h: 21, l: 19, c: 20.5, v: 200 });
  assert.equal(A[2].v, 0); // volume that is not a number reads 0, the row stays
  assert.deepEqual(Object.keys(A[0]), ['d', 't', 'o', 'h', 'l', 'c', 'v']);
  assert.deepEqual(sets[0].bars.map((b) => [b.d, b.v]), [['2024-01-01', 0], ['2024-01-02', 1], ['2024-01-03', 300]]);
});

test('buildBars: symbols keep first-appearance order whatever they look like', () => {
  const names = ['600519', 'constructor', '000001', '__proto__', '2'];
  const lines = ['symbol,date,open,high,low,close'];
  for (let d = 1; d <= 3; d++) for (const n of names) lines.push(`${n},2024-01-0${d},1,1,1,1`);
  assert.deepEqual(load(lines.join('\n')).sets.map((s) => s.symbol), names);
});

test('buildBars: descending files and mixed orders sort stably; inputs stay untouched', () => {
  const lines = ['date,open,high,low,close'];
  for (let d = 9; d >= 1; d--) lines.push(`2024-01-0${d},${d},${d},${d},${d}`);
  const bars = load(lines.join('\n')).sets[0].bars;
  assert.deepEqual(bars.map((b) => b.c), [1, 2, 3, 4, 5, 6, 7, 8, 9]);
  const mixed = E.parseCSV('date,open,high,low,close\n2024-01-03,3,3,3,3\n2024-01-01,1,1,1,1\n2024-01-03,4,4,4,4\n2024-01-02,2,2,2,2\n2024-01-01,5,5,5,5');
  const snapshot = JSON.stringify(mixed);
  const map = E.autoMap(mixed.headers);
  const got = E.buildBars(mixed, map).sets[0].bars;
  assert.deepEqual(got.map((b) => b.c), [5, 2, 4]);
  assert.equal(JSON.stringify(mixed), snapshot);
});

test('hostile files: too many columns refused before the rows, a huge quoted header cell read whole', () => {
  const header = (n) => Array.from({ length: n }, (_, i) => 'c' + i).join(',');
  const cases = [
    // header, what parseCSV answers
    [header(1000), 1000],
    [header(1001), '文件有 1001 列，超过 1000 列的上限，不是日线数据文件'],
    [header(200000), '文件有 200000 列，超过 1000 列的上限，不是日线数据文件'],
  ];
  for (const [head, want] of cases) {
    const text = head + '\n' + head.replace(/c[0-9]+/g, '1');
    if (typeof want === 'number') assert.equal(E.parseCSV(text).headers.length, want);
    else raises(() => E.parseCSV(text), want);
  }
  // An unpaired quote folds the rest of the header into one cell; 4 MB of quoted text stay one cell.
  const big = 'x'.repeat(4 << 20);
  const t = E.parseCSV('date,"' + big + '""q",close\n2024-01-02,1,2');
  assert.deepEqual([t.headers.length, t.headers[1].length, t.headers[1].slice(-2), t.headers[2]], [3, big.length + 2, '"q', 'close']);
  assert.deepEqual(E.parseCSV('date,"open,high,low,close,volume\n1,2').headers, ['date', 'open,high,low,close,volume']);
});
