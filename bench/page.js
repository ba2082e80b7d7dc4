'use strict';
// Page benchmark in Debian's Chromium: chart drawing, the pointer-move redraw, one full
// control-change cycle (search, notice, table, statistics, chart), the period and pane switches
// and the drawing with a pane on show, and the longest frame gap after loading hostile files;
// in Node, the weekly and monthly bars of a whole market. Prints figures; asserts nothing.
//
//   node bench/page.js [--ratio=2] [--no-hostile] [--no-market | --market-only | --workers-only] [--market-rows=1000000]
//                      [--no-day-market | --day-market-only] [--day-files=5300] [--no-periods]
//   (tools/deps.sh installs the browser and playwright-core)
//
// The whole-market run writes a file of about 1M rows (55 MB) to a temporary folder, loads it
// through the file input and runs the market-wide statistics; TARSEL_PAGE_BEFORE names an older
// copy of the page to load the same file into (and run 全部标的 on, when it has the switch), for
// the ratios. The whole-market folder writes 5,300 terminal .day files of about 2,430 bars each
// (about 410 MB) to a temporary folder and loads them through the folder input.
//
// --ratio sets the device pixel ratio of the page (1 by default); TARSEL_PAGE names another copy
// of the page to measure.
//
// The page is driven through its scripting handle `KP` (the chart through its own calls,
// KP.chart) and real DOM events. A copy of the page from before the chart was a component (to
// compare against, through TARSEL_PAGE) gets one line added at the end of its chart code that hands
// its `draw` to the benchmark; the same measurements then run through that and the state it read.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

require('./need-modules.js')();
const { launch, openPage } = require('../tests/lib/browser.js');
const { rng, walkBars } = require('../tests/lib/gen.js');

const PAGE = process.env.TARSEL_PAGE || path.join(__dirname, '..', 'web', 'index.html');
const AIMS = { draw160: 4, draw5000: 16, cycle10000: 50, frameGap: 200, weekly1M: 150 };

// A seeded, realistic daily series (trends, ranges, reversals) as CSV text; thousands of hits on
// 20,000 bars.
function series(n, seed) {
  const bars = walkBars(rng(seed), n, { base: 40, startTs: Date.UTC(1950, 0, 2) });
  const lines = ['date,open,high,low,close,volume,symbol'];
  for (const b of bars) lines.push([b.d, b.o.toFixed(2), b.h.toFixed(2), b.l.toFixed(2), b.c.toFixed(2), b.v, 'BENCH'].join(','));
  return lines.join('\n');
}

function instrumentedCopy() {
  const html = fs.readFileSync(PAGE, 'utf8');
  const mark = '/* CHART-END */';
  if (html.indexOf(mark) < 0) throw new Error('chart marker not found in ' + PAGE);
  const out = html.includes('function createChart(') ? html : html.replace(mark, 'window.__bench = { draw };\n  ' + mark);
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tarsel-bench-')), 'index.html');
  fs.writeFileSync(file, out);
  return file;
}

// The chart calls the measurements use, as window.__chart: redraw(list) draws the scene afresh
// with an equal copy of the hit list, setView(start, count) moves the window and draws, quiet()
// clears hover and selection, geometry() and draw() as the chart has them.
async function chartHandle(page) {
  await page.evaluate(() => {
    const st = KP.state;
    window.__chart = KP.chart
      ? {
          redraw: (list) => KP.chart.setData(st.bars, list),
          setView: (start, count) => KP.chart.setView(start, count),
          quiet: () => {
            KP.chart.setHover(null);
            KP.chart.setSelection(null);
          },
          geometry: () => KP.chart.geometry(),
          draw: () => KP.chart.draw(),
        }
      : {
          redraw: (list) => {
            st.results = list;
            window.__bench.draw();
          },
          setView: (start, count) => {
            st.view = { start, count };
            window.__bench.draw();
          },
          quiet: () => {
            st.hover = null;
            st.selected = null;
          },
          geometry: () => st.chartGeom,
          draw: () => window.__bench.draw(),
        };
  });
}

function fmt(ms) {
  return ms < 10 ? ms.toFixed(3) : ms.toFixed(2);
}

function report(name, samples, aim) {
  const s = samples.slice().sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  const med = q(0.5);
  const line = [name.padEnd(52), 'median', fmt(med).padStart(7), 'ms   p95', fmt(q(0.95)).padStart(7), 'ms'];
  if (aim) line.push('   aim ≤', aim, 'ms   median/aim', (med / aim).toFixed(2));
  console.log(line.join(' '));
}

// Times a drawing alone (script and recording) and a drawing followed by a one-pixel read-back,
// which makes the browser rasterise the recorded drawing before the clock stops. Each round hands
// the chart an equal copy of the hit list, so every round draws the whole scene afresh.
async function timeDraw(page, label, view, rounds, aim) {
  const res = await page.evaluate(({ view, rounds }) => {
    const st = KP.state;
    const c = window.__chart;
    const len = st.bars.length;
    const count = Math.min(view === 'all' ? len : view, len);
    c.quiet();
    c.setView(len - count, count);
    const ctx = document.getElementById('chart').getContext('2d');
    const script = [];
    const raster = [];
    for (let i = 0; i < 10; i++) c.redraw(st.results.slice());
    ctx.getImageData(0, 0, 1, 1);
    for (let i = 0; i < rounds; i++) {
      let list = st.results.slice();
      const t0 = performance.now();
      c.redraw(list);
      script.push(performance.now() - t0);
      list = st.results.slice();
      const t1 = performance.now();
      c.redraw(list);
      ctx.getImageData(0, 0, 1, 1);
      raster.push(performance.now() - t1);
    }
    return { script, raster, count, hits: st.results.length };
  }, { view, rounds });
  report(`${label}: draw() ${res.count} bars in view`, res.script, aim);
  report(`${label}: draw() ${res.count} bars + raster`, res.raster, aim);
  return res;
}

