'use strict';
// Desktop edition benchmark under Xvfb. Prints figures; asserts nothing. Run by hand:
//
//   node bench/desktop.js [--runs N] [--only start,memory,draw,export,drop,folder]
//   (builds build/bench itself; TARSEL_DESKTOP_BEFORE=<another tree's build/bench> measures that
//   build's start and memory beside this one's, run for run, and prints the ratios)
//
// 1. Cold start: process start to the first chart on screen (the probe of the test harness,
//    which runs the program's own shell, notes the frame after the chart's first drawing), and the
//    CPU time all its processes had spent by then (on a shared machine the steadier figure).
// 2. Memory after boot of the program and all its processes (UI, web, network): RSS, PSS, and the
//    private part (USS; PSS shares a library's pages with every other process using it).
// 3. draw() of the chart in the desktop web view at 160 and 5,000 bars in view, beside the
//    same page in Debian's Chromium at the same viewport.
// 4. save_export of a 10 MB file through the real bridge.
// 5. A 300 MB CSV (2,500 bars a symbol, written into a temporary folder) loaded in a fresh window
//    the two ways a user has, run for run: dropped on the window from another program, and picked
//    with the page's file input in the file dialog. Time from the release of the drop (the dialog's
//    Enter) to the page's 已载入 toast, and the peak memory of the program and all its WebKit
//    processes meanwhile (sums of PSS and of RSS, sampled every 50 ms), beside the figure before.
//    This tree's build only: builds from before the disk-backed drop refuse files over 256 MB.
// 6. A folder of 2,000 terminal .day files (500 bars each, in four subfolders, with hidden and
//    other files beside them) dropped on a fresh window, run for run beside the same .day files
//    dropped as files: time from the release to the 已载入 toast. The ratio is the cost of the
//    host's walk and the paths it hands over.
//
// The draw timing drives the chart through its own calls (`KP.chart`); the page and program are
// the ones shipped.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');

const ROOT = path.resolve(__dirname, '..');
const BUILD = path.join(ROOT, 'build', 'bench');
process.env.TARSEL_BUILD_DIR = BUILD;  // read by the end-to-end helpers when they load
const e2e = require('../tests/host/e2e/lib.js');
const { dropFile } = require('../tests/host/e2e/drag.js');
const RUNS = Number((process.argv.join(' ').match(/--runs[ =](\d+)/) || [])[1] || 5);
const ONLY = ((process.argv.join(' ').match(/--only[ =](\S+)/) || [])[1] || 'start,memory,draw,export,drop,folder').split(',');
// The builds measured: this tree's, and another one's for a before/after comparison.
const BUILDS = [{ label: 'this tree', dir: BUILD }];
if (process.env.TARSEL_DESKTOP_BEFORE) BUILDS.unshift({ label: 'before', dir: path.resolve(process.env.TARSEL_DESKTOP_BEFORE) });
const AIMS = { startMs: 1000, pssMB: 200, drawRatio: 2, dropTimeRatio: 1.1, dropPeakPerFile: 3 };
const DROP_FILE_MB = 300;

function build() {
  execFileSync('cmake', ['-S', ROOT, '-B', BUILD, '-DCMAKE_BUILD_TYPE=Release', '-DBUILD_TESTING=ON',
    `-DTARSEL_PAGE=${path.join(ROOT, 'web', 'index.html')}`],
    { stdio: ['ignore', 'ignore', 'inherit'] });
  execFileSync('cmake', ['--build', BUILD, '-j', String(os.cpus().length), '--target', 'tarsel-kline', 'tarsel-e2e-harness', 'tarsel-e2e-xtool'],
    { stdio: ['ignore', 'ignore', 'inherit'] });
}

const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const p95 = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * 0.95))]; };
const f = (x, d = 1) => x.toFixed(d);

