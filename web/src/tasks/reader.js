// The body of a large file (the text after its header line, as decoded pieces) read into
// columns, one list per symbol: the same sets and skipped count as buildBars over the rows of
// parseCSV, without a string per cell or a record per row (lineReader reads the lines into a
// rowTable). A generator yielding progress from 0 to 1; gives a packed build (packBuild), or
// { error } with the engine's sentence. With `consume` the pieces are let go (emptied from
// `pieces`) as they are read. With `live` ({ done, size }) the pieces are still arriving: at the
// end of those there are, the reader yields WAIT until more come or `live.done` says there are
// no more; `size` (at least the text's length) stands for the total in the progress; `read`
// counts the pieces read, and `drained()`, when set, is called as each is.
const READ_STEP = 65536; // characters read between two yields
const WAIT = Object.freeze({ wait: true });

function errorOf(e) {
  return e && typeof e.message === 'string' ? e.message : String(e);
}

function* readColumns(pieces, headerLine, map, consume, live) {
  let columns;
  try {
    columns = columnsOf(map);
  } catch (e) {
    return { error: errorOf(e) };
  }
  // The columns start at about the rows the text holds, guessed from its first lines.
  let total = 0;
  for (const p of pieces) total += p.length;
  if (live) total = Math.max(total, live.size);
  let cap = 1024;
  if (pieces.length) {
    const probe = pieces[0].slice(0, READ_STEP);
    const count = probe.split('\n').length;
    cap = Math.max(cap, Math.ceil((1.1 * total * count) / Math.max(1, probe.length)));
  }
  const dates = dateIds();
  const table = rowTable(cap, dates);
  yield* readLines(pieces, headerLine, columns, table, dates, consume, live, ALL_DATA);
  const pack = table.pack();
  return pack.symbols.length ? pack : { error: NO_DATA };
}

// The lines of the pieces read into `table` (the loop of readColumns, for a reader that fills one
// table from several files); rows without a symbol cell are `fallback`'s.
function* readLines(pieces, headerLine, columns, table, dates, consume, live, fallback) {
  const delim = parseCSV(headerLine).delimiter;
  let total = 0;
  for (const p of pieces) total += p.length;
  if (live) total = Math.max(total, live.size);
  const lines = lineReader(delim, headerLine, columns, table, dates, fallback);

  const letGo = (k) => {
    if (consume) pieces[k] = null;
    if (!live) return;
    live.read = k + 1;
    const drained = live.drained;
    live.drained = null;
    if (drained) drained();
  };
  let done = 0;
  let carry = '';
  for (let k = 0; ; k++) {
    while (live && !live.done && k === pieces.length) yield WAIT;
    if (k >= pieces.length) break;
    const piece = pieces[k];
    const final = (!live || live.done) && k === pieces.length - 1;
    const stop = final ? piece.length : piece.lastIndexOf('\n');
    if (stop < 0) {
      carry += piece;
      letGo(k);
      continue;
    }
    let pos = 0;
    if (carry !== '') {
      const nl = piece.indexOf('\n');
      const head = carry + piece.slice(0, nl < 0 ? piece.length : nl);
      lines(head, 0, head.length);
      pos = nl < 0 ? piece.length : nl + 1;
      carry = '';
    }
    while (pos < stop) {
      let end = piece.indexOf('\n', Math.min(stop, pos + READ_STEP));
      if (end < 0 || end > stop) end = stop;
      lines(piece, pos, end);
      pos = end + 1;
      yield Math.min(1, (done + pos) / total);
    }
    done += piece.length;
    if (!final) carry = piece.slice(stop + 1);
    // A reader that owns the text lets each piece go once it is read.
    letGo(k);
  }
  if (carry !== '') lines(carry, 0, carry.length);
  yield 1;
}