// Pointer moves across the plot, each onto a different bar, through the canvas's own handler:
// hover, full redraw, tooltip content and placement.
async function timePointer(page, label, view, rounds) {
  const res = await page.evaluate(({ view, rounds }) => {
    const st = KP.state;
    const len = st.bars.length;
    const count = Math.min(view === 'all' ? len : view, len);
    window.__chart.quiet();
    window.__chart.setView(len - count, count);
    const c = document.getElementById('chart');
    const rc = c.getBoundingClientRect();
    const g = window.__chart.geometry();
    const ctx = c.getContext('2d');
    const out = [];
    const y = rc.top + g.priceTop + 40;
    for (let i = 0; i < rounds + 10; i++) {
      const x = rc.left + g.padL + ((i * 37) % Math.floor(g.plotW - 2)) + 1;
      const t0 = performance.now();
      c.dispatchEvent(new PointerEvent('pointermove', { clientX: x, clientY: y, bubbles: true }));
      ctx.getImageData(0, 0, 1, 1);
      if (i >= 10) out.push(performance.now() - t0);
    }
    c.dispatchEvent(new PointerEvent('pointerleave'));
    return { out, count };
  }, { view, rounds });
  report(`${label}: pointer move, ${res.count} bars in view`, res.out);
}

// One control change: the N select flips between 5 and 10; its handler reruns the search and
// renews notice, table, statistics and chart. Timed with and without the layout the change causes.
async function timeCycle(page, label, rounds, aim) {
  const res = await page.evaluate((rounds) => {
    const sel = document.getElementById('fwd');
    const ctx = document.getElementById('chart').getContext('2d');
    const handler = [];
    const full = [];
    let hits = 0;
    for (let i = 0; i < rounds + 3; i++) {
      sel.value = sel.value === '10' ? '5' : '10';
      const t0 = performance.now();
      sel.dispatchEvent(new Event('change', { bubbles: true }));
      const t1 = performance.now();
      void document.body.offsetHeight;
      ctx.getImageData(0, 0, 1, 1);
      const t2 = performance.now();
      if (i >= 3) {
        handler.push(t1 - t0);
        full.push(t2 - t0);
      }
      hits = KP.state.results.length;
    }
    // The same search run alone, and the chart's redraw alone, to show where the time goes.
    const st = KP.state;
    const a = st.adv;
    const opts = {
      cats: st.cats, n: st.N, fromTs: st.range.fromTs, toTs: st.range.toTs,
      params: {
        dojiBodyMax: a.dojiBodyMax / 100, hammerBodyMax: a.hammerBodyMax / 100, engulfGrowth: a.engulfGrowth,
        doubleTolerance: a.doubleTolerance / 100, doubleNeckline: a.doubleNeckline / 100, gapMin: a.gapMin / 100,
      },
    };
    const search = [];
    const chart = [];
    for (let i = 0; i < rounds; i++) {
      const t0 = performance.now();
      KP.engine.detect(st.bars, opts);
      const t1 = performance.now();
      window.__chart.draw();
      ctx.getImageData(0, 0, 1, 1);
      search.push(t1 - t0);
      chart.push(performance.now() - t1);
    }
    return { handler, full, search, chart, bars: st.bars.length, hits };
  }, rounds);
  report(`${label}: control change (${res.bars} bars, ${res.hits} hits)`, res.handler, aim);
  report(`${label}: control change + layout + raster`, res.full, aim);
  report(`${label}:   of which search (engine detect)`, res.search);
  report(`${label}:   of which chart (draw + raster)`, res.chart);
  const med = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
  console.log(`${label}:   the rest (notice, results table, statistics): about ${fmt(med(res.handler) - med(res.search) - med(res.chart))} ms of the handler's median`);
}

// Files that used to freeze the page, each built in the page (see HOSTILE) and loaded through the
// page's loader while a frame loop runs: the longest gap between two frames from just before the
// load until a second after it (and after opening the mapping box, where it says so). This is
// what a user sees as a frozen window.
const HOSTILE = [
  ['10 MB header cell', `() => 'date,open,high,low,close,volume,' + 'x'.repeat(10 << 20) + '\\n' + ROWS`, false],
  ['10 MB header cell, mapping box opened', `() => 'date,open,high,low,close,volume,' + 'x'.repeat(10 << 20) + '\\n' + ROWS`, true],
  ['10 MB quoted header cell', `() => 'date,open,high,low,close,volume,"' + 'x'.repeat(10 << 20) + '"\\n' + ROWS`, false],
  ['200,000 columns (refused)', `() => Array.from({ length: 200000 }, (_, i) => 'c' + i).join(',') + '\\n' + ROWS.split('\\n').map((r) => r + ',1'.repeat(199994)).join('\\n')`, false],
  ['1,000 columns, mapping box opened', `() => Array.from({ length: 1000 }, (_, i) => ['date', 'open', 'high', 'low', 'close', 'volume'][i] || 'col' + i).join(',') + '\\n' + ROWS.split('\\n').map((r) => r + ',1'.repeat(994)).join('\\n')`, true],
  ['unpaired quote in the header', `() => 'date,"open,high,low,close,volume\\n' + ROWS`, false],
];