// Seeded daily bars (random walk with gaps), as CSV text.
function series(n, seed) {
  let s = seed >>> 0;
  const rnd = () => (s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 4294967296;
  const lines = ['date,open,high,low,close,volume'];
  let t = Date.UTC(1960, 0, 4);
  let c = 30;
  for (let i = 0; i < n; t += 86400000) {
    const wd = new Date(t).getUTCDay();
    if (wd === 0 || wd === 6) continue;
    const o = Math.max(1, c * (1 + (rnd() < 0.03 ? (rnd() - 0.5) * 0.05 : (rnd() - 0.5) * 0.006)));
    const cl = Math.max(1, o * (1 + (rnd() - 0.5) * 0.04));
    const hi = Math.max(o, cl) * (1 + rnd() * 0.02);
    const lo = Math.min(o, cl) * (1 - rnd() * 0.02);
    lines.push([new Date(t).toISOString().slice(0, 10), o.toFixed(2), hi.toFixed(2), lo.toFixed(2), cl.toFixed(2), Math.round(1e5 + rnd() * 2e6)].join(','));
    c = +cl.toFixed(2);
    i++;
  }
  return lines.join('\n');
}

// Runs in the page (both engines): times draw() alone and draw() followed by a one-pixel
// read-back that makes the engine rasterise; the selection flips so every round draws afresh.
// WebKit's clock ticks in whole milliseconds, so each sample times BATCH draws and divides.
const DRAW_TIMING = `
  const st = KP.state;
  const chart = KP.chart;
  const len = st.bars.length;
  const count = Math.min(VIEW, len);
  chart.setView(len - count, count);
  chart.setHover(null);
  const ctx = document.getElementById('chart').getContext('2d');
  let inView = st.results.findIndex((r) => r.idx >= len - count);
  if (inView < 0) inView = 0;
  let flip = 0;
  const fresh = () => chart.setSelection(flip++ & 1 ? inView : null);
  for (let i = 0; i < 10; i++) fresh();
  ctx.getImageData(0, 0, 1, 1);
  const script = [], raster = [];
  for (let i = 0; i < ROUNDS; i++) {
    let t0 = performance.now();
    for (let j = 0; j < BATCH; j++) fresh();
    script.push((performance.now() - t0) / BATCH);
    t0 = performance.now();
    for (let j = 0; j < BATCH; j++) { fresh(); ctx.getImageData(0, 0, 1, 1); }
    raster.push((performance.now() - t0) / BATCH);
  }
  chart.setSelection(null);
  return { script, raster, count };`;

const drawJs = (view, rounds, batch) =>
  DRAW_TIMING.replace('VIEW', String(view)).replace('ROUNDS', String(rounds)).replaceAll('BATCH', String(batch));
const loadJs = (csv) => `KP.loadText(${JSON.stringify(csv)}, 'bench.csv', 'file', 'none'); return KP.state.bars.length;`;

function processTree(root) {
  const parent = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) for (const [pid, pp] of parent) if (pp === tree[i]) tree.push(pid);
  return tree;
}

function memoryOf(pid) {
  const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kb = (k) => Number(new RegExp(`^${k}:\\s+(\\d+) kB`, 'm').exec(text)[1]);
  const name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  return { pid, name, rss: kb('Rss') / 1024, pss: kb('Pss') / 1024, uss: (kb('Private_Clean') + kb('Private_Dirty')) / 1024 };
}

// User and system time the processes have spent, in ms.
const TICK_MS = 1000 / Number(execFileSync('getconf', ['CLK_TCK']).toString());
function cpuOf(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch { /* gone */ }
  }
  return ticks * TICK_MS;
}

// One line per build, and the ratio to the first (the build before) when there are two.
function report(title, rows, unit, aim) {
  console.log(title);
  for (const r of rows) {
    const ratio = rows.length > 1 && r !== rows[0] ? `   ${r.label}/${rows[0].label} ${f(r.value / rows[0].value, 2)}` : '';
    const aimText = aim ? `   aim ≤ ${aim} ${unit}   median/aim ${f(r.value / aim, 2)}` : '';
    console.log(`    ${r.label.padEnd(10)} median ${f(r.value, unit === 'MB' ? 1 : 0).padStart(7)} ${unit}${r.extra || ''}${aimText}${ratio}`);
  }
}

