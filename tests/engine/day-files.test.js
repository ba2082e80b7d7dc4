'use strict';
// Many files read into one build, and terminal .day files: the price step of each kind of
// security, damaged files, and the bars of one symbol from two files merged by date.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { loadTasks } = require('../lib/engine');

const T = loadTasks(['readFiles', 'filePump', 'WAIT', 'barsOf']);

// .day bytes from records [YYYYMMDD, open, high, low, close, volume] (prices as the integers
// the file holds).
function dayBytes(records) {
  const buf = Buffer.alloc(records.length * 32);
  records.forEach((r, k) => {
    const at = k * 32;
    buf.writeUInt32LE(r[0], at);
    for (let f = 1; f <= 4; f++) buf.writeUInt32LE(r[f], at + 4 * f);
    buf.writeFloatLE(r[4] * r[5], at + 20);
    buf.writeUInt32LE(r[5], at + 24);
  });
  return buf;
}

const plainRecords = (n, base, from = 20240102) => Array.from({ length: n }, (_, k) => [from + k, base + k, base + k + 20, base + k - 10, base + k + 5, 1000 + k]);

const file = (name, bytes) => ({ file: new Blob([bytes]), name, symbol: name.replace(/\..*$/, '') });
// A file whose every read fails, as one removed after it was chosen.
const gone = (name) => ({ file: { arrayBuffer: () => Promise.reject(new Error('gone')) }, name, symbol: name });

// Runs the many-file reader to its end over the files' bytes, as the runner's slices would.
async function read(list) {
  const notes = [];
  const arrived = new Array(list.length);
  const pump = T.filePump(list.map((f) => f.file), (i, buf) => { arrived[i] = buf; });
  const gen = T.readFiles(list, arrived, notes, pump.doneTo);
  for (;;) {
    const r = gen.next();
    if (r.done) return { pack: r.value, notes };
    if (r.value === T.WAIT) await new Promise((ok) => setTimeout(ok, 1));
  }
}

const setOf = (pack, symbol) => {
  const k = pack.symbols.indexOf(symbol);
  assert.ok(k >= 0, symbol + ' in ' + pack.symbols.join(' '));
  return { bars: T.barsOf(pack, k), replaced: pack.replaced[k] };
};

test('.day prices: each kind of security divided by its own step, to the double its decimal text gives', async () => {
  // [file name, the integer in the file, the price as text]
  const cases = [
    ['sh600000.day', 1234, '12.34'], // main board share
    ['sh688981.day', 5678, '56.78'], // STAR share
    ['sh000001.day', 312345, '3123.45'], // Shanghai index
    ['sh510300.day', 4123, '4.123'], // ETF
    ['sh501018.day', 1107, '1.107'], // older fund
    ['sh520990.day', 987, '0.987'], // ETF under 52
    ['sh560010.day', 1023, '1.023'], // ETF under 56
    ['sh588000.day', 1031, '1.031'], // STAR ETF
    ['sh900901.day', 351, '0.351'], // B share in US dollars
    ['sh113050.day', 110250, '110.25'], // convertible bond
    ['sz000001.day', 1023, '10.23'], // a bank, not the index
    ['sz300750.day', 20345, '203.45'], // ChiNext share
    ['sz399001.day', 1012345, '10123.45'], // Shenzhen index
    ['sz200002.day', 789, '7.89'], // B share in Hong Kong dollars
    ['sz159915.day', 2345, '2.345'], // ETF
    ['sz161725.day', 812, '0.812'], // LOF
    ['sz180101.day', 2890, '2.89'], // REIT
    ['sz123456.day', 123450, '123.45'], // convertible bond
    ['bj830799.day', 1550, '15.5'], // Beijing share
    ['bj920002.day', 2001, '20.01'], // Beijing share, new codes
  ];
  const list = cases.map(([name, p]) => file(name, dayBytes([20240102, 20240103, 20240104].map((d) => [d, p, p + 1, p - 1, p, 100]))));
  const { pack, notes } = await read(list);
  assert.deepEqual(notes, []);
  for (const [name, , price] of cases) {
    const symbol = name.slice(2, 8) + '.' + name.slice(0, 2).toUpperCase();
    const bar = setOf(pack, symbol).bars[0];
    assert.equal(bar.o, Number(price), name);
    assert.equal(bar.c, Number(price), name);
    assert.equal(bar.d, '2024-01-02');
    assert.equal(bar.v, 100);
  }
  // The same code on two markets is two symbols.
  assert.notEqual(setOf(pack, '000001.SH').bars[0].o, setOf(pack, '000001.SZ').bars[0].o);
});