async function timeHostile(page) {
  for (const [name, make, openMap] of HOSTILE) {
    const res = await page.evaluate(async ({ make, openMap }) => {
      const ROWS = Array.from({ length: 40 }, (_, i) => new Date(Date.UTC(2024, 0, 1) + i * 86400000).toISOString().slice(0, 10) +
        ',' + [10 + i * 0.01, 10.12 + i * 0.01, 9.98 + i * 0.01, 10.1 + i * 0.01].map((v) => v.toFixed(2)).join(',') + ',1000').join('\n');
      const text = (0, eval)('(ROWS) => (' + make + ')()')(ROWS);
      const frame = () => new Promise((done) => requestAnimationFrame(done));
      const wait = (ms) => new Promise((done) => setTimeout(done, ms));
      const box = document.getElementById('mapBox');
      if (box.open) document.querySelector('#mapBox summary').click();
      await frame();
      await frame();
      const stamps = [];
      let running = true;
      const tick = () => {
        stamps.push(performance.now());
        if (running) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      await wait(100);
      const t0 = performance.now();
      KP.loadText(text, 'hostile.csv', 'file', 'none');
      const load = performance.now() - t0;
      if (openMap) {
        await wait(100);
        document.querySelector('#mapBox summary').click();
      }
      await wait(1000);
      running = false;
      await frame();
      let gap = 0;
      for (let i = 1; i < stamps.length; i++) gap = Math.max(gap, stamps[i] - stamps[i - 1]);
      return { gap, load, line: document.getElementById('dataMeta').textContent.replace(/\s+/g, ' ').slice(0, 48) };
    }, { make, openMap });
    const line = [('hostile: ' + name).padEnd(52), 'longest frame gap', fmt(res.gap).padStart(8), 'ms   load', fmt(res.load).padStart(8), 'ms'];
    line.push('   aim ≤', AIMS.frameGap, 'ms   gap/aim', (res.gap / AIMS.frameGap).toFixed(2), '  ·', res.line);
    console.log(line.join(' '));
  }
}

// A whole-market export as a file: symbols of 200 to 2,500 bars one after the other until about
// `rows` rows, as a broker terminal or data vendor writes them (about 55 bytes a row).
function marketFile(rows, seed) {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tarsel-market-')), 'market.csv');
  const fd = fs.openSync(file, 'w');
  fs.writeSync(fd, 'date,open,high,low,close,volume,symbol\n');
  const r = rng(seed);
  let written = 0;
  let symbols = 0;
  while (written < rows) {
    const n = Math.min(rows - written, r.int(200, 2500));
    if (n < 3) break;
    const code = String(600000 + symbols).padStart(6, '0') + (symbols % 2 ? '.SZ' : '.SH');
    const bars = walkBars(rng(seed * 7919 + symbols), n, { base: 5 + r.next() * 60, startTs: Date.UTC(2025, 11, 1) - n * 1.45 * 86400000 });
    let chunk = '';
    for (const b of bars) chunk += b.d + ',' + b.o.toFixed(2) + ',' + b.h.toFixed(2) + ',' + b.l.toFixed(2) + ',' + b.c.toFixed(2) + ',' + b.v + ',' + code + '\n';
    fs.writeSync(fd, chunk);
    written += n;
    symbols++;
  }
  fs.closeSync(fd);
  return { file, rows: written, symbols, bytes: fs.statSync(file).size };
}

// JS heap in use plus array-buffer backing stores, from the DevTools protocol.
async function heapBytes(cdp) {
  const h = await cdp.send('Runtime.getHeapUsage');
  return h.usedSize + (h.backingStorageSize || 0);
}

// 全部标的 on show, the period switched to 周线 (on a page that has the switch): the weekly bars of
// the whole market made in the worker and the market-wide run over them, until its figures are
// shown, with the longest frame gap meanwhile; then back to 日线.
async function timeWeeklyMarket(page) {
  if (!(await page.$('#periodSwitch [data-period="week"]'))) return {};
  const m = await timeMarketRun(page, '#periodSwitch [data-period="week"]');
  await timeMarketRun(page, '#periodSwitch [data-period="day"]');
  return { weeklyMs: m.ms, weeklyGap: m.gap, weeklySub: m.sub };
}

// Clicks `selector` and waits for the market-wide run it starts (KP.state.market), with the
// longest frame gap meanwhile (window.__gaps, see timeMarketPage). `fresh` forgets the last run
// first, so that the same settings run again.
function timeMarketRun(page, selector, fresh) {
  return page.evaluate(async ([sel, forget]) => {
    const frame = () => new Promise((done) => requestAnimationFrame(done));
    await frame();
    if (forget) KP.state.market = null;
    window.__gaps.stamps = [performance.now()];
    const t0 = performance.now();
    document.querySelector(sel).click();
    while (!KP.state.market) await frame();
    const ms = performance.now() - t0;
    await frame();
    const s = window.__gaps.stamps;
    let gap = 0;
    for (let i = 1; i < s.length; i++) gap = Math.max(gap, s[i] - s[i - 1]);
    return { ms, gap, sub: document.getElementById('statsSub').textContent };
  }, [selector, !!fresh]);
}

// A forced collection; the heap profiler is on only for it (see timeMarketPage).
async function collect(cdp) {
  await cdp.send('HeapProfiler.enable');
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.disable');
}

// The page's workers, reached through the page's own DevTools session: attached as they start
// (not held at their first line), each spoken to with Target.sendMessageToTarget, its answers
// matched by id from Target.receivedMessageFromTarget. `cdp`-like objects for heapBytes and
// collect; a worker that has ended is dropped.
async function pageWorkers(cdp) {
  const workers = new Map(); // session id → { send, pending }
  let seq = 0;
  cdp.on('Target.attachedToTarget', (ev) => {
    if (ev.targetInfo.type !== 'worker') return;
    const sessionId = ev.sessionId;
    const pending = new Map();
    const send = (method, params = {}) => new Promise((resolve, reject) => {
      const id = ++seq;
      pending.set(id, { resolve, reject });
      cdp.send('Target.sendMessageToTarget', { sessionId, message: JSON.stringify({ id, method, params }) }).catch((e) => {
        pending.delete(id);
        reject(e);
      });
    });
    workers.set(sessionId, { send, pending });
  });
  cdp.on('Target.detachedFromTarget', (ev) => {
    const w = workers.get(ev.sessionId);
    if (!w) return;
    workers.delete(ev.sessionId);
    for (const p of w.pending.values()) p.reject(new Error('worker ended'));
  });
  cdp.on('Target.receivedMessageFromTarget', (ev) => {
    const w = workers.get(ev.sessionId);
    if (!w) return;
    const msg = JSON.parse(ev.message);
    const p = msg.id !== undefined && w.pending.get(msg.id);
    if (!p) return;
    w.pending.delete(msg.id);
    if (msg.error) p.reject(new Error(msg.error.message));
    else p.resolve(msg.result);
  });
  await cdp.send('Target.setAutoAttach', { autoAttach: true, waitForDebuggerOnStart: false, flatten: false });
  const each = () => Array.from(workers.values());
  return {
    count: () => workers.size,
    // The heap of every worker, summed; a worker ending meanwhile counts nothing.
    heap: async () => {
      let sum = 0;
      for (const b of await Promise.all(each().map((w) => heapBytes(w).catch(() => 0)))) sum += b;
      return sum;
    },
    collect: () => Promise.all(each().map((w) => collect(w).catch(() => {}))),
  };
}

// Loads the file through the real file chooser (or, with `how`, a folder through the folder input:
// { input, path, toast }) and, with `market`, runs the 全部标的 statistics;
// records the longest frame gap (a requestAnimationFrame loop), the time, and the peak of the heap
// (the page's, its worker's, and their sum) sampled every 20 ms over the load, above the heap
// after a collection before it, and the heap kept after a collection in both once it is loaded.
async function timeMarketPage(browser, url, big, market, how) {
  how = how || { input: '#file', path: big.file, toast: '已载入 market.csv' };
  const { context, page, errors } = await openPage(browser, { url });
  try {
    await page.waitForFunction(() => window.KP && KP.state.bars.length > 0);
    const cdp = await context.newCDPSession(page);
    // The page's workers (made when the page first needs them) hold the file's text and build
    // while they read them, and keep the build: their heap counts with the page's.
    const workers = await pageWorkers(cdp);
    // The heap profiler is on only for the forced collections: while it is on, collections also
    // keep its table of object ids up to date, which with a million bars can make the page's own
    // collections longer than they are in a user's browser.
    await collect(cdp);
    await workers.collect();
    const before = { page: await heapBytes(cdp), worker: await workers.heap() };
    await page.evaluate(() => {
      window.__gaps = { stamps: [], running: true };
      const tick = () => {
        window.__gaps.stamps.push(performance.now());
        if (window.__gaps.running) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      window.__t0 = 0;
    });
    // Page and worker sampled together every 20 ms: the peak of each, and of their sum at one time.
    const peak = { page: before.page, worker: before.worker, sum: before.page + before.worker };
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        try {
          const [p, w] = await Promise.all([heapBytes(cdp), workers.heap()]);
          peak.page = Math.max(peak.page, p);
          peak.worker = Math.max(peak.worker, w);
          peak.sum = Math.max(peak.sum, p + w);
        } catch (e) { /* page busy or closing */ }
        await new Promise((done) => setTimeout(done, 20));
      }
    })();
    await page.selectOption('#csvAdjust', 'none');
    // The page's own part runs from the chooser's change event (after the harness has handed the
    // file to the browser) to the load toast; the frame gaps count from the same event.
    await page.evaluate(([input, toast]) => {
      window.__chg = 0;
      window.__done = 0;
      // Caught on its way down, ahead of the page's own handler, whose time then counts.
      const chosen = document.querySelector(input);
      document.addEventListener('change', (e) => {
        if (e.target !== chosen) return;
        window.__chg = performance.now();
        window.__gaps.stamps = [window.__chg];
      }, true);
      const toastEl = document.getElementById('toast');
      new MutationObserver(() => {
        if (!window.__done && toastEl.textContent.startsWith(toast)) window.__done = performance.now();
      }).observe(toastEl, { childList: true, characterData: true, subtree: true });
    }, [how.input, how.toast]);
    const t0 = Date.now();
    await page.setInputFiles(how.input, how.path);
    await page.waitForFunction((toast) => document.getElementById('toast').textContent.startsWith(toast), how.toast, { timeout: 600000, polling: 50 });
    const load = Date.now() - t0;
    const loadPeak = Object.assign({}, peak);
    // The load's frame gaps: up to the first frame after the load toast, before the collection
    // forced below (the harness's pause, not the page's).
    const loadGap = await page.evaluate(async () => {
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const s = window.__gaps.stamps;
      let gap = 0;
      for (let i = 1; i < s.length && s[i - 1] <= window.__done; i++) gap = Math.max(gap, s[i] - s[i - 1]);
      return gap;
    });
    // What runs next on the loaded page (how.after), with the heap still sampled: the peak over
    // the load and that work together.
    const next = how.after ? await how.after(page) : null;
    sampling = false;
    await sampler;
    const allPeak = Object.assign({}, peak);
    Object.assign(peak, loadPeak);
    await collect(cdp);
    await workers.collect();
    const after = { page: await heapBytes(cdp), worker: await workers.heap() };
    const workerCount = workers.count();
    const gapOf = () => page.evaluate(() => {
      const s = window.__gaps.stamps;
      let gap = 0;
      for (let i = 1; i < s.length; i++) gap = Math.max(gap, s[i] - s[i - 1]);
      window.__gaps.stamps = [performance.now()];
      return gap;
    });
    const inPage = await page.evaluate(() => window.__done - window.__chg);
    await gapOf();
    // Heap above the collected heap before the load, as multiples of the file's size; a worker
    // made during the load counts whole.
    const times = (v, was) => (v - was) / big.bytes;
    const heap = {
      page: { peak: times(peak.page, before.page), kept: times(after.page, before.page) },
      worker: { peak: times(peak.worker, before.worker), kept: times(after.worker, before.worker) },
      sum: { peak: times(peak.sum, before.page + before.worker), kept: times(after.page + after.worker, before.page + before.worker) },
    };
    const out = { load: inPage, withTransfer: load, loadGap, peak: heap.sum.peak, kept: heap.sum.kept, heap, workers: workerCount, next };
    if (next) out.allPeak = times(allPeak.sum, before.page + before.worker);
    if (market) {
      const m = await timeMarketRun(page, '#statsScope [data-scope="market"]');
      Object.assign(out, { marketMs: m.ms, marketGap: m.gap, marketSub: m.sub });
      Object.assign(out, await timeWeeklyMarket(page));
    }
    await page.evaluate(() => { window.__gaps.running = false; });
    if (errors.length) out.errors = errors;
    return out;
  } finally {
    await context.close();
  }
}

