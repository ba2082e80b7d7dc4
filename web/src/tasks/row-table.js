// Rows that make bars, in file order, in typed columns that grow by doubling: symbol, date, and the
// five values. Symbols are numbered in the order they first appear; `first` is the number of a
// symbol's first row that makes a bar, which orders the sets as the engine orders them. `cap` is
// the first guess at the row count, `dates` the date table (dateIds) the rows' dates are ids of.
function rowTable(cap, dates) {
  const dateTs = dates.ts;
  let colS = new Int32Array(cap);
  let colD = new Int32Array(cap);
  let colT = new Float64Array(cap);
  let colO = new Float64Array(cap);
  let colH = new Float64Array(cap);
  let colL = new Float64Array(cap);
  let colC = new Float64Array(cap);
  let colV = new Float64Array(cap);
  let rows = 0;
  let skipped = 0;
  // The values of the row being read: open, high, low, close, volume.
  const vals = new Float64Array(5);

  function grown(a) {
    const next = new a.constructor(cap);
    next.set(a);
    return next;
  }
  function grow() {
    cap *= 2;
    colS = grown(colS);
    colD = grown(colD);
    colT = grown(colT);
    colO = grown(colO);
    colH = grown(colH);
    colL = grown(colL);
    colC = grown(colC);
    colV = grown(colV);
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

  // The rows as the engine's sets, packed (packBuild).
  function pack() {
    const cols = { s: colS, d: colD, t: colT, o: colO, h: colH, l: colL, c: colC, v: colV };
    return packBuild(cols, rows, symbols, skipped, dates.text);
  }

  return { vals, add, skip, symbolOf, symbolAt, pack, count: () => rows };
}
