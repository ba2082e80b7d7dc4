'use strict';
// Small helpers shared by the workbench page tests.
const { before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPage, PAGE_URL } = require('../lib/browser');

// Opens the page and waits for the first search of the boot sequence. With `noWorker` the page
// runs in a browser without Worker (taken away before the page's script runs), so it does its
// large files and market-wide statistics on its own thread, in slices.
async function openWorkbench(browser, opts = {}) {
  const { noWorker, ...pageOpts } = opts;
  let opened;
  if (noWorker) {
    opened = await openPage(browser, { ...pageOpts, url: 'about:blank' });
    await opened.context.addInitScript(() => { delete window.Worker; });
    await opened.page.goto(pageOpts.url || PAGE_URL);
  } else {
    opened = await openPage(browser, pageOpts);
  }
  const { context, page, errors } = opened;
  await page.waitForFunction(() => window.KP && KP.state.results.length > 0);
  return { context, page, errors };
}

// The two ways the page does its heavy work, for tests that hold both to the same expectations:
// in its worker, and on the page where no Worker can be made. `opts` go to withPage.
const WORKER_MODES = [
  { name: 'in the worker', opts: { noWorker: false }, worker: true },
  { name: 'on the page, no Worker', opts: { noWorker: true }, worker: false },
];

// Expects the page to have a live worker in the worker mode (a large build may have a second
// one) and none in the other.
function expectWorker(page, mode) {
  const n = page.workers().length;
  if (mode.worker) assert.ok(n >= 1, 'the page runs its worker');
  else assert.equal(n, 0, 'no worker without Worker');
}

// One browser for a test file, started before its tests and closed after them. `browser()` gives
// it; `withPage(fn, opts)` runs fn on a freshly booted workbench and then expects the page to
// have logged no error and thrown nothing.
function browserSuite() {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { if (browser) await browser.close(); });
  async function withPage(fn, opts) {
    const { context, page, errors } = await openWorkbench(browser, opts);
    try {
      await fn(page);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  }
  return { browser: () => browser, withPage };
}

// A new context with its own options (time zone, clock, init scripts) for the few tests that need
// to set something up before the page's script runs.
async function openCustom(browser, { contextOptions = {}, before } = {}) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 960 }, acceptDownloads: true, ...contextOptions });
  const page = await context.newPage();
  const errors = [];
  const requests = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('request', (r) => requests.push(r.url()));
  if (before) await before(page, context);
  await page.goto(PAGE_URL);
  await page.waitForFunction(() => window.KP && KP.state.bars.length > 0);
  return { context, page, errors, requests };
}

// Loads CSV text through the file chooser, as a user picking a file would.
async function chooseFile(page, name, text, basis) {
  if (basis !== undefined) await page.selectOption('#csvAdjust', basis);
  await page.setInputFiles('#file', { name, mimeType: 'text/csv', buffer: Buffer.from(text, 'utf8') });
}

// Drops CSV text on the drop zone.
async function dropFile(page, name, text) {
  await page.evaluate(([n, t]) => {
    const dt = new DataTransfer();
    dt.items.add(new File([t], n, { type: 'text/csv' }));
    const zone = document.getElementById('drop');
    zone.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt, bubbles: true, cancelable: true }));
    zone.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, [name, text]);
}

async function waitToast(page, text) {
  await page.waitForFunction((t) => document.getElementById('toast').textContent === t, text, { timeout: 5000 });
}

const text = (page, sel) => page.$eval(sel, (el) => el.textContent);

// Daily bars as CSV lines, one weekday apart from 2024-01-01, from [open, high, low, close(, volume)].
function barsCsv(rows, { header = 'date,open,high,low,close,volume', symbol = null, start = '2024-01-01' } = {}) {
  const out = [header + (symbol !== null ? ',symbol' : '')];
  let t = Date.parse(start + 'T00:00:00Z');
  for (const r of rows) {
    while ([0, 6].includes(new Date(t).getUTCDay())) t += 86400000;
    const d = new Date(t).toISOString().slice(0, 10);
    const cells = [d, ...r.slice(0, 4).map((v) => v.toFixed(2)), r[4] === undefined ? 1000000 : r[4]];
    if (symbol !== null) cells.push(symbol);
    out.push(cells.join(','));
    t += 86400000;
  }
  return out.join('\n');
}

// A gently rising series of n bars with no candlestick pattern of its own.
function plainBars(n, base = 10) {
  const rows = [];
  for (let i = 0; i < n; i++) {
    const o = base + i * 0.01;
    rows.push([o, o + 0.12, o - 0.02, o + 0.1]);
  }
  return rows;
}

// n doji bars (open equal to close) on a gentle rise: a hit on nearly every bar, so a small file
// gives a results table several chunks long.
function dojiBars(n, base = 10) {
  const rows = [];
  for (let i = 0; i < n; i++) {
    const o = base + i * 0.01;
    rows.push([o, o + 0.1, o - 0.1, o]);
  }
  return rows;
}

// Rows the results table holds, and how many of them.
const tableRows = (page) => page.evaluate(() => document.getElementById('tbody').rows.length);

// Scrolls the results box (a number of pixels, or 'bottom') and waits until its scroll event has
// been handled: scroll events run before the next frame's callbacks.
const scrollTable = (page, to) => page.evaluate((where) => new Promise((done) => {
  const box = document.getElementById('tableScroll');
  box.scrollTop = where === 'bottom' ? box.scrollHeight : where;
  requestAnimationFrame(() => requestAnimationFrame(done));
}), to);

module.exports = {
  browserSuite, WORKER_MODES, expectWorker,
  openWorkbench, openCustom, chooseFile, dropFile, waitToast, text, barsCsv, plainBars, dojiBars, tableRows, scrollTable, PAGE_URL,
};
