// Terminal daily-bar files (.day): no header, one 32-byte little-endian record per trading day,
// oldest first: date as the integer YYYYMMDD, open, high, low and close as unsigned integers in
// units of the security's price step, turnover (float32, not kept), volume in shares, one unused
// word. Read straight into a row table (rowTable), a piece of bytes at a time.
const DAY_RECORD = 32;

// What a price integer is divided by, per market, by the longest code prefix that matches. A
// wrong row shows as prices ten times too high or too low for every file of its kind, so each
// row says what it covers. Codes of no row are priced in cents, as most securities are.
const DAY_DIVISORS = Object.freeze({
  sh: [
    ['60', 100], // A shares, main board
    ['68', 100], // A shares, STAR market
    ['000', 100], // indices (000001 is the composite)
    ['50', 1000], // closed-end and older funds
    ['51', 1000], // ETFs
    ['52', 1000], // ETFs (cross-border, commodity)
    ['53', 1000], // ETFs
    ['56', 1000], // ETFs
    ['58', 1000], // ETFs (STAR) and REITs
    ['900', 1000], // B shares, quoted in US dollars to a tenth of a cent
    ['10', 1000], // government and treasury bonds
    ['11', 1000], // corporate and convertible bonds
    ['12', 1000], // corporate bonds
  ],
  sz: [
    ['00', 100], // A shares, main board (000001 is a bank, not an index)
    ['30', 100], // A shares, ChiNext
    ['39', 100], // indices
    ['200', 100], // B shares, quoted in Hong Kong dollars to the cent
    ['15', 1000], // ETFs
    ['16', 1000], // LOFs
    ['18', 1000], // REITs and closed-end funds
    ['12', 1000], // bonds and convertibles
  ],
  bj: [
    ['43', 100], // Beijing exchange shares (moved from the NEEQ)
    ['83', 100], // Beijing exchange shares
    ['87', 100], // Beijing exchange shares
    ['92', 100], // Beijing exchange shares (the codes given out since 2024)
  ],
});

// The divisor of a security's prices; dividing (not multiplying by 0.01) gives the very double
// that parsing the decimal text gives, so these prices equal those of a CSV.
function dayDivisor(market, code) {
  let best = '';
  let divisor = 100;
  for (const [prefix, d] of DAY_DIVISORS[market] || []) {
    if (prefix.length > best.length && code.startsWith(prefix)) {
      best = prefix;
      divisor = d;
    }
  }
  return divisor;
}

// The market and code a .day file's name carries (sh600000.day), or null.
function dayName(name) {
  const m = /^(sh|sz|bj)(\d{6})\.day$/i.exec(String(name));
  return m ? { market: m[1].toLowerCase(), code: m[2] } : null;
}

function isDayFile(name) {
  return /\.day$/i.test(String(name));
}

// Reads the records of one .day file into `table` as the bars of `symbol`. `src` ({ pieces,
// live }) is filled with the file's bytes as they are read (ArrayBuffers; live.done once the
// last has come); the generator yields WAIT while it waits for more, and a count of records read
// otherwise. Records whose date is no real date, or whose prices break the bar rules, are left
// out and told in `notes` ({ name, message }), with their number; the others all load.
function* readDayRecords(src, name, symbol, divisor, table, dates, notes) {
  const { pieces, live } = src;
  const vals = table.vals;
  const sym = table.symbolOf(symbol);
  const tell = (message) => notes.push({ name, message });
  let bad = 0;
  const badRecord = (n, why) => {
    if (bad++ === 0) tell('第 ' + n + ' 条记录' + why + '，已跳过');
  };
  let carry = new Uint8Array(0);
  let record = 0;
  let bytes = 0;
  for (let k = 0; ; k++) {
    while (!live.done && k === pieces.length) yield WAIT;
    if (k >= pieces.length) break;
    let buf = new Uint8Array(pieces[k]);
    pieces[k] = null;
    bytes += buf.length;
    if (carry.length) {
      const joined = new Uint8Array(carry.length + buf.length);
      joined.set(carry);
      joined.set(buf, carry.length);
      buf = joined;
    }
    const whole = buf.length - (buf.length % DAY_RECORD);
    const view = new DataView(buf.buffer, buf.byteOffset, whole);
    for (let at = 0; at < whole; at += DAY_RECORD) {
      record++;
      const ymd = view.getUint32(at, true);
      const date = dates.ymd(ymd);
      vals[0] = view.getUint32(at + 4, true) / divisor;
      vals[1] = view.getUint32(at + 8, true) / divisor;
      vals[2] = view.getUint32(at + 12, true) / divisor;
      vals[3] = view.getUint32(at + 16, true) / divisor;
      vals[4] = view.getUint32(at + 24, true);
      if (date < 0) {
        badRecord(record, '的日期不是有效日期（' + ymd + '）');
        table.skip();
      } else if (!holdsBar(vals[0], vals[1], vals[2], vals[3])) {
        badRecord(record, '的价格不成K线（开 ' + vals[0] + '，高 ' + vals[1] + '，低 ' + vals[2] + '，收 ' + vals[3] + '）');
        table.skip();
      } else {
        table.add(sym, date);
      }
      if ((record & 4095) === 0) yield record;
    }
    carry = buf.slice(whole);
  }
  if (bad > 1) tell('另有 ' + (bad - 1) + ' 条记录无法读取，已跳过');
  if (carry.length) {
    tell('文件大小 ' + bytes + ' 字节不是 32 的整数倍（文件可能损坏或仍在写入），末尾不完整的 ' + carry.length + ' 字节已忽略');
  }
  return record;
}
