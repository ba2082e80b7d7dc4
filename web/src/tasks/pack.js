// The packed build: every set's bars as one typed array per column, and the engine's sets over it.

// The rows of readColumns as the engine's sets: per symbol in the order of its first row, each
// in the engine's date order (byDate), and only those of three bars or more. Packed as one typed
// array per column over every set: { symbols, replaced, offsets, d (date ids), t, o, h, l, c, v,
// dates (id → text), skipped }.
function packBuild(cols, rows, symbols, skipped, dateText) {
  const { s: colS, d: colD, t: colT } = cols;
  // Row numbers per symbol, in file order (a counting sort by symbol).
  const start = new Int32Array(symbols.length + 1);
  for (let r = 0; r < rows; r++) start[colS[r] + 1]++;
  for (let k = 0; k < symbols.length; k++) start[k + 1] += start[k];
  const fill = start.slice(0, symbols.length);
  const byRow = new Int32Array(rows);
  for (let r = 0; r < rows; r++) byRow[fill[colS[r]]++] = r;
  const order = [];
  for (let k = 0; k < symbols.length; k++) if (symbols[k].first !== Infinity) order.push(k);
  order.sort((a, b) => symbols[a].first - symbols[b].first);
  const picked = [];
  let total = 0;
  const rowTime = (r) => colT[r];
  for (const k of order) {
    const seq = byRow.subarray(start[k], start[k + 1]);
    const kept = byDate(seq, rowTime);
    if (kept >= 3) {
      picked.push({ k, seq: seq.subarray(0, kept), replaced: seq.length - kept });
      total += kept;
    }
  }
  // Rows already in their final places (every row kept, in set order): the columns as they are.
  let inPlace = total === rows;
  for (let p = 0, at = 0; p < picked.length && inPlace; p++) {
    const seq = picked[p].seq;
    for (let i = 0; i < seq.length && inPlace; i++) inPlace = seq[i] === at++;
  }
  if (inPlace) {
    const offsets = new Int32Array(picked.length + 1);
    picked.forEach((x, p) => {
      offsets[p + 1] = offsets[p] + x.seq.length;
    });
    // Trimmed to the rows: the columns grew ahead of them, and a buffer handed over whole
    // would carry the unused part along.
    const cut = (a) => (a.length === total ? a : a.slice(0, total));
    return {
      symbols: picked.map((x) => symbols[x.k].symbol), replaced: picked.map((x) => x.replaced), offsets,
      d: cut(colD), t: cut(colT), o: cut(cols.o), h: cut(cols.h), l: cut(cols.l), c: cut(cols.c), v: cut(cols.v), dates: dateText, skipped,
    };
  }
  // Column by column, each of the rows' columns let go once gathered (where its buffer can be
  // resized to nothing): the build holds one new column beside the rows' at a time, not two of
  // everything.
  const pack = { symbols: [], replaced: [], offsets: new Int32Array(picked.length + 1), dates: dateText, skipped };
  let at = 0;
  for (let p = 0; p < picked.length; p++) {
    pack.symbols.push(symbols[picked[p].k].symbol);
    pack.replaced.push(picked[p].replaced);
    at += picked[p].seq.length;
    pack.offsets[p + 1] = at;
  }
  const release = (a) => {
    if (a.buffer.resizable) a.buffer.resize(0);
  };
  release(colS);
  for (const key of ['d', 't', 'o', 'h', 'l', 'c', 'v']) {
    const from = cols[key];
    const to = new from.constructor(total);
    let n = 0;
    for (let p = 0; p < picked.length; p++) {
      const seq = picked[p].seq;
      for (let i = 0; i < seq.length; i++) to[n++] = from[seq[i]];
    }
    pack[key] = to;
    release(from);
  }
  return pack;
}

// The bars of set k of a packed build written into `pool`, a list of records reused from call to
// call (for a reader that keeps none of them); gives the pool, as long as the set.
function barsInto(pool, pack, k) {
  const from = pack.offsets[k];
  const n = pack.offsets[k + 1] - from;
  while (pool.length < n) pool.push({ d: '', t: 0, o: 0, h: 0, l: 0, c: 0, v: 0 });
  pool.length = n;
  for (let i = 0; i < n; i++) {
    const b = pool[i];
    const at = from + i;
    b.d = pack.dates[pack.d[at]];
    b.t = pack.t[at];
    b.o = pack.o[at];
    b.h = pack.h[at];
    b.l = pack.l[at];
    b.c = pack.c[at];
    b.v = pack.v[at];
  }
  return pool;
}

// The bars of set k of a packed build, as the engine's bar records.
function barsOf(pack, k) {
  const from = pack.offsets[k];
  const to = pack.offsets[k + 1];
  const out = new Array(to - from);
  for (let i = from; i < to; i++) {
    out[i - from] = { d: pack.dates[pack.d[i]], t: pack.t[i], o: pack.o[i], h: pack.h[i], l: pack.l[i], c: pack.c[i], v: pack.v[i] };
  }
  return out;
}

// Sets of bar records (a small file, the sample) as a packed build.
function packSets(sets) {
  let total = 0;
  for (const s of sets) total += s.bars.length;
  const pack = {
    symbols: [], replaced: [], offsets: new Int32Array(sets.length + 1), d: new Int32Array(total),
    t: new Float64Array(total), o: new Float64Array(total), h: new Float64Array(total), l: new Float64Array(total),
    c: new Float64Array(total), v: new Float64Array(total), dates: [], skipped: 0,
  };
  const ids = new Map();
  let at = 0;
  sets.forEach((s, k) => {
    pack.symbols.push(s.symbol);
    pack.replaced.push(s.replaced || 0);
    for (const b of s.bars) {
      let id = ids.get(b.d);
      if (id === undefined) {
        id = pack.dates.length;
        pack.dates.push(b.d);
        ids.set(b.d, id);
      }
      pack.d[at] = id;
      pack.t[at] = b.t;
      pack.o[at] = b.o;
      pack.h[at] = b.h;
      pack.l[at] = b.l;
      pack.c[at] = b.c;
      pack.v[at] = b.v;
      at++;
    }
    pack.offsets[k + 1] = at;
  });
  return pack;
}

const PACK_COLUMNS = ['offsets', 'd', 't', 'o', 'h', 'l', 'c', 'v'];

// The buffers of a packed build, for handing it to or from the worker without a copy.
function packBuffers(pack) {
  return PACK_COLUMNS.map((key) => pack[key].buffer);
}

// A copy of a packed build (its columns copied, the texts shared).
function copyPack(pack) {
  const out = Object.assign({}, pack);
  for (const key of PACK_COLUMNS) out[key] = pack[key].slice();
  return out;
}

// The engine's sets over a packed build: { symbol, bars, replaced } each, the bars made when
// first read and then kept (a whole market's bars as records would be twice the columns, and
// the page shows one symbol at a time).
function setsOf(pack) {
  return pack.symbols.map((symbol, k) => {
    const set = { symbol };
    Object.defineProperty(set, 'bars', {
      enumerable: true,
      configurable: true,
      get() {
        const bars = barsOf(pack, k);
        Object.defineProperty(set, 'bars', { value: bars, enumerable: true, writable: true, configurable: true });
        return bars;
      },
    });
    set.replaced = pack.replaced[k];
    return set;
  });
}
