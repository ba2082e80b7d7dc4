'use strict';
// The large-file reader (rows straight into columns) against the engine's own parse and build of
// the same text: the same sets, bars, replaced counts and skipped rows for random files full of
// the odd cells real exports have, cut into pieces at every kind of place.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadTasks } = require('../lib/engine');
const { rng } = require('../lib/gen');

const T = loadTasks(['readColumns', 'setsOf', 'packSets', 'copyPack']);
const E = T.ENGINE;

function drain(gen) {
  for (;;) {
    const r = gen.next();
    if (r.done) return r.value;
  }
}

// The body after the header line, cut into pieces of `cut` characters, read into columns and
// turned back into the engine's form.
function viaColumns(text, map, cut) {
  const nl = text.search(/\r\n?|\n/);
  const head = text.slice(0, nl);
  const body = text.slice(text[nl] === '\r' && text[nl + 1] === '\n' ? nl + 2 : nl + 1);
  const pieces = [];
  for (let a = 0; a < body.length; a += cut) pieces.push(body.slice(a, a + cut));
  const pack = drain(T.readColumns(pieces.length ? pieces : [''], head, map));
  if (pack.error) return { error: pack.error };
  return { sets: T.setsOf(pack), skipped: pack.skipped };
}

function viaEngine(text, map) {
  try {
    return E.buildBars(E.parseCSV(text), map);
  } catch (e) {
    return { error: e.message };
  }
}

const DATES = ['2024-01-05', '2024-1-7', '20240108', '2024/01/09', '2024-02-31', '2024-13-01', 'Jan 10, 2024', '', 'x',
  ' 2024-01-12', '"2024-01-11"', '2024年1月15日', '2024-01-05'];
const NUMS = ['10', '10.5', '-3', '1e3', '1,234', '"1,234.5"', 'abc', '', ' 12 ', '12.', '.5', '0x10', '-0', '-', '.',
  '1234567890123456', '9.99', '"7"', '1.5万', '\u00a012', '12\u3000', '+5', '5%'];
const SYMS = ['AAA', 'BBB', ' AAA', '', '"CCC"', '浦发银行', 'AAA ', '全部数据', 'D""D', '"E,F"'];

function randomFile(r) {
  const pick = (a) => a[r.int(0, a.length - 1)];
  const cols = ['date', 'open', 'high', 'low', 'close', 'volume', 'symbol'];
  const order = r.next() < 0.3 ? cols.slice().reverse() : cols;
  const delim = pick([',', ',', ';', '\t']);
  const lines = [order.join(delim)];
  const n = r.int(0, 60);
  let day = r.int(1, 20);
  for (let k = 0; k < n; k++) {
    const v = {};
    for (const c of cols) v[c] = pick(c === 'date' ? DATES : c === 'symbol' ? SYMS : NUMS);
    if (r.next() < 0.6) {
      // a row that holds, on a date near the last (repeats and steps back included)
      const base = 5 + r.int(0, 20);
      Object.assign(v, { open: String(base), high: String(base + 2), low: String(base - 1), close: String(base + 1) });
      day += r.int(-2, 3);
      v.date = '2024-03-' + String(Math.min(28, Math.max(1, day))).padStart(2, '0');
      if (r.next() < 0.5) v.symbol = pick(['AAA', 'BBB']);
    }
    let cells = order.map((c) => v[c]);
    if (r.next() < 0.05) cells = cells.slice(0, r.int(0, 6));
    let line = cells.join(delim);
    if (r.next() < 0.04) line = '';
    if (r.next() < 0.04) line = pick(['  ', delim + delim, '\u3000']);
    lines.push(line);
  }
  const sep = pick(['\n', '\r\n', '\n', '\n\r']);
  return lines.join(sep) + (r.next() < 0.5 ? sep : '');
}

test('columns hold exactly the sets, bars and skipped rows of the engine, whatever the cuts', () => {
  const r = rng(20261215);
  let compared = 0;
  let withBars = 0;
  for (let it = 0; it < 2500; it++) {
    const text = randomFile(r);
    const map = E.autoMap(E.parseCSV(text).headers);
    if (r.next() < 0.1) map.symbol = -1;
    if (r.next() < 0.05) map.volume = -1;
    const want = viaEngine(text, map);
    if (want.sets) withBars++;
    for (const cut of [1, 7, 64, 1 << 20]) {
      assert.equal(JSON.stringify(viaColumns(text, map, cut)), JSON.stringify(want), 'cut ' + cut + ' of ' + JSON.stringify(text));
      compared++;
    }
  }
  // Most files build; the rest fail with the engine's message, which the comparison covers too.
  assert.ok(withBars > 1000 && compared === 10000);
});

