// Many files read for one request ({ files: [{ file, name, symbol }] }): CSV files and terminal
// .day files, in order, all into one row table, so that the bars of one symbol from two files
// are merged by date as the rows of one file are (a later row of a date replaces an earlier
// one, and the set counts it in `replaced`). A file's rows without a symbol cell are its
// `symbol` (from its name). A file that cannot be read, or whose header or records are refused,
// is told in `notes` ({ name, message }) and the others load. Files are read ahead of the one
// being decoded (FILES_AHEAD of them, FILES_AHEAD_BYTES at most), each whole before it is
// decoded: a file failing halfway then leaves none of its rows behind.
const FILES_AHEAD = 48;
const FILES_AHEAD_BYTES = 64 * 1024 * 1024;
// Bytes per row guessed for a CSV file, for the first size of the columns.
const CSV_ROW_BYTES = 48;

// The bytes (a .day file) or decoded text (any other) of a file, as pieces, read in the
// background while wanted() holds: { pieces, done, failed, encoding }.
function fileSource(file, day, wanted, wake) {
  const src = { pieces: [], done: false, failed: false, encoding: 'utf-8' };
  const end = (failed) => {
    src.done = true;
    src.failed = failed;
    wake();
  };
  if (!day) {
    decodeSource(file, (text) => src.pieces.push(text), () => {
      src.pieces.length = 0;
    }, wanted).then((encoding) => {
      if (encoding === null) return;
      src.encoding = encoding;
      end(false);
    }, () => end(true));
    return src;
  }
  const size = file.size;
  const step = (at) => {
    if (!wanted()) return;
    if (at >= size) {
      end(false);
      return;
    }
    const to = Math.min(size, at + FILE_PIECE);
    readBytes(file.slice(at, to)).then((buf) => {
      src.pieces.push(buf);
      step(to);
    }, () => end(true));
  };
  step(0);
  return src;
}

function filesRequest(runner, msg) {
  const { slices } = runner;
  const id = msg.id;
  runner.reading = id;
  slices.clear('load');
  runner.kept = null;
  const notes = [];
  const gen = readFiles(msg.files, notes, () => runner.reading === id, () => slices.resume());
  slices.run('load', id, gen, (pack) => {
    if (runner.reading === id) runner.reading = 0;
    if (pack.error) runner.post({ type: 'failed', id, message: pack.error, notes });
    else answerBuilt(runner, id, pack, { notes, files: msg.files.length });
  });
}

function* readFiles(list, notes, wanted, wake) {
  // Columns of the rows the files hold: exact for .day files (nothing to trim, or to copy in
  // trimming, at the end), guessed with a margin for CSV.
  let guess = 0;
  for (const f of list) guess += isDayFile(f.name) ? Math.floor(f.file.size / DAY_RECORD) : (1.1 * f.file.size) / CSV_ROW_BYTES;
  const dates = dateIds();
  const table = rowTable(Math.max(1024, Math.ceil(guess)), dates);
  const sources = [];
  let started = 0;
  let aheadBytes = 0;
  const fill = (from) => {
    while (started < list.length && started - from < FILES_AHEAD && (started === from || aheadBytes < FILES_AHEAD_BYTES)) {
      const f = list[started++];
      aheadBytes += f.file.size;
      sources.push(fileSource(f.file, isDayFile(f.name), wanted, wake));
    }
  };
  const progress = { files: 0, of: list.length, rows: 0 };
  for (let i = 0; i < list.length; i++) {
    fill(i);
    const src = sources[i];
    while (!src.done) yield WAIT;
    sources[i] = null;
    const f = list[i];
    aheadBytes -= f.file.size;
    if (src.failed) notes.push({ name: f.name, message: '文件无法读取' });
    else yield* asProgress(isDayFile(f.name) ? readDayFile(src, f, table, dates, notes) : readTextFile(src, f, table, dates, notes), progress, table);
    progress.files = i + 1;
    progress.rows = table.count();
    yield progress;
  }
  const pack = table.pack();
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

function* readDayFile(src, f, table, dates, notes) {
  const named = dayName(f.name);
  if (!named) {
    notes.push({ name: f.name, message: '文件名应为 sh、sz 或 bj 加 6 位代码（如 sh600000.day），无法确定价格单位' });
    return;
  }
  const divisor = dayDivisor(named.market, named.code);
  const symbol = named.code + '.' + named.market.toUpperCase();
  yield* readDayRecords({ pieces: src.pieces, live: { done: true } }, f.name, symbol, divisor, table, dates, notes);
}

function* readTextFile(src, f, table, dates, notes) {
  const pieces = src.pieces;
  let first = '';
  while (pieces.length && !hasHead(first)) first += pieces.shift();
  let head;
  let columns;
  try {
    head = headOf(first, src.encoding);
    columns = columnsOf(autoMap(parseCSV(head.headerLine).headers));
  } catch (e) {
    notes.push({ name: f.name, message: errorOf(e) });
    return;
  }
  first = '';
  pieces.unshift(head.body);
  yield* readLines(pieces, head.headerLine, columns, table, dates, true, null, head.form.ticker || f.symbol);
}