// A terminal's whole-market folder of .day files, written into a temporary folder: `files` files
// of about `bars` bars each (seeded walks), codes mixed as a real folder has them (Shanghai main
// board and STAR, Shenzhen main board and ChiNext, Beijing, and a few funds priced in
// thousandths), each as 32-byte records in the file's price step.
function dayMarketFolder(files, bars, seed) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarsel-day-market-'));
  const kinds = [
    ['sh', '60', 0.31, 100], ['sh', '68', 0.1, 100], ['sz', '00', 0.28, 100], ['sz', '30', 0.24, 100], ['bj', '83', 0.05, 100],
    ['sh', '51', 0.01, 1000], ['sz', '15', 0.01, 1000],
  ];
  const r = rng(seed);
  const used = new Set();
  let bytes = 0;
  let total = 0;
  for (let k = 0; k < files; k++) {
    let x = r.next();
    let kind = kinds[kinds.length - 1];
    for (const c of kinds) {
      if (x < c[2]) {
        kind = c;
        break;
      }
      x -= c[2];
    }
    const [market, prefix, , step] = kind;
    let code;
    do code = prefix + String(r.int(0, 9999)).padStart(4, '0'); while (used.has(market + code));
    used.add(market + code);
    const n = r.int(Math.round(bars * 0.9), Math.round(bars * 1.1));
    const walk = walkBars(rng(seed * 31 + k), n, { base: step === 1000 ? 1 + r.next() * 3 : 3 + r.next() * 60, startTs: Date.UTC(2025, 11, 1) - n * 1.45 * 86400000 });
    const buf = Buffer.alloc(n * 32);
    walk.forEach((b, i) => {
      const at = i * 32;
      const o = Math.round(b.o * step);
      const c = Math.round(b.c * step);
      const h = Math.max(o, c, Math.round(b.h * step));
      const l = Math.min(o, c, Math.round(b.l * step));
      buf.writeUInt32LE(Number(b.d.replace(/-/g, '')), at);
      buf.writeUInt32LE(o, at + 4);
      buf.writeUInt32LE(h, at + 8);
      buf.writeUInt32LE(l, at + 12);
      buf.writeUInt32LE(c, at + 16);
      buf.writeFloatLE((b.v * (o + c)) / 2 / step, at + 20);
      buf.writeUInt32LE(b.v, at + 24);
    });
    fs.writeFileSync(path.join(dir, market + code + '.day'), buf);
    bytes += buf.length;
    total += n;
  }
  return { dir, files, bars: total, bytes };
}