// The builds take turns, so that a busy spell of the machine falls on both.
async function coldStart(x, home) {
  const runs = BUILDS.map(() => ({ total: [], host: [], page: [], cpu: [] }));
  for (let i = 0; i < RUNS; i++) {
    for (const [k, b] of BUILDS.entries()) {
      const t0 = Date.now();
      const h = await e2e.Harness.start(x.display, home, path.join(b.dir, 'tests', 'host', 'tarsel-e2e-harness'));
      const at = await e2e.waitFor('the first chart', () => h.eval('return window.__tarselProbe.firstChartAt || 0'), { timeout: 20000, interval: 20 });
      const cpu = cpuOf(processTree(h.proc.pid));
      const origin = await h.eval('return performance.timeOrigin');
      runs[k].total.push(at - t0);
      runs[k].host.push(origin - t0);
      runs[k].page.push(at - origin);
      runs[k].cpu.push(cpu);
      await h.stop();
    }
  }
  report(`cold start to first chart on screen (${RUNS} runs)`, BUILDS.map((b, k) => ({
    label: b.label, value: median(runs[k].total),
    extra: ` (min ${Math.min(...runs[k].total)}, max ${Math.max(...runs[k].total)}; before navigation ${f(median(runs[k].host), 0)}, after ${f(median(runs[k].page), 0)})`,
  })), 'ms', AIMS.startMs);
  report('CPU time of all its processes by the first chart', BUILDS.map((b, k) => ({ label: b.label, value: median(runs[k].cpu) })), 'ms');
}

async function memory(x, home) {
  const runs = BUILDS.map(() => ({ totals: [], detail: null }));
  for (let i = 0; i < Math.min(RUNS, 3); i++) {
    for (const [k, b] of BUILDS.entries()) {
      const proc = spawn(path.join(b.dir, 'tarsel-kline'), [], { env: home.env(x.display), stdio: 'ignore' });
      await e2e.waitFor('the window', () => e2e.findWindows(x.display, e2e.TITLE).length > 0, { timeout: 20000 });
      await e2e.sleep(4000);  // boot, first search and chart, then idle
      const detail = processTree(proc.pid).map(memoryOf);
      const sum = (key) => detail.reduce((a, m) => a + m[key], 0);
      runs[k].totals.push({ rss: sum('rss'), pss: sum('pss'), uss: sum('uss') });
      runs[k].detail = detail;
      const [xid] = e2e.findWindows(x.display, e2e.TITLE);
      execFileSync(e2e.XTOOL, ['close', xid], { env: { ...process.env, DISPLAY: x.display } });
      await new Promise((r) => proc.once('exit', r));
    }
  }
  const med = (k, key) => median(runs[k].totals.map((t) => t[key]));
  report(`memory after boot, all processes (${runs[0].totals.length} runs): PSS`, BUILDS.map((b, k) => ({
    label: b.label, value: med(k, 'pss'), extra: ` (RSS ${f(med(k, 'rss'))} MB)`,
  })), 'MB', AIMS.pssMB);
  report('    private (USS)', BUILDS.map((b, k) => ({ label: b.label, value: med(k, 'uss') })), 'MB');
  for (const [k, b] of BUILDS.entries()) {
    console.log(`    ${b.label}, last run:`);
    for (const m of runs[k].detail) {
      console.log(`      ${m.name.padEnd(22)} RSS ${f(m.rss).padStart(7)} MB   PSS ${f(m.pss).padStart(7)} MB   USS ${f(m.uss).padStart(7)} MB`);
    }
  }
}

