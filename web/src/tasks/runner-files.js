// Many files read for one request ({ files: [{ name, symbol, file }] }): CSV files and terminal
// .day files, in order, all into one row table, so that the bars of one symbol from two files
// are merged by date as the rows of one file are (a later row of a date replaces an earlier
// one, and the set counts it in `replaced`). A file's rows without a symbol cell are its
// `symbol` (from its name). A file that cannot be read, or whose header or records are refused,
// is told in `notes` ({ name, message }) and the others load. On the page the runner reads the
// files itself (filePump); a worker is given their bytes by the page instead, in `bytes`
// messages ({ index, buf }, buf null for a file that could not be read), and the entries come
// without `file`. Each file is read whole before it is decoded: a file failing halfway then
// leaves none of its rows behind.
// Bytes per row guessed for a CSV file, for the first size of the columns.
const CSV_ROW_BYTES = 48;

function filesRequest(runner, msg) {
  const { slices } = runner;
  const id = msg.id;
  runner.reading = id;
  slices.clear('load');
  runner.kept = null;
  runner.share = null;
  const notes = [];
  const entries = msg.files;
  const arrived = new Array(entries.length); // bytes, null (unreadable), false once decoded
  let pump = null;
  if (entries.length && entries[0].file) {
    pump = filePump(entries.map((e) => e.file), (i, buf) => {
      if (runner.reading !== id) return;
      arrived[i] = buf;
      slices.resume();
    });
  }
  runner.files = { id, arrived };
  const gen = readFiles(entries, arrived, notes, (n) => {
    if (pump) pump.doneTo(n);
  });
  slices.run('load', id, gen, (pack) => {
    if (runner.reading === id) runner.reading = 0;
    runner.files = null;
    if (pump) pump.stop();
    if (pack.error) runner.post({ type: 'failed', id, message: pack.error, notes });
    else answerBuilt(runner, id, pack, { notes, files: entries.length });
  });
}

// A file's bytes for the many-file request reading.
function fileBytes(runner, msg) {
  const files = runner.files;
  if (!files || files.id !== msg.id) return;
  files.arrived[msg.index] = msg.buf || null;
  runner.slices.resume();
}

// The rows a file of these bytes holds: exact for a .day file, guessed with a margin for CSV.
function rowsIn(name, bytes) {
  return isDayFile(name) ? Math.floor(bytes / DAY_RECORD) : (1.1 * bytes) / CSV_ROW_BYTES;
}

function* readFiles(entries, arrived, notes, doneTo) {
  const dates = dateIds();
  let table = null;
  const progress = { files: 0, of: entries.length, rows: 0 };
  for (let i = 0; i < entries.length; i++) {
    while (arrived[i] === undefined) yield WAIT;
    const buf = arrived[i];
    arrived[i] = false;
    const f = entries[i];
    // The columns start at the rows of the first file as many times as there are files; they
    // grow in place where they can, and are trimmed at the end.
    if (!table) table = rowTable(Math.max(1024, Math.ceil(rowsIn(f.name, buf ? buf.byteLength : 0) * entries.length)), dates);
    if (buf === null) notes.push({ name: f.name, message: '文件无法读取' });
    else yield* asProgress(isDayFile(f.name) ? readDayFile(buf, f, table, dates, notes) : readTextFile(buf, f, table, dates, notes), progress, table);
    progress.files = i + 1;
    progress.rows = table.count();
    doneTo(i + 1);
    yield progress;
  }
  const pack = table ? table.pack() : { symbols: [] };
  return pack.symbols.length ? pack : { error: NO_DATA };
}

// A file's reading with its progress told as the request's: files done and rows read.
function* asProgress(gen, progress, table) {
  for (let r = gen.next(); ; r = gen.next()) {
    if (r.done) return r.value;
    if (r.value === WAIT) {
      yield WAIT;
    } else {
      progress.rows = table.count();
      yield progress;
    }
  }
}

function* readDayFile(buf, f, table, dates, notes) {
  const named = dayName(f.name);
  if (!named) {
    notes.push({ name: f.name, message: '文件名应为 sh、sz 或 bj 加 6 位代码（如 sh600000.day），无法确定价格单位' });
    return;
  }
  const divisor = dayDivisor(named.market, named.code);
  const symbol = named.code + '.' + named.market.toUpperCase();
  yield* readDayRecords({ pieces: [buf], live: { done: true } }, f.name, symbol, divisor, table, dates, notes);
}

// A file's bytes as text pieces in `out`, FILE_PIECE bytes at a time: UTF-8 while they are
// valid UTF-8, otherwise GB18030 from the start, as decodeSource reads a file. Gives the encoding.
function* textPieces(buf, out) {
  for (const encoding of ['utf-8', 'gb18030']) {
    const dec = new TextDecoder(encoding, { fatal: encoding === 'utf-8' });
    out.length = 0;
    try {
      for (let at = 0; at < buf.byteLength; at += FILE_PIECE) {
        const end = Math.min(buf.byteLength, at + FILE_PIECE);
        out.push(dec.decode(new Uint8Array(buf, at, end - at), { stream: end < buf.byteLength }));
        yield;
      }
      if (!out.length) out.push('');
      return encoding;
    } catch (e) {
      if (encoding !== 'utf-8') throw e;
    }
  }
  return 'gb18030';
}

function* readTextFile(buf, f, table, dates, notes) {
  const pieces = [];
  const encoding = yield* textPieces(buf, pieces);
  let first = '';
  while (pieces.length && !hasHead(first)) first += pieces.shift();
  let head;
  let columns;
  try {
    head = headOf(first, encoding);
    columns = columnsOf(autoMap(parseCSV(head.headerLine).headers));
  } catch (e) {
    notes.push({ name: f.name, message: errorOf(e) });
    return;
  }
  first = '';
  pieces.unshift(head.body);
  yield* readLines(pieces, head.headerLine, columns, table, dates, true, null, head.form.ticker || f.symbol);
}