// The .day folder loaded through the folder input: the load time, its longest frame gap and the
// peak heap of page and workers against the files' bytes, beside their aims.
async function timeDayMarket(browser) {
  const files = Number((process.argv.find((a) => a.startsWith('--day-files=')) || '=5300').split('=')[1]);
  const folder = dayMarketFolder(files, 2430, 20260101);
  try {
    console.log(`
whole-market .day folder (${folder.files} files, ${folder.bars} bars, ${(folder.bytes / 1048576).toFixed(1)} MB), chosen through the folder input · nproc ${os.cpus().length}`);
    // After the load: the scan of the latest patterns, then 全部标的, each timed with its longest
    // frame gap (the page's count of workers).
    const after = async (page) => ({
      scan: await timeMarketRun(page, '#statsScope [data-scope="scan"]', true),
      market: await timeMarketRun(page, '#statsScope [data-scope="market"]', true),
      workers: await page.evaluate(() => Math.max(1, Math.min(8, navigator.hardwareConcurrency - 1))),
    });
    const r = await timeMarketPage(browser, 'file://' + PAGE, folder, false, { input: '#folder', path: folder.dir, toast: '已载入 ' + folder.files + ' 个文件', after });
    console.log(['this page'.padEnd(16), 'load', fmt(r.load).padStart(8), 'ms (aim ≤ 5000; with the harness handing over the folder', fmt(r.withTransfer), 'ms)   longest frame gap', fmt(r.loadGap).padStart(8),
      'ms (aim ≤ 100)   heap peak', r.peak.toFixed(2), '× the files (aim ≤ 2.5, page + workers)   kept', r.kept.toFixed(2), '× the files'].join(' '));
    if (r.next) {
      const n = r.next;
      console.log(['this page'.padEnd(16), 'scan after load', fmt(n.scan.ms).padStart(8), 'ms (aim ≤ 1000), frame gap', fmt(n.scan.gap), 'ms   全部标的', fmt(n.market.ms).padStart(8),
        'ms (aim ≤ 2000), frame gap', fmt(n.market.gap), 'ms (aim ≤ 100)   ' + n.workers + ' workers   heap peak over load, scan and 全部标的', r.allPeak.toFixed(2), '× the files (aim ≤ 2.5)'].join(' '));
    }
    const part = (name, h) => name + ' peak ' + h.peak.toFixed(2) + ' kept ' + h.kept.toFixed(2);
    console.log([''.padEnd(16), 'heap × files:', part('page', r.heap.page), ' · ', part('workers', r.heap.worker) + ' (' + r.workers + ')', ' · ', part('sum', r.heap.sum)].join(' '));
    if (r.errors) console.log('page errors:', r.errors);
  } finally {
    fs.rmSync(folder.dir, { recursive: true, force: true });
  }
}