async function drawBoth(x, home) {
  const csv = series(20000, 20260403);
  const views = [[160, 60, 20], [5000, 30, 4]];
  const desktop = {};
  const h = await e2e.Harness.start(x.display, home);
  try {
    const size = await h.eval(`const c = document.getElementById('chart'); return c.clientWidth + '×' + c.clientHeight + ', ratio ' + devicePixelRatio`);
    console.log(`\ndraw() on 20,000 generated bars, chart ${size}`);
    await h.eval(loadJs(csv));
    for (const [view, rounds, batch] of views) desktop[view] = await h.eval(drawJs(view, rounds, batch));
  } finally {
    await h.stop();
  }
  require('./need-modules.js')();
  const { launch, openPage } = require('../tests/lib/browser.js');
  const browser = await launch();
  const chromium = {};
  try {
    const { page } = await openPage(browser, { url: 'file://' + path.join(ROOT, 'web', 'index.html'), viewport: { width: 1280, height: 880 } });
    await page.waitForFunction(() => window.KP && KP.state.bars.length > 0);
    await page.evaluate(new Function(loadJs(csv)));
    for (const [view, rounds, batch] of views) chromium[view] = await page.evaluate(new Function(drawJs(view, rounds, batch)));
  } finally {
    await browser.close();
  }
  for (const [view] of views) {
    for (const kind of ['script', 'raster']) {
      const d = median(desktop[view][kind]);
      const c = median(chromium[view][kind]);
      const label = kind === 'script' ? 'draw()' : 'draw() + raster';
      console.log(`  ${String(desktop[view].count).padStart(5)} bars ${label.padEnd(16)} WebKitGTK median ${f(d, 2).padStart(6)} ms (p95 ${f(p95(desktop[view][kind]), 2)})` +
        `   Chromium median ${f(c, 2).padStart(6)} ms (p95 ${f(p95(chromium[view][kind]), 2)})   ratio ${f(d / c, 2)}   aim ≤ ${AIMS.drawRatio}`);
    }
  }
}

async function saveExport(x, home) {
  const h = await e2e.Harness.start(x.display, home);
  try {
    const r = await h.eval(`
      const bytes = new Uint8Array(10 * 1024 * 1024);
      for (let i = 0; i < bytes.length; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
      let bin = '';
      for (let i = 0; i < bytes.length; i += 32768) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
      const data = btoa(bin);
      const times = [];
      let path = '';
      for (let i = 0; i < ${RUNS}; i++) {
        const t0 = performance.now();
        path = await window.tarselHost.invoke('save_export', { name: 'bench-10MB.bin', dataBase64: data });
        times.push(performance.now() - t0);
      }
      return { times, path };`);
    const size = fs.statSync(r.path).size;
    const m = median(r.times);
    console.log(`\nsave_export of 10 MB through the bridge (${RUNS} runs, call to resolved path): median ${f(m)} ms, ` +
      `min ${f(Math.min(...r.times))}, max ${f(Math.max(...r.times))}; ${f(10 / (m / 1000))} MB/s; file ${size} bytes`);
  } finally {
    await h.stop();
  }
}

// The whole-market file of the drop case, written a few symbols at a time (never one 300 MB string).
function writeMarketCsv(file, bytes) {
  const { rng, walkBars, tradingDays, dateText, symbolCodes } = require('../tests/lib/gen.js');
  const r = rng(20260403);
  const days = tradingDays(2500, Date.UTC(2014, 0, 2));
  const dayTexts = days.map(dateText);
  const codes = symbolCodes(100000);
  const fd = fs.openSync(file, 'w');
  let size = fs.writeSync(fd, 'date,symbol,open,high,low,close,volume\n');
  let rows = 0, symbols = 0;
  try {
    while (size < bytes) {
      const code = codes[symbols++];
      const base = Math.exp(Math.log(3) + r.next() * Math.log(100));
      const lines = walkBars(r, days.length, { base, days, dayTexts })
        .map((b) => b.d + ',' + code + ',' + b.o.toFixed(2) + ',' + b.h.toFixed(2) + ',' + b.l.toFixed(2) + ',' + b.c.toFixed(2) + ',' + b.v);
      size += fs.writeSync(fd, lines.join('\n') + '\n');
      rows += lines.length;
    }
  } finally {
    fs.closeSync(fd);
  }
  return { size, rows, symbols };
}

