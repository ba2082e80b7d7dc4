// The lines of a large file's body read into a row table (rowTable). The usual line (no quote, no
// carriage return, every needed cell present and unpadded) is read in place: plain decimals and
// YYYY-MM-DD dates from their characters, other numbers by the engine's num, other dates and
// symbols through the tables of the texts already seen. Any other line is split by the engine's
// own parser, under the file's header line. Gives lines(s, a, b), which reads the lines of s[a, b)
// (b at a line break or the text's end). Rows without a symbol cell are `fallback`'s.
function lineReader(delim, headerLine, columns, table, dates, fallback) {
  const { d: cD, o: cO, h: cH, l: cL, c: cC, v: cV, s: cS } = columns;
  const width = Math.max(cD, cO, cH, cL, cC, cV, cS) + 1;
  const starts = new Int32Array(width);
  const used = Int32Array.from([cD, cO, cH, cL, cC, cV, cS].filter((col, k) => k < 5 || col >= 0));
  const ends = new Int32Array(width);
  const { vals, add, skip, symbolOf, symbolAt } = table;
  const dateOf = dates.of;
  const isoDateAt = dates.isoAt;

  // A value cell s[a, b): a plain decimal read in place, anything else by the engine's num.
  function valueAt(s, a, b, f) {
    const x = plainDecimal(s, a, b);
    vals[f] = x === x ? x : num(s.slice(a, b));
  }

  // A line the reader does not read in place: split and trimmed by the engine's parser.
  function slowLine(line) {
    const row = parseCSV(headerLine + '\n' + line).rows[0];
    if (row === undefined) return;
    const dCell = row[cD];
    const date = dateOf(dCell === undefined ? '' : dCell);
    if (date < 0) {
      skip();
      return;
    }
    const cols = [cO, cH, cL, cC, cV];
    for (let f = 0; f < 5; f++) vals[f] = cols[f] >= 0 ? num(row[cols[f]]) : 0;
    const sCell = cS >= 0 ? row[cS] : undefined;
    add(symbolOf(sCell === undefined || sCell === '' ? fallback : sCell), date);
  }

  // One line s[a, e), without its line break; not empty.
  function line(s, a, e) {
    let p = a;
    for (let col = 0; col < width; col++) {
      if (p > e) return slowLine(s.slice(a, e));
      let d = s.indexOf(delim, p);
      if (d < 0 || d > e) d = e;
      starts[col] = p;
      ends[col] = d;
      p = d + 1;
    }
    // Required cells present and unpadded, the others unpadded where not empty: the cells the
    // engine's parser gives, without its trimming.
    for (let k = 0; k < used.length; k++) {
      const col = used[k];
      const x = starts[col];
      const y = ends[col];
      if (y === x ? k < 5 : isWs(s.charCodeAt(x)) || isWs(s.charCodeAt(y - 1))) return slowLine(s.slice(a, e));
    }
    const ds = starts[cD];
    let date = ends[cD] - ds === 10 ? isoDateAt(s, ds) : -2;
    if (date === -2) date = dateOf(s.slice(ds, ends[cD]));
    if (date < 0) {
      skip();
      return;
    }
    valueAt(s, starts[cO], ends[cO], 0);
    valueAt(s, starts[cH], ends[cH], 1);
    valueAt(s, starts[cL], ends[cL], 2);
    valueAt(s, starts[cC], ends[cC], 3);
    if (cV < 0 || ends[cV] === starts[cV]) vals[4] = 0;
    else valueAt(s, starts[cV], ends[cV], 4);
    const sym = cS < 0 || ends[cS] === starts[cS] ? symbolOf(fallback) : symbolAt(s, starts[cS], ends[cS] - starts[cS]);
    add(sym, date);
  }

  // A carriage return breaks a line as a line feed does, and a CR LF pair once, as in the engine's
  // parser. The next quote and carriage return at or after the position read are kept from call to
  // call on the same text: each text is searched for them once, not once per call.
  let marked = null;
  let q = -1;
  let r = -1;
  function lines(s, a, b) {
    let pos = a;
    if (marked !== s) {
      marked = s;
      q = -1;
      r = -1;
    }
    while (pos < b) {
      let e = s.indexOf('\n', pos);
      if (e < 0 || e > b) e = b;
      if (e > pos) {
        if (r < pos) {
          r = s.indexOf('\r', pos);
          if (r < 0) r = s.length;
        }
        if (r < e) {
          for (const part of s.slice(pos, e).split('\r')) if (part !== '') oneLine(part, 0, part.length);
        } else {
          if (q < pos) {
            q = s.indexOf('"', pos);
            if (q < 0) q = s.length;
          }
          if (q < e) slowLine(s.slice(pos, e));
          else line(s, pos, e);
        }
      }
      pos = e + 1;
    }
  }
  function oneLine(s, a, e) {
    if (s.indexOf('"', a) >= 0) slowLine(s.slice(a, e));
    else line(s, a, e);
  }

  return lines;
}
