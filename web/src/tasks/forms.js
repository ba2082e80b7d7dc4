// The forms of the files users have: a broker terminal's title line and the three-line header
// of the Python Yahoo Finance client, found ahead of the reader.

// The first `count` non-blank lines of a text, each with the offset just after it.
function leadLines(s, count) {
  const out = [];
  let pos = 0;
  while (out.length < count && pos < s.length) {
    let end = s.indexOf('\n', pos);
    if (end < 0) end = s.length;
    const line = s.slice(pos, end).replace(/\r$/, '');
    pos = end + 1;
    if (!isBlank(line)) out.push({ line, next: pos });
  }
  return out;
}

function headerCells(line) {
  try {
    return parseCSV(line).headers;
  } catch (e) {
    return [];
  }
}

function mapsRequired(cells) {
  const map = autoMap(cells);
  return REQUIRED.every((key) => map[key] >= 0);
}

const TITLE_BASIS = [['不复权', 'none'], ['前复权', 'qfq'], ['后复权', 'hfq']];

// Finds the header of the two file forms where it is not the first line: a broker terminal's
// title line (code, name, period, basis) over the header, and the three-line header of the
// Python Yahoo Finance client (Price… / Ticker… / Date,,,). A first line that already names the
// required columns is the header, as always. Gives the text for the reader and what was found.
function fileForm(s, encoding) {
  const form = { text: s, encoding: encoding || 'utf-8', kind: '', title: '', titleBasis: '', ticker: '' };
  if (s.charCodeAt(0) === 0xfeff) s = s.slice(1);
  const lead = leadLines(s, 3);
  if (lead.length < 2) return form;
  const first = headerCells(lead[0].line);
  if (mapsRequired(first)) return form;
  if (lead.length === 3) {
    const tickers = headerCells(lead[1].line);
    const dates = headerCells(lead[2].line);
    const word = (c) => String(c || '').trim().toLowerCase();
    if (word(first[0]) === 'price' && word(tickers[0]) === 'ticker' && word(dates[0]) === 'date' && dates.slice(1).every((c) => c === '')) {
      const head = [dates[0]].concat(first.slice(1));
      if (mapsRequired(head)) {
        const delim = parseCSV(lead[0].line).delimiter;
        form.text = head.join(delim) + '\n' + s.slice(lead[2].next);
        form.kind = 'yahoo';
        form.ticker = tickers.slice(1).find((t) => t !== '') || '';
        return form;
      }
    }
  }
  if (mapsRequired(headerCells(lead[1].line))) {
    form.text = s.slice(lead[0].next);
    form.kind = 'title';
    form.title = lead[0].line.trim();
    for (const [word, key] of TITLE_BASIS) if (form.title.indexOf(word) >= 0) form.titleBasis = key;
  }
  return form;
}

// Lines a large file's first decoded text must hold before its form can be told (the three lead
// lines of the longest form, and the first line of the body).
const HEAD_LINES = 4;

function hasHead(s) {
  let nl = 0;
  for (let at = s.indexOf('\n'); at >= 0 && nl < HEAD_LINES; at = s.indexOf('\n', at + 1)) nl++;
  return nl >= HEAD_LINES;
}

// A large file's head, from its first decoded text (holding HEAD_LINES lines, or the whole
// file): the form of the file, the header line, and the body that follows the header. Throws
// the engine's message for a header it refuses.
function headOf(first, encoding) {
  const form = fileForm(first, encoding);
  const body = form.text;
  const s = body.charCodeAt(0) === 0xfeff ? body.slice(1) : body;
  const head = leadLines(s, 1)[0];
  const headerLine = head ? head.line : '';
  parseCSV(headerLine);
  form.text = undefined;
  return { form, headerLine, body: head ? s.slice(head.next) : '' };
}