// PSS and RSS sums of the harness and its WebKit processes, in MB, and the PSS of each by name.
function treeMemory(root) {
  const out = { pss: 0, rss: 0, by: {} };
  for (const pid of processTree(root)) {
    try {
      const m = memoryOf(pid);
      out.pss += m.pss;
      out.rss += m.rss;
      out.by[m.name] = (out.by[m.name] || 0) + m.pss;
    } catch { /* gone */ }
  }
  return out;
}

// The GTK file dialog of the page's file input: "Select Files" for an input that takes several.
const fileDialogs = (display) => e2e.findWindows(display, 'Select File').concat(e2e.findWindows(display, 'Select Files'));

// The page's file input answered in the GTK file dialog, as a user types a path there; gives the
// time of the Enter that confirms it.
async function chooseInDialog(x, h, file) {
  await h.eval(`document.getElementById('file').click(); return 1`);
  const [dialog] = await e2e.waitFor('the file dialog', () => {
    const ids = fileDialogs(x.display);
    return ids.length ? ids : null;
  });
  await e2e.sleep(500);
  const g = e2e.xwininfo(x.display, dialog);
  e2e.xdotool(x.display, 'mousemove', g.x + Math.round(g.width / 2), g.y + 10);
  e2e.xdotool(x.display, 'click', 1);
  await e2e.sleep(300);
  e2e.xdotool(x.display, 'key', 'ctrl+l');
  await e2e.sleep(300);
  // The name first and its folder after it: the entry completes only what is typed at its end,
  // and its completion of a folder as it is typed mangles the path.
  e2e.xdotool(x.display, 'type', '--delay', '5', path.basename(file));
  await e2e.sleep(300);
  e2e.xdotool(x.display, 'key', 'Home');
  e2e.xdotool(x.display, 'type', '--delay', '5', path.dirname(file) + '/');
  // A dialog that has answered is unmapped, not necessarily destroyed.
  const shown = () => fileDialogs(x.display).some((id) => {
    try {
      return e2e.xwininfo(x.display, id).viewable;
    } catch {
      return false;
    }
  });
  for (let i = 0; i < 5; i++) {
    await e2e.sleep(500);  // the entry's completion settles
    const at = Date.now();
    e2e.xdotool(x.display, 'key', 'Return');
    for (let k = 0; k < 20 && shown(); k++) await e2e.sleep(50);
    if (!shown()) return at;
  }
  throw new Error('the file dialog took no path');
}

// `file` may be several paths (a drop only); `shown` is the name the toast gives the load.
async function loadLarge(x, home, file, how, shown = path.basename(file)) {
  const h = await e2e.Harness.start(x.display, home);
  try {
    const name = JSON.stringify(shown);
    const point = await h.eval(`
      const basis = document.getElementById('csvAdjust');
      basis.value = 'none';
      basis.dispatchEvent(new Event('change'));
      const toast = document.getElementById('toast');
      window.__done = null;
      window.__handedAt = 0;
      const handed = (files) => { if (!__handedAt && files && files.length) __handedAt = Date.now(); };
      document.addEventListener('drop', (e) => handed(e.dataTransfer && e.dataTransfer.files), true);
      document.getElementById('file').addEventListener('change', (e) => handed(e.target.files), true);
      new MutationObserver(() => {
        const text = toast.textContent;
        if (!__done && (text.startsWith('已载入 ' + ${name}) || text.startsWith('载入失败'))) __done = { at: Date.now(), text };
      }).observe(toast, { childList: true, characterData: true, subtree: true });
      const r = document.getElementById('drop').getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`);
    await e2e.sleep(1500);  // the first search and chart, then idle
    const before = treeMemory(h.proc.pid);
    const peak = { ...before };
    const timer = setInterval(() => {
      const m = treeMemory(h.proc.pid);
      if (m.pss > peak.pss) Object.assign(peak, { pss: m.pss, by: m.by });
      peak.rss = Math.max(peak.rss, m.rss);
    }, 50);
    let startedAt;
    let end = () => {};
    try {
      if (how === 'drop') ({ releasedAt: startedAt, end } = await dropFile({ x, home, h }, file, point));
      else startedAt = await chooseInDialog(x, h, file);
      const done = await e2e.waitFor('the load', () => h.eval('return __done'), { timeout: 600000, interval: 200 });
      if (!done.text.startsWith('已载入')) throw new Error(how + ': ' + done.text);
      const handedAt = await h.eval('return __handedAt');
      clearInterval(timer);
      await e2e.sleep(3000);
      const settled = treeMemory(h.proc.pid);
      return { ms: done.at - startedAt, handMs: handedAt - startedAt, before, peak, settled, text: done.text };
    } finally {
      clearInterval(timer);
      end();
    }
  } finally {
    await h.stop();
  }
}