async function timeMarket(browser) {
  const rows = Number((process.argv.find((a) => a.startsWith('--market-rows=')) || '=1000000').split('=')[1]);
  const big = marketFile(rows, 20251201);
  try {
    console.log(`\nwhole-market file (${big.rows} rows, ${big.symbols} symbols, ${(big.bytes / 1048576).toFixed(1)} MB), chosen through the file input`);
    const now = await timeMarketPage(browser, 'file://' + PAGE, big, true);
    const line = (who, r) => {
      console.log([who.padEnd(16), 'load', fmt(r.load).padStart(8), 'ms (aim ≤ 2000; with the harness handing over the file', fmt(r.withTransfer), 'ms)   longest frame gap', fmt(r.loadGap).padStart(8),
        'ms (aim ≤ 100)   heap peak', r.peak.toFixed(2), '× text (aim < 4, page + workers)   kept', r.kept.toFixed(2), '× text'].join(' '));
      const part = (name, h) => name + ' peak ' + h.peak.toFixed(2) + ' kept ' + h.kept.toFixed(2);
      console.log([''.padEnd(16), 'heap × text:', part('page', r.heap.page), ' · ', part(r.workers === 1 ? 'worker' : 'workers', r.heap.worker) + ' (' + r.workers + ' worker' + (r.workers === 1 ? '' : 's') + ')',
        ' · ', part('sum', r.heap.sum)].join(' '));
    };
    line('this page', now);
    if (now.marketMs !== undefined) {
      console.log(['this page'.padEnd(16), '全部标的 run', fmt(now.marketMs).padStart(8), 'ms (aim ≤ 1000)   longest frame gap', fmt(now.marketGap).padStart(8),
        'ms (aim ≤ 100)  ·', now.marketSub].join(' '));
    }
    if (now.weeklyMs !== undefined) {
      console.log(['this page'.padEnd(16), '周线 全部标的', fmt(now.weeklyMs).padStart(8), 'ms (aim ≤ 1000)   longest frame gap', fmt(now.weeklyGap).padStart(8),
        'ms (aim ≤ 100)  · nproc', execFileSync('nproc').toString().trim(), '·', now.weeklySub].join(' '));
    }
    const before = process.env.TARSEL_PAGE_BEFORE;
    if (before) {
      // The older page runs 全部标的 too when it has the switch.
      const old = await timeMarketPage(browser, 'file://' + path.resolve(before), big, fs.readFileSync(before, 'utf8').includes('data-scope="market"'));
      line('page before', old);
      if (old.marketMs !== undefined) {
        console.log(['page before'.padEnd(16), '全部标的 run', fmt(old.marketMs).padStart(8), 'ms (aim ≤ 1000)   longest frame gap', fmt(old.marketGap).padStart(8),
          'ms (aim ≤ 100)  ·', old.marketSub].join(' '));
      }
      console.log(['ratio'.padEnd(16), 'load', (now.load / old.load).toFixed(2), '  frame gap', (now.loadGap / old.loadGap).toFixed(2), '  heap peak', (now.peak / old.peak).toFixed(2)].join(' ') +
        (old.marketMs !== undefined && now.marketMs !== undefined
          ? '   全部标的 run ' + (now.marketMs / old.marketMs).toFixed(2) + '  its frame gap ' + (now.marketGap / old.marketGap).toFixed(2) : ''));
    }
    if (now.errors) console.log('page errors:', now.errors);
  } finally {
    fs.rmSync(path.dirname(big.file), { recursive: true, force: true });
  }
}

