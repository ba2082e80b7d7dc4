// The scan's rows in the document: a short list whole, a long one a window at a time around
// what its box shows, between two empty rows as tall as the rows left out. A whole market's
// scan lists thousands of hits, and laying out a table of all of them holds the page for a
// second and more; a window's layout is a few milliseconds, whatever the list's length.

const SCAN_ALL_ROWS = 300; // a list this long or shorter is written whole
const SCAN_WINDOW = 80; // rows written at a time of a longer list
const SCAN_MARGIN = 30; // rows kept written above and below the box's view
const SCAN_ROW_GUESS = [29, 43]; // row heights (one line, two) until the rows on show are measured

// The window on show: the rows it is of, its first row and end, the heights of a row of one line
// and of two (the date cell of a hit confirmed later has a second line), and each row's top.
const scanWindow = { rows: null, from: 0, to: 0, heights: SCAN_ROW_GUESS.slice(), tops: null };

function scanRowHtml(r, k) {
  return '<tr data-r="' + k + '">' + SCAN_COLUMNS.map((c) => '<td' + (c.text ? '' : ' class="num"') + '>' + c.cell(r) + '</td>').join('') + '</tr>';
}

const scanTwoLines = (r) => r.at !== r.idx;

// Each row's top in the body (and the body's height last), by the heights of its kind.
function scanTops(rows, heights) {
  const tops = new Float64Array(rows.length + 1);
  for (let k = 0; k < rows.length; k++) tops[k + 1] = tops[k] + heights[scanTwoLines(rows[k]) ? 1 : 0];
  return tops;
}

function scanGapRow(px) {
  return px > 0 ? '<tr class="scan-gap" aria-hidden="true"><td colspan="' + SCAN_COLUMNS.length + '" style="height:' + px.toFixed(1) + 'px"></td></tr>' : '';
}

// The body's rows from..to of scanWindow.rows, between their gaps.
function scanBodyHtml(from, to) {
  const { rows, tops } = scanWindow;
  let html = tops ? scanGapRow(tops[from]) : '';
  for (let k = from; k < to; k++) html += scanRowHtml(rows[k], k);
  return html + (tops ? scanGapRow(tops[rows.length] - tops[to]) : '');
}

// The body's first rows of a new list (the whole of a short one): the window is then moved by
// scrolling (scanScrolled).
function scanBodyStart(rows) {
  scanWindow.rows = rows;
  scanWindow.from = 0;
  scanWindow.to = rows.length <= SCAN_ALL_ROWS ? rows.length : SCAN_WINDOW;
  scanWindow.tops = rows.length <= SCAN_ALL_ROWS ? null : scanTops(rows, scanWindow.heights);
  return scanBodyHtml(0, scanWindow.to);
}

// The window moved to the box's view, once the rows written have been measured (the first list
// is written by guessed heights: measuring it as it is written would lay it out twice).
function scanScrolled(box) {
  const { rows } = scanWindow;
  const body = box.querySelector('.scan-table tbody');
  if (!rows || !scanWindow.tops || !body) return;
  const moved = scanMeasure(body);
  if (moved) scanWindow.tops = scanTops(rows, scanWindow.heights);
  const tops = scanWindow.tops;
  const head = box.querySelector('.scan-table thead');
  const y = Math.max(0, box.scrollTop - (head ? head.offsetHeight : 0));
  let lo = 0;
  let hi = rows.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (tops[mid + 1] <= y) lo = mid + 1;
    else hi = mid;
  }
  const shown = Math.ceil(box.clientHeight / scanWindow.heights[0]);
  const inside = Math.max(0, lo - SCAN_MARGIN / 2) >= scanWindow.from && Math.min(rows.length, lo + shown + SCAN_MARGIN / 2) <= scanWindow.to;
  if (inside && !moved) return;
  const from = Math.max(0, lo - SCAN_MARGIN);
  const to = Math.min(rows.length, Math.max(from + SCAN_WINDOW, lo + shown + SCAN_MARGIN));
  scanWindow.from = from;
  scanWindow.to = to;
  body.innerHTML = scanBodyHtml(from, to);
  markScanRow();
}

// The heights of the rows written, by kind; true when one differs from what the tops were made with.
function scanMeasure(body) {
  const seen = [0, 0];
  for (const tr of body.rows) {
    if (!tr.dataset.r) continue;
    const kind = scanTwoLines(scanWindow.rows[Number(tr.dataset.r)]) ? 1 : 0;
    if (!seen[kind]) seen[kind] = tr.getBoundingClientRect().height;
    if (seen[0] && seen[1]) break;
  }
  let changed = false;
  for (const kind of [0, 1]) {
    if (seen[kind] > 0 && Math.abs(seen[kind] - scanWindow.heights[kind]) > 0.01) {
      scanWindow.heights[kind] = seen[kind];
      changed = true;
    }
  }
  return changed;
}