test('a damaged .day file: a short tail, a date that is no day, a bar that breaks the rules; the other records load', async () => {
  const good = plainRecords(6, 1000);
  const truncated = Buffer.concat([dayBytes(good), Buffer.alloc(10)]);
  const badDate = good.map((r, k) => (k === 2 ? [20230230].concat(r.slice(1)) : r));
  const badBar = good.map((r, k) => (k === 3 ? [r[0], 1000, 990, 980, 1005, 1] : r)); // high below close
  const { pack, notes } = await read([
    file('sh600001.day', truncated), file('sh600002.day', dayBytes(badDate)), file('sh600003.day', dayBytes(badBar)),
    file('sh600004.day', dayBytes([[20240102, 1, 2, 1, 1, 1], [0, 1, 2, 1, 1, 1], [20241301, 1, 2, 1, 1, 1]].concat(good.slice(0, 3)))),
  ]);
  assert.equal(setOf(pack, '600001.SH').bars.length, 6);
  assert.deepEqual(setOf(pack, '600002.SH').bars.map((b) => b.d), ['2024-01-02', '2024-01-03', '2024-01-05', '2024-01-06', '2024-01-07']);
  assert.deepEqual(setOf(pack, '600003.SH').bars.map((b) => b.d), ['2024-01-02', '2024-01-03', '2024-01-04', '2024-01-06', '2024-01-07']);
  const said = notes.map((n) => n.name + '：' + n.message);
  assert.equal(said.length, 5, said.join('\n'));
  assert.match(said[0], /^sh600001\.day：文件大小 202 字节不是 32 的整数倍.*末尾不完整的 10 字节已忽略/);
  assert.match(said[1], /^sh600002\.day：第 3 条记录的日期不是有效日期（20230230），已跳过/);
  assert.match(said[2], /^sh600003\.day：第 4 条记录的价格不成K线（开 10，高 9\.9，低 9\.8，收 10\.05），已跳过/);
  assert.match(said[3], /^sh600004\.day：第 2 条记录的日期不是有效日期（0）/);
  assert.match(said[4], /^sh600004\.day：另有 1 条记录无法读取/);
  assert.equal(pack.skipped, 4);
});

test('many files: one symbol from two files merged by date (the later file wins), names as symbols, refused files told', async () => {
  const csv = (rows) => 'date,open,high,low,close,volume\n' + rows.map((r) => r.join(',')).join('\n') + '\n';
  const early = csv([['2024-01-02', 10, 11, 9, 10.5, 1], ['2024-01-03', 10, 11, 9, 10.6, 1], ['2024-01-04', 10, 11, 9, 10.7, 1]]);
  const late = csv([['2024-01-04', 20, 21, 19, 20.7, 2], ['2024-01-05', 20, 21, 19, 20.8, 2], ['2024-01-08', 20, 21, 19, 20.9, 2]]);
  const day = dayBytes([[20240109, 2100, 2200, 2000, 2150, 3], [20240110, 2150, 2250, 2100, 2200, 3], [20240105, 3000, 3100, 2900, 3050, 3]]);
  const { pack, notes } = await read([
    file('600000.SH.csv', early), file('600000.SH-late.csv', late), gone('600001.csv'),
    file('bad.csv', 'when,price\n2024-01-02,1\n'), file('sh600000.day', day), file('600000.day', dayBytes(plainRecords(3, 10))),
  ].map((f) => (f.name.startsWith('600000.SH') ? Object.assign(f, { symbol: '600000.SH' }) : f)));
  const merged = setOf(pack, '600000.SH');
  assert.deepEqual(merged.bars.map((b) => [b.d, b.c]), [
    ['2024-01-02', 10.5], ['2024-01-03', 10.6], ['2024-01-04', 20.7], ['2024-01-05', 30.5], ['2024-01-08', 20.9], ['2024-01-09', 21.5], ['2024-01-10', 22],
  ]);
  assert.equal(merged.replaced, 2);
  assert.deepEqual(notes, [
    { name: '600001.csv', message: '文件无法读取' },
    { name: 'bad.csv', message: '缺少必要列：date' },
    { name: '600000.day', message: '文件名应为 sh、sz 或 bj 加 6 位代码（如 sh600000.day），无法确定价格单位' },
  ]);
  assert.deepEqual(pack.symbols, ['600000.SH']);
});

test('many files: a file in the Chinese code page is read as GB18030, its symbol column kept', async () => {
  const bytes = fs.readFileSync(path.join(__dirname, '..', 'fixtures', 'gbk-sheet.csv'));
  const { pack, notes } = await read([file('gbk-sheet.csv', bytes), file('sh600036.day', dayBytes(plainRecords(3, 3000)))]);
  assert.deepEqual(notes, []);
  assert.deepEqual(pack.symbols, ['600000', '600036.SH']);
  const bars = setOf(pack, '600000').bars;
  assert.equal(bars.length, 40);
  assert.deepEqual([bars[0].d, bars[0].o, bars[0].h, bars[0].l, bars[0].c, bars[0].v], ['2024-01-02', 10, 10.12, 9.9, 10.02, 100000]);
});