// Periods and indicator panes, on the series loaded: a control change of the period (日线 ↔ 周线,
// the weekly bars made on the first switch and kept), of the pane (无 ↔ MACD, which also makes
// the chart taller or lower again, and MACD ↔ KDJ), and the redraw and pointer move with MACD
// and BOLL on show. Each beside its aim and the core count.
async function timePeriodsAndPanes(page, label, rounds) {
  const cores = execFileSync('nproc').toString().trim();
  const first = await page.evaluate(() => {
    const t0 = performance.now();
    document.querySelector('#periodSwitch [data-period="week"]').click();
    document.getElementById('chart').getContext('2d').getImageData(0, 0, 1, 1);
    const ms = performance.now() - t0;
    document.querySelector('#periodSwitch [data-period="day"]').click();
    return ms;
  });
  console.log(`${label}: first switch to 周线 (weekly bars made), ${fmt(first)} ms   aim ≤ ${AIMS.cycle10000} ms   · nproc ${cores}`);
  const cycle = (buttons, rounds) => page.evaluate(({ buttons, rounds }) => {
    const ctx = document.getElementById('chart').getContext('2d');
    const handler = [];
    const full = [];
    for (let i = 0; i < rounds + 2; i++) {
      const b = document.querySelector(buttons[i % 2]);
      const t0 = performance.now();
      b.click();
      const t1 = performance.now();
      void document.body.offsetHeight;
      ctx.getImageData(0, 0, 1, 1);
      if (i >= 2) {
        handler.push(t1 - t0);
        full.push(performance.now() - t0);
      }
    }
    return { handler, full, bars: KP.state.bars.length };
  }, { buttons, rounds });
  const cases = [
    ['period 日线 ↔ 周线', ['#periodSwitch [data-period="week"]', '#periodSwitch [data-period="day"]']],
    ['pane 无 ↔ MACD (chart resized)', ['#paneSwitch [data-pane="macd"]', '#paneSwitch [data-pane="none"]']],
    ['pane MACD ↔ KDJ', ['#paneSwitch [data-pane="macd"]', '#paneSwitch [data-pane="kdj"]']],
  ];
  for (const [name, buttons] of cases) {
    const r = await cycle(buttons, rounds);
    report(`${label}: control change, ${name}`, r.handler, AIMS.cycle10000);
    report(`${label}: control change, ${name} + layout + raster`, r.full, AIMS.cycle10000);
  }
  await page.evaluate(() => {
    document.querySelector('#paneSwitch [data-pane="macd"]').click();
    const boll = document.getElementById('bollOn');
    if (!boll.checked) boll.click();
  });
  console.log(`${label}: with MACD and BOLL on show · nproc ${cores}`);
  await timeDraw(page, label + ' MACD+BOLL', 160, 300, AIMS.draw160);
  await timeDraw(page, label + ' MACD+BOLL', 5000, 100, AIMS.draw5000);
  await timePointer(page, label + ' MACD+BOLL', 160, 300);
  await timePointer(page, label + ' MACD+BOLL', 5000, 100);
  await page.evaluate(() => {
    document.querySelector('#paneSwitch [data-pane="none"]').click();
    document.getElementById('bollOn').click();
  });
}

// Weekly and monthly bars of a whole market of about `rows` daily rows (symbols of 200 to 2,500
// bars), made by the page's own code (the task region of web/index.html, in Node's V8), each
// round on a build not seen before.
function timeAggregation(rows) {
  const { loadTasks } = require('../tests/lib/engine.js');
  const T = loadTasks(['packSets', 'periodPack']);
  const r = rng(20251231);
  const sets = [];
  let written = 0;
  while (written < rows) {
    const n = Math.min(rows - written, r.int(200, 2500));
    if (n < 3) break;
    sets.push({ symbol: 'S' + sets.length, bars: walkBars(rng(sets.length + 1), n, { startTs: Date.UTC(2025, 11, 1) - n * 1.45 * 86400000 }) });
    written += n;
  }
  const pack = T.packSets(sets);
  const symbols = sets.length;
  // The market is held as columns from here on, as the runner holds it: the records go.
  sets.length = 0;
  if (global.gc) global.gc();
  const cores = execFileSync('nproc').toString().trim();
  console.log(`\nperiod aggregation of a whole market (${written} rows, ${symbols} symbols) · nproc ${cores}`);
  for (const period of ['week', 'month']) {
    const out = [];
    let made = 0;
    for (let i = 0; i < 23; i++) {
      const fresh = Object.assign({}, pack);
      const t0 = performance.now();
      made = T.periodPack(fresh, period).offsets[symbols];
      if (i >= 3) out.push(performance.now() - t0);
    }
    report(`${period === 'week' ? '周线' : '月线'} bars (${made} made)`, out, period === 'week' ? AIMS.weekly1M : undefined);
  }
}