async function dropLarge(x, home) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarsel-bench-drop-'));
  try {
    const file = path.join(dir, 'market-300MB.csv');
    const t0 = Date.now();
    const made = writeMarketCsv(file, DROP_FILE_MB * 1024 * 1024);
    const fileMB = made.size / 1048576;
    console.log(`\n${f(fileMB)} MB CSV, ${made.rows.toLocaleString('en')} bars of ${made.symbols} symbols ` +
      `(written in ${f((Date.now() - t0) / 1000)} s), loaded in a fresh window (${RUNS} runs each, medians):`);
    const runs = { drop: [], input: [] };
    for (let i = 0; i < RUNS; i++) {
      for (const how of i % 2 ? ['drop', 'input'] : ['input', 'drop']) runs[how].push(await loadLarge(x, home, file, how));
    }
    const med = (how, fn) => median(runs[how].map(fn));
    const row = (how, label) => {
      const pss = med(how, (r) => r.peak.pss);
      const pssRange = `${f(Math.min(...runs[how].map((r) => r.peak.pss)), 0)}-${f(Math.max(...runs[how].map((r) => r.peak.pss)), 0)}`;
      console.log(`    ${label.padEnd(11)} ${f(med(how, (r) => r.ms), 0).padStart(6)} ms (${f(med(how, (r) => r.handMs), 0).padStart(3)} of them to the page's event)   ` +
        `peak PSS ${f(pss, 0).padStart(5)} MB (${pssRange}; ${f(pss / fileMB, 2)}× the file)   ` +
        `PSS before ${f(med(how, (r) => r.before.pss), 0)} MB, 3 s after ${f(med(how, (r) => r.settled.pss), 0)} MB   ` +
        `peak RSS ${f(med(how, (r) => r.peak.rss), 0).padStart(5)} MB`);
    };
    row('drop', 'drop');
    row('input', 'file input');
    for (const [how, label] of [['drop', 'drop'], ['input', 'file input']]) {
      const last = runs[how][runs[how].length - 1].peak.by;
      console.log(`      ${label}, last run at its peak: ` + Object.entries(last).map(([n, mb]) => `${n} ${f(mb, 0)} MB`).join(', '));
    }
    const ratio = (fn) => f(med('drop', fn) / med('input', fn), 2);
    console.log(`    drop/file input: time ${ratio((r) => r.ms)} (aim ≤ ${AIMS.dropTimeRatio}), peak PSS ${ratio((r) => r.peak.pss)}, ` +
      `growth ${ratio((r) => r.peak.pss - r.before.pss)}; drop peak PSS/file ${f(med('drop', (r) => r.peak.pss) / fileMB, 2)} (aim < ${AIMS.dropPeakPerFile})`);
    console.log(`    ${runs.drop[0].text}`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// A .day file of `n` bars: records of date, open, high, low, close (cents), amount, volume.
function dayFile(n, seed) {
  const buf = Buffer.alloc(n * 32);
  let s = seed >>> 0;
  let close = 1000 + (seed % 9000);
  let date = new Date(Date.UTC(2020, 0, 2));
  for (let k = 0; k < n; k++) {
    s = (Math.imul(s ^ (s >>> 15), 0x2c1b3c6d) + 0x9e3779b9) >>> 0;
    const open = close;
    close = Math.max(100, open + ((s % 41) - 20));
    const ymd = date.getUTCFullYear() * 10000 + (date.getUTCMonth() + 1) * 100 + date.getUTCDate();
    const rec = [ymd, open, Math.max(open, close) + 5, Math.min(open, close) - 5, close];
    rec.forEach((v, f) => buf.writeUInt32LE(v, k * 32 + 4 * f));
    buf.writeFloatLE(close * 100, k * 32 + 20);
    buf.writeUInt32LE(1000 + (s % 5000), k * 32 + 24);
    do date = new Date(date.getTime() + 86400000); while ([0, 6].includes(date.getUTCDay()));
  }
  return buf;
}

async function dropFolder(x, home) {
  const FILES = 2000;
  const BARS = 500;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarsel-bench-folder-'));
  try {
    const root = path.join(dir, '行情');
    const files = [];
    for (let i = 0; i < FILES; i++) {
      const sub = path.join(root, ['沪市', '深市', '创业板', '指数'][i % 4]);
      fs.mkdirSync(sub, { recursive: true });
      const file = path.join(sub, 'sh' + String(600000 + i) + '.day');
      fs.writeFileSync(file, dayFile(BARS, i + 1));
      files.push(file);
    }
    fs.writeFileSync(path.join(root, '.DS_Store'), 'x');
    fs.writeFileSync(path.join(root, '说明.txt.bak'), 'x');
    console.log(`\nA folder of ${FILES} .day files (${BARS} bars each), dropped as the folder and as its files (${RUNS} runs each, medians):`);
    const runs = { folder: [], files: [] };
    for (let i = 0; i < RUNS; i++) {
      for (const how of i % 2 ? ['folder', 'files'] : ['files', 'folder']) {
        runs[how].push(await loadLarge(x, home, how === 'folder' ? root : files, 'drop', FILES + ' 个文件'));
      }
    }
    const med = (how, fn) => median(runs[how].map(fn));
    for (const how of ['folder', 'files']) {
      console.log(`    ${how.padEnd(7)} ${f(med(how, (r) => r.ms), 0).padStart(6)} ms (${f(med(how, (r) => r.handMs), 0).padStart(4)} of them to the page's event)   ` +
        `peak PSS ${f(med(how, (r) => r.peak.pss), 0).padStart(5)} MB`);
    }
    console.log(`    folder/files: time ${f(med('folder', (r) => r.ms) / med('files', (r) => r.ms), 2)}, ` +
      `to the page's event ${f(med('folder', (r) => r.handMs) / med('files', (r) => r.handMs), 2)}`);
    console.log(`    ${runs.folder[0].text}`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function main() {
  build();
  const x = await e2e.startXvfb();
  const home = e2e.makeHome();
  try {
    console.log(`desktop benchmark · WebKitGTK ${execFileSync('pkg-config', ['--modversion', 'webkit2gtk-4.1']).toString().trim()} · ` +
      `${os.cpus().length} cpu · Xvfb ${x.display}\n`);
    if (ONLY.includes('start')) await coldStart(x, home);
    if (ONLY.includes('memory')) await memory(x, home);
    if (ONLY.includes('draw')) await drawBoth(x, home);
    if (ONLY.includes('export')) await saveExport(x, home);
    if (ONLY.includes('drop')) await dropLarge(x, home);
    if (ONLY.includes('folder')) await dropFolder(x, home);
  } finally {
    await x.stop();
    home.remove();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