test('symbols coming back later, descending dates and numbers only the engine reads', () => {
  const text = [
    'date,open,high,low,close,volume,symbol',
    '2024-01-03,10,11,9,10.5,100,B',
    '2024-01-02,10,11,9,10.5,100,A',
    '2024-01-03,"1,010",1011,1009,1010,"2,000",A', // thousands separators through the engine
    '2024-01-02,bad,11,9,10.5,100,B', // skipped; B still comes first (its first row that holds)
    '2024-01-01,10,11,9,10.5,1e3,A',
    '2024-01-02,10,11,9,10.5,x,B', // volume not a number: 0
    '2024-01-01,10,11,9,10.5,5,B',
    '2024-01-01,20,21,19,20.5,6,B', // the same date again: replaces the row before
  ].join('\n');
  const map = E.autoMap(E.parseCSV(text).headers);
  const got = viaColumns(text, map, 40);
  assert.deepEqual(JSON.parse(JSON.stringify(got)), JSON.parse(JSON.stringify(viaEngine(text, map))));
  assert.deepEqual(got.sets.map((s) => s.symbol), ['B', 'A']);
  assert.deepEqual(got.sets[1].bars.map((b) => [b.d, b.o, b.v]), [['2024-01-01', 10, 1000], ['2024-01-02', 10, 100], ['2024-01-03', 1010, 2000]]);
  assert.deepEqual(got.sets[0].bars.map((b) => b.v), [6, 0, 100]);
  assert.equal(got.sets[0].replaced, 1);
  assert.equal(got.skipped, 1);
});

test('a packed build of record sets, and its copy, give the same bars back', () => {
  const text = ['date,open,high,low,close,volume,symbol', '2024-01-02,1,2,0.5,1.5,10,X', '2024-01-03,-0,2,-1,1.5,10,X',
    '2024-01-04,1,2,-1,1.5,0,X', '2024-01-04,1,2,-1,1.5,0,Y', '2024-01-05,1,2,-1,1.5,0,Y', '2024-01-08,1,2,-1,1.5,0,Y'].join('\n');
  const built = E.buildBars(E.parseCSV(text), E.autoMap(E.parseCSV(text).headers));
  const again = T.setsOf(T.copyPack(T.packSets(built.sets)));
  assert.equal(JSON.stringify(again), JSON.stringify(built.sets));
  assert.ok(Object.is(again[0].bars[1].o, -0));
});

test('long lists of doubles sort by their bits exactly as a typed-array sort orders them', () => {
  const S = loadTasks(['sortDoubles']);
  const r = rng(99);
  const odd = [NaN, -NaN, 0, -0, Infinity, -Infinity, 5e-324, -5e-324, Number.MAX_VALUE, -Number.MAX_VALUE, 1, -1];
  for (const n of [4096, 50000]) {
    const a = new Float64Array(n);
    for (let i = 0; i < n; i++) {
      const x = r.next();
      a[i] = x < 0.1 ? odd[r.int(0, odd.length - 1)] : x < 0.4 ? (r.int(-50, 50) / 100) : (r.next() - 0.5) * Math.pow(10, r.int(-300, 300));
    }
    const want = Float64Array.from(a).sort();
    const got = S.sortDoubles(Float64Array.from(a));
    assert.equal(got.length, n);
    for (let i = 0; i < n; i++) assert.ok(Object.is(got[i], want[i]), 'at ' + i + ': ' + got[i] + ' for ' + want[i]);
  }
  // Every value alike, and already in order: the passes that change nothing are skipped.
  for (const a of [new Float64Array(5000).fill(-2.5), Float64Array.from({ length: 5000 }, (_, i) => i - 2500)]) {
    assert.deepEqual(Array.from(S.sortDoubles(Float64Array.from(a))), Array.from(Float64Array.from(a).sort()));
  }
});