// The market-wide run shared among W workers, on the same file: the scan of the latest patterns
// first, right after the load (the machine's count of workers), then 全部标的 with W = 1, 2, 4, 8,
// each run twice (the first makes the helpers it needs and compiles their code), its time and
// its speed against one worker's beside the aim of 0.7·W, and whether every count gave the
// figures of one worker.
async function timeWorkers(browser) {
  const rows = Number((process.argv.find((a) => a.startsWith('--market-rows=')) || '=1000000').split('=')[1]);
  const big = marketFile(rows, 20251201);
  const cores = os.cpus().length;
  let nproc = String(cores);
  try {
    nproc = execFileSync('nproc', { encoding: 'utf8' }).trim();
  } catch (e) { /* no nproc: the CPU count */ }
  const { context, page, errors } = await openPage(browser, { url: 'file://' + PAGE });
  try {
    await page.waitForFunction(() => window.KP && KP.state.bars.length > 0);
    await page.selectOption('#csvAdjust', 'none');
    await page.setInputFiles('#file', big.file);
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('已载入 market.csv'), null, { timeout: 600000, polling: 50 });
    console.log(`\nworkers on the whole-market file (${big.rows} rows, ${big.symbols} symbols) · nproc ${nproc} · the page's count ${await page.evaluate(() => Math.max(1, Math.min(8, navigator.hardwareConcurrency - 1)))}`);
    const run = (scope) => page.evaluate(async (sc) => {
      const frame = () => new Promise((done) => requestAnimationFrame(done));
      await frame();
      // the last run forgotten, so that the same settings run again
      KP.state.market = null;
      const t0 = performance.now();
      document.querySelector('#statsScope [data-scope="' + sc + '"]').click();
      while (!KP.state.market) await frame();
      const ms = performance.now() - t0;
      const m = KP.state.market;
      const figures = JSON.stringify([m.groups, m.base, m.recent, m.hits]);
      document.querySelector('#statsScope [data-scope="symbol"]').click();
      return { ms, figures, rows: document.querySelectorAll('.scan-table tbody tr').length };
    }, scope);
    const scan = await run('scan');
    console.log(['scan after load'.padEnd(22), fmt(scan.ms).padStart(8), 'ms (aim ≤ 1000)'].join(' '));
    let one = null;
    let figures = null;
    let same = true;
    for (const w of [1, 2, 4, 8]) {
      const times = [];
      for (let k = 0; k < 2; k++) {
        await page.evaluate((n) => { KP.state.workers = n; }, w);
        const r = await run('market');
        times.push(r.ms);
        if (figures === null) figures = r.figures;
        else same = same && r.figures === figures;
      }
      const best = Math.min(...times);
      if (w === 1) one = best;
      const speed = one / best;
      console.log([('全部标的 W=' + w).padEnd(22), fmt(times[0]).padStart(8), 'ms first,', fmt(times[1]).padStart(8), 'ms again   speed ×' + speed.toFixed(2),
        '(aim ≥ ' + (0.7 * w).toFixed(1) + (w > Number(nproc) - 1 ? ', more workers than cores but one' : '') + ')'].join(' '));
    }
    console.log('figures of every count the same as one worker\'s: ' + (same ? 'yes' : 'NO'));
    if (errors.length) console.log('page errors:', errors);
  } finally {
    await context.close();
    fs.rmSync(path.dirname(big.file), { recursive: true, force: true });
  }
}

async function main() {
  const arg = process.argv.find((a) => a.startsWith('--ratio='));
  const ratio = arg ? Number(arg.slice(8)) : 1;
  if (process.argv.includes('--workers-only')) {
    const browser = await launch();
    try {
      await timeWorkers(browser);
    } finally {
      await browser.close();
    }
    return;
  }
  if (!process.argv.includes('--no-periods') && !process.argv.includes('--day-market-only')) timeAggregation(Number((process.argv.find((a) => a.startsWith('--market-rows=')) || '=1000000').split('=')[1]));
  if (process.argv.includes('--market-only') || process.argv.includes('--day-market-only')) {
    const browser = await launch();
    try {
      if (!process.argv.includes('--day-market-only')) await timeMarket(browser);
      if (!process.argv.includes('--no-day-market')) await timeDayMarket(browser);
    } finally {
      await browser.close();
    }
    return;
  }
  const file = instrumentedCopy();
  const browser = await launch();
  try {
    const { page, errors } = await openPage(browser, { url: 'file://' + file, deviceScaleFactor: ratio });
    await page.waitForFunction(() => window.KP && KP.state.bars.length > 0);
    await chartHandle(page);
    const ua = await page.evaluate(() => navigator.userAgent.match(/Chrom\S+/)[0]);
    const size = await page.evaluate(() => {
      const c = document.getElementById('chart');
      return `${c.clientWidth}×${c.clientHeight} CSS px, ratio ${devicePixelRatio}`;
    });
    console.log(`page benchmark · ${ua} · chart ${size} · ${os.cpus().length} cpu`);

    const sampleHits = await page.evaluate(() => KP.state.results.length);
    console.log(`\nsample (${await page.evaluate(() => KP.state.bars.length)} bars, ${sampleHits} hits)`);
    await timeDraw(page, 'sample', 160, 300, AIMS.draw160);
    await timeDraw(page, 'sample', 'all', 300);
    await timePointer(page, 'sample', 160, 300);

    const big = series(20000, 20260403);
    await page.evaluate((csv) => KP.loadText(csv, 'bench-20000.csv', 'file', 'none'), big);
    const h20 = await page.evaluate(() => KP.state.results.length);
    console.log(`\ngenerated series (20000 bars, ${h20} hits)`);
    await timeDraw(page, '20k', 160, 300, AIMS.draw160);
    await timeDraw(page, '20k', 5000, 100, AIMS.draw5000);
    await timeDraw(page, '20k', 'all', 60);
    await timePointer(page, '20k', 160, 300);
    await timePointer(page, '20k', 5000, 100);
    await timePointer(page, '20k', 'all', 60);

    const mid = series(10000, 7);
    await page.evaluate((csv) => KP.loadText(csv, 'bench-10000.csv', 'file', 'none'), mid);
    console.log('\ngenerated series (10000 bars)');
    await timeCycle(page, '10k', 40, AIMS.cycle10000);
    await timePeriodsAndPanes(page, '10k', 40);

    if (!process.argv.includes('--no-hostile')) {
      console.log('\nhostile files (each loaded over the 10000-bar series)');
      await timeHostile(page);
    }

    if (!process.argv.includes('--no-market')) {
      await timeMarket(browser);
      await timeWorkers(browser);
    }
    if (!process.argv.includes('--no-day-market')) await timeDayMarket(browser);

    if (errors.length) console.log('\npage errors:', errors);
  } finally {
    await browser.close();
    fs.rmSync(path.dirname(file), { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
