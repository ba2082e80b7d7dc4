// Rows that make bars, in file order, in typed columns that grow by doubling: symbol, date, and the
// five values. Symbols are numbered in the order they first appear; `first` is the number of a
// symbol's first row that makes a bar, which orders the sets as the engine orders them. `cap` is
// the first guess at the row count, `dates` the date table (dateIds) the rows' dates are ids of.
function rowTable(cap, dates) {
  const dateTs = dates.ts;
  let colS = column(Int32Array, cap);
  let colD = column(Int32Array, cap);
  let colT = column(Float64Array, cap);
  let colO = column(Float64Array, cap);
  let colH = column(Float64Array, cap);
  let colL = column(Float64Array, cap);
  let colC = column(Float64Array, cap);
  let colV = column(Float64Array, cap);
  let rows = 0;
  let skipped = 0;
  // The values of the row being read: open, high, low, close, volume.
  const vals = new Float64Array(5);

  function grow() {
    cap *= 2;
    colS = resized(colS, cap);
    colD = resized(colD, cap);
    colT = resized(colT, cap);
    colO = resized(colO, cap);
    colH = resized(colH, cap);
    colL = resized(colL, cap);
    colC = resized(colC, cap);
    colV = resized(colV, cap);
  }

  const symbols = [];
  const symbolIds = new Map();
  let last = -1;
  let lastText = null;
  function symbolId(text) {
    let id = symbolIds.get(text);
    if (id === undefined) {
      id = symbols.length;
      symbols.push({ symbol: text, first: Infinity });
      symbolIds.set(text, id);
    }
    last = id;
    lastText = text;
    return id;
  }

  // The number of a symbol; rows of one symbol mostly come together, so the last one is tried first.
  function symbolOf(text) {
    return last >= 0 && lastText === text ? last : symbolId(text);
  }

  // The same for the symbol cell s[x, x + n), compared in place while it repeats.
  function symbolAt(s, x, n) {
    return last >= 0 && lastText.length === n && s.startsWith(lastText, x) ? last : symbolId(s.slice(x, x + n));
  }

  // One row with its date and the values in vals; the volume is 0 where it is not a finite number.
  function add(sym, date) {
    if (!holdsBar(vals[0], vals[1], vals[2], vals[3])) {
      skipped++;
      return;
    }
    if (rows < symbols[sym].first) symbols[sym].first = rows;
    if (rows === cap) grow();
    const r = rows++;
    colS[r] = sym;
    colD[r] = date;
    colT[r] = dateTs[date];
    colO[r] = vals[0];
    colH[r] = vals[1];
    colL[r] = vals[2];
    colC[r] = vals[3];
    colV[r] = Number.isFinite(vals[4]) ? vals[4] : 0;
  }

  // A row that makes no bar before its values are read (no date).
  function skip() {
    skipped++;
  }

  // The rows as the engine's sets, packed (packBuild); the columns trimmed to the rows where that
  // costs no copy (packBuild trims the others).
  function pack() {
    const trim = (a) => (a.buffer.resizable ? resized(a, rows) : a);
    const cols = { s: trim(colS), d: trim(colD), t: trim(colT), o: trim(colO), h: trim(colH), l: trim(colL), c: trim(colC), v: trim(colV) };
    colS = colD = colT = colO = colH = colL = colC = colV = null;
    return packBuild(cols, rows, symbols, skipped, dates.text);
  }

  return { vals, add, skip, symbolOf, symbolAt, pack, count: () => rows };
}

// A column of n values. Where buffers can be resized it grows and shrinks in place: a copy at
// each doubling holds the old column and the new one at once, and a trimmed copy the whole
// column twice. Room is reserved for a few doublings; past it a column is copied.
const COLUMN_ROOM = 4;
function column(Type, n) {
  const bytes = Math.max(1, n) * Type.BYTES_PER_ELEMENT;
  const most = Math.min(2 ** 31, bytes * COLUMN_ROOM);
  try {
    const buf = new ArrayBuffer(bytes, { maxByteLength: most });
    if (buf.resizable) return new Type(buf, 0, n);
  } catch (e) {
    // no resizable buffers here
  }
  return new Type(n);
}

// Column a with room for n values (its first values kept), in place where it can be.
function resized(a, n) {
  const buf = a.buffer;
  const bytes = n * a.BYTES_PER_ELEMENT;
  if (buf.resizable && bytes <= buf.maxByteLength) {
    buf.resize(bytes);
    return new a.constructor(buf, 0, n);
  }
  const next = column(a.constructor, n);
  next.set(n < a.length ? a.subarray(0, n) : a);
  return next;
}
