#!/usr/bin/env node
'use strict';
// Engine benchmark: the CSV pipeline and the pattern search against the libraries a user would
// otherwise reach for, on the same text and the same bars. Prints figures and ratios; asserts
// nothing. Run: cd bench && npm ci && node --expose-gc engine.js
//
// Times are medians of several runs in this process, one subject after the other in rounds so
// that a busy machine slows all of them alike. Peak memory is measured in a fresh child process
// per subject (see measureMemory below).

const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { loadEngine } = require('../tests/lib/engine');
const gen = require('../tests/lib/gen');

const CSV_SEED = 20240105;
const SERIES_SEED = 600519;
const SYMBOLS = 5000;
const BARS_PER_SYMBOL = 200;
const SERIES_BARS = 100000;
const SMALL_BARS = 10000;
const N = 5;
const CSV_ROUNDS = Number(process.env.BENCH_CSV_ROUNDS) || 5;

const E = loadEngine();
const gc = typeof global.gc === 'function' ? global.gc : () => {};

// ---- peers ------------------------------------------------------------------------------------

function peers() {
  const Papa = require('papaparse');
  const d3 = require('d3-dsv');
  const ti = require('technicalindicators');
  let talib = null;
  let talibError = null;
  try {
    talib = require('talib');
  } catch (e) {
    talibError = e.message.split('\n')[0];
  }
  return { Papa, d3, ti, talib, talibError };
}

function version(name) {
  try {
    return require(path.join(__dirname, 'node_modules', name, 'package.json')).version;
  } catch {
    return '?';
  }
}

// ---- the subjects -----------------------------------------------------------------------------

// The CSV subjects: each takes the text (and, for the build, the parsed table) and returns what
// it produced, so that nothing is optimised away and the memory child can keep it alive.
const CSV_SUBJECTS = {
  'ours parseCSV': (p, text) => E.parseCSV(text),
  'ours autoMap + buildBars': (p, text, table) => E.buildBars(table, E.autoMap(table.headers)),
  'ours whole pipeline': (p, text) => {
    const table = E.parseCSV(text);
    return E.buildBars(table, E.autoMap(table.headers));
  },
  'PapaParse parse (rows)': (p, text) => p.Papa.parse(text),
  'd3-dsv csvParse': (p, text) => p.d3.csvParse(text),
  'd3-dsv csvParseRows': (p, text) => p.d3.csvParseRows(text),
};

const TI_FUNCS = ['hammerpattern', 'hangingman', 'bullishengulfingpattern', 'bearishengulfingpattern', 'morningstar', 'eveningstar', 'doji'];
const TI_WINDOW = 5; // the longest of their windows (hammer and hanging man look at 5 candles)

// technicalindicators judges only the last candles it is given, so a user slides a window over
// the series and asks each function at every bar.
function tiSlide(p, bars) {
  const fns = TI_FUNCS.map((f) => p.ti[f]);
  let hits = 0;
  for (let i = TI_WINDOW - 1; i < bars.length; i++) {
    const w = { open: [], high: [], low: [], close: [] };
    for (let k = i - TI_WINDOW + 1; k <= i; k++) {
      const b = bars[k];
      w.open.push(b.o);
      w.high.push(b.h);
      w.low.push(b.l);
      w.close.push(b.c);
    }
    for (const f of fns) if (f(w)) hits++;
  }
  return hits;
}

const TALIB_FUNCS = ['CDLHAMMER', 'CDLHANGINGMAN', 'CDLENGULFING', 'CDLMORNINGSTAR', 'CDLEVENINGSTAR', 'CDLDOJI'];

// TA-Lib works on whole arrays: take the four price columns out of the bars, run each function.
function talibRun(p, bars) {
  const n = bars.length;
  const open = new Array(n);
  const high = new Array(n);
  const low = new Array(n);
  const close = new Array(n);
  for (let i = 0; i < n; i++) {
    const b = bars[i];
    open[i] = b.o;
    high[i] = b.h;
    low[i] = b.l;
    close[i] = b.c;
  }
  let hits = 0;
  for (const name of TALIB_FUNCS) {
    // The star functions need their penetration given; without it the binding aborts.
    const r = p.talib.execute({ name, startIdx: 0, endIdx: n - 1, open, high, low, close, optInPenetration: 0.3 });
    if (r.error) throw new Error(name + ': ' + r.error);
    for (const x of r.result.outInteger) if (x !== 0) hits++;
  }
  return hits;
}

function seriesBars(n) {
  // One long history from 1900 on (100,000 trading days reach the 2280s); the 10,000-bar
  // series is its first part.
  return gen.walkBars(gen.rng(SERIES_SEED), n, { startTs: Date.UTC(1900, 0, 1), base: 20 });
}

// ---- timing -----------------------------------------------------------------------------------

function now() {
  return Number(process.hrtime.bigint()) / 1e6;
}

// CPU time of the whole process (all its threads, the collector's helpers included), in ms.
function cpuNow() {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1000;
}

function median(xs) {
  const a = xs.slice().sort((x, y) => x - y);
  const m = a.length >> 1;
  return a.length % 2 ? a[m] : (a[m - 1] + a[m]) / 2;
}

// Median of `runs` timed calls after `warm` untimed ones; gc before each so no call pays for
// the garbage of the one before.
function timeIt(fn, runs, warm) {
  for (let k = 0; k < warm; k++) fn();
  const times = [];
  const cpu = [];
  let out;
  for (let k = 0; k < runs; k++) {
    gc();
    const c0 = cpuNow();
    const t0 = now();
    out = fn();
    times.push(now() - t0);
    cpu.push(cpuNow() - c0);
  }
  return { med: median(times), min: Math.min(...times), max: Math.max(...times), cpu: median(cpu), runs, out };
}

// ---- peak memory ------------------------------------------------------------------------------
//
// Each subject runs once in a fresh `node --expose-gc` child. The child loads its input, collects
// garbage, waits for freed pages to go back to the system, then resets the kernel's peak-RSS
// mark (writing 5 to /proc/self/clear_refs) and reads the current RSS as the baseline. It runs
// the subject once and keeps the result alive; peak = VmHWM (the kernel's high-water mark of
// resident memory) minus the baseline, so it covers the V8 heap, the malloc'ed memory and the
// garbage the run left behind until its collections. "retained" is the V8 heap still used after
// a full collection with the result alive. Where the mark cannot be reset, the child falls back
// to process.resourceUsage().maxRSS, which then includes the loading of the input itself.

function procStatus() {
  const out = {};
  for (const line of fs.readFileSync('/proc/self/status', 'utf8').split('\n')) {
    const m = /^(VmHWM|VmRSS):\s+(\d+) kB/.exec(line);
    if (m) out[m[1]] = Number(m[2]) * 1024;
  }
  return out;
}

async function settle() {
  gc();
  gc();
  await new Promise((r) => setTimeout(r, 300));
  gc();
}

async function child(kind, subject, file) {
  const p = peers();
  let run;
  if (kind === 'csv') {
    const text = fs.readFileSync(file, 'latin1'); // ASCII: a flat one-byte string, as from a file reader
    const table = subject === 'ours autoMap + buildBars' ? E.parseCSV(text) : null;
    run = () => CSV_SUBJECTS[subject](p, text, table);
  } else {
    const n = Number(file);
    const bars = seriesBars(n);
    if (subject === 'ours detect') run = () => E.detect(bars, { n: N });
    else if (subject === 'technicalindicators') run = () => tiSlide(p, bars);
    else run = () => talibRun(p, bars);
  }
  await settle();
  let resetOk = true;
  try {
    fs.writeFileSync('/proc/self/clear_refs', '5');
  } catch {
    resetOk = false;
  }
  const before = procStatus();
  const heapBefore = process.memoryUsage().heapUsed;
  const t0 = now();
  global.keep = run();
  const ms = now() - t0;
  const after = procStatus();
  const peakAbs = resetOk ? after.VmHWM : process.resourceUsage().maxRSS * 1024;
  gc();
  const retained = process.memoryUsage().heapUsed - heapBefore;
  process.stdout.write(JSON.stringify({ peak: peakAbs - before.VmRSS, baseline: before.VmRSS, retained, ms, resetOk }) + '\n');
}

function measureMemory(kind, subject, input) {
  const r = spawnSync(process.execPath, ['--expose-gc', __filename, '--child', kind, subject, String(input)], {
    encoding: 'utf8',
    maxBuffer: 1 << 20,
  });
  const last = (r.stdout || '').trim().split('\n').pop();
  try {
    return JSON.parse(last);
  } catch {
    return { error: (r.stderr || '').trim().split('\n').slice(-3).join(' | ') || 'exit ' + r.status };
  }
}

// ---- printing ---------------------------------------------------------------------------------

const MB = 1024 * 1024;
const fmtMs = (x) => (x >= 100 ? x.toFixed(0) : x >= 10 ? x.toFixed(1) : x.toFixed(2)) + ' ms';
const fmtMB = (x) => (x / MB).toFixed(1) + ' MB';
const pad = (s, n) => String(s).padEnd(n);
const lpad = (s, n) => String(s).padStart(n);

function line(cols, widths) {
  return cols.map((c, k) => (k === 0 ? pad(c, widths[k]) : lpad(c, widths[k]))).join('  ');
}

// ---- the run ----------------------------------------------------------------------------------

async function main() {
  if (typeof global.gc !== 'function') {
    console.log('note: run with node --expose-gc for a collection before each timed run');
  }
  const started = now();
  const loadAtStart = os.loadavg()[0];
  const p = peers();
  console.log('Engine benchmark');
  console.log(`node ${process.version} on ${os.cpus()[0].model} (${os.cpus().length} cores), load average ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  console.log(`peers: papaparse ${version('papaparse')}, d3-dsv ${version('d3-dsv')}, technicalindicators ${version('technicalindicators')}, talib ${version('talib')}${p.talib ? '' : ' (not loadable: ' + p.talibError + ')'}`);
  console.log();

  // -- CSV --
  let t0 = now();
  const text = gen.multiSymbolCSV({ symbols: SYMBOLS, barsPer: BARS_PER_SYMBOL, seed: CSV_SEED });
  const bytes = Buffer.byteLength(text);
  const rows = SYMBOLS * BARS_PER_SYMBOL;
  console.log(`CSV: ${rows.toLocaleString('en')} rows (${SYMBOLS} symbols x ${BARS_PER_SYMBOL} bars, seed ${CSV_SEED}), ${fmtMB(bytes)} of text, generated in ${fmtMs(now() - t0)}`);
  console.log('  ' + text.slice(0, text.indexOf('\n', text.indexOf('\n') + 1)).replace('\n', ' | '));
  const file = path.join(os.tmpdir(), `tarsel-bench-${process.pid}.csv`);
  fs.writeFileSync(file, text);
  process.on('exit', () => fs.rmSync(file, { force: true }));

  // A check that every subject read all rows, printed beside the figures.
  const sizeOf = (name, out) => {
    if (name === 'ours parseCSV') return out.rows.length + ' rows';
    if (name.startsWith('ours')) return out.sets.length + ' sets, ' + out.sets.reduce((s, x) => s + x.bars.length, 0) + ' bars, ' + out.skipped + ' skipped';
    if (name.startsWith('PapaParse')) return out.data.length + ' rows' + (out.errors.length ? ', ' + out.errors.length + ' errors' : '');
    return out.length + ' rows';
  };

  // Timed in rounds, each subject once per round; the build stage reuses the table parsed in the
  // same round, and the whole pipeline's time is that round's parse plus build. The pipeline is
  // run as one piece only in its memory child.
  const timed = Object.keys(CSV_SUBJECTS).filter((n) => n !== 'ours whole pipeline');
  const csvNames = Object.keys(CSV_SUBJECTS);
  const csvTimes = Object.fromEntries(csvNames.map((n) => [n, []]));
  const csvCpu = Object.fromEntries(csvNames.map((n) => [n, []]));
  const csvSizes = {};
  for (let round = 0; round < CSV_ROUNDS; round++) {
    let table = null;
    for (const name of timed) {
      gc();
      const c = cpuNow();
      const t = now();
      let out = CSV_SUBJECTS[name](p, text, table);
      csvTimes[name].push(now() - t);
      csvCpu[name].push(cpuNow() - c);
      if (name === 'ours parseCSV') table = out;
      if (round === 0) csvSizes[name] = sizeOf(name, out);
      if (name === 'ours autoMap + buildBars') {
        table = null;
        csvTimes['ours whole pipeline'].push(csvTimes['ours parseCSV'][round] + csvTimes[name][round]);
        csvCpu['ours whole pipeline'].push(csvCpu['ours parseCSV'][round] + csvCpu[name][round]);
        if (round === 0) csvSizes['ours whole pipeline'] = sizeOf(name, out);
      }
      out = null;
    }
  }
  const csvMem = {};
  for (const name of csvNames) csvMem[name] = measureMemory('csv', name, file);
  fs.rmSync(file, { force: true });

  const med = (name) => median(csvTimes[name]);
  const W = [26, 10, 10, 10, 10, 11, 7, 11];
  console.log();
  console.log(`Parsing the same text, median of ${CSV_ROUNDS} runs (min-max), peak memory in a fresh process:`);
  console.log(line(['subject', 'median', 'min', 'max', 'cpu', 'peak RSS', 'x text', 'retained'], W) + '   output');
  for (const name of csvNames) {
    const ts = csvTimes[name];
    const m = csvMem[name];
    const memCols = m.error ? ['(failed)', '', ''] : [fmtMB(m.peak), (m.peak / bytes).toFixed(2), fmtMB(m.retained)];
    console.log(line([name, fmtMs(med(name)), fmtMs(Math.min(...ts)), fmtMs(Math.max(...ts)), fmtMs(median(csvCpu[name])), ...memCols], W) + '   ' + csvSizes[name] + (m.error ? '  [memory child: ' + m.error + ']' : ''));
  }
  const resetNote = Object.values(csvMem).every((m) => m.resetOk)
    ? 'peak RSS = kernel high-water mark (VmHWM, reset through /proc/self/clear_refs after loading the input) minus the RSS at the reset'
    : 'peak RSS = process.resourceUsage().maxRSS minus the RSS before the run (the high-water mark could not be reset, so loading the input counts too)';
  console.log(`  whole pipeline time = parseCSV + autoMap/buildBars of the same round; its memory is one run of all three in one child.`);
  console.log(`  ${resetNote};`);
  console.log('  x text = peak / text size; retained = V8 heap still in use after a full collection, result alive;');
  console.log('  cpu = median CPU time of the process over the run (all threads), which a busy machine inflates less than wall time.');

  const pipe = med('ours whole pipeline');
  console.log();
  console.log('Ratios (ours / peer, time; below 1 means ours is faster):');
  for (const peer of ['d3-dsv csvParse', 'd3-dsv csvParseRows', 'PapaParse parse (rows)']) {
    console.log(`  whole pipeline / ${pad(peer, 23)} ${(pipe / med(peer)).toFixed(2)}   (parseCSV alone: ${(med('ours parseCSV') / med(peer)).toFixed(2)})`);
  }
  console.log(`  throughput of the whole pipeline: ${((rows / pipe) * 1000).toLocaleString('en', { maximumFractionDigits: 0 })} rows/s`);

  // -- detection --
  console.log();
  t0 = now();
  const big = seriesBars(SERIES_BARS);
  const small = big.slice(0, SMALL_BARS);
  console.log(`Series: ${SERIES_BARS.toLocaleString('en')} bars (seed ${SERIES_SEED}, ${big[0].d} to ${big[big.length - 1].d}), the 10,000-bar series is its first part; generated in ${fmtMs(now() - t0)}`);
  const opts = { n: N }; // every category, default thresholds, no range
  const ours10 = timeIt(() => E.detect(small, opts), 201, 20);
  const ours100 = timeIt(() => E.detect(big, opts), 21, 3);
  const ti10 = timeIt(() => tiSlide(p, small), 7, 1);
  const tl10 = p.talib ? timeIt(() => talibRun(p, small), 41, 5) : null;
  const count = (res) => {
    const c = {};
    for (const r of res) c[r.cat] = (c[r.cat] || 0) + 1;
    return Object.entries(c).map(([k, v]) => k + ' ' + v).join(', ');
  };
  const detMem = {
    'ours detect 10,000': measureMemory('bars', 'ours detect', SMALL_BARS),
    'ours detect 100,000': measureMemory('bars', 'ours detect', SERIES_BARS),
    'technicalindicators 10,000': measureMemory('bars', 'technicalindicators', SMALL_BARS),
    'TA-Lib 10,000': p.talib ? measureMemory('bars', 'talib', SMALL_BARS) : { error: 'talib not loadable' },
  };
  const mem = (k) => (detMem[k].error ? '(failed)' : fmtMB(detMem[k].peak));
  const D = [44, 10, 10, 10, 10, 10];
  const row = (name, x, memKey) => line([name, fmtMs(x.med), fmtMs(x.min), fmtMs(x.max), fmtMs(x.cpu), mem(memKey)], D);
  console.log(`Detection, all categories, N = ${N}; median (min-max) of ${ours10.runs} / ${ours100.runs} / ${ti10.runs} / ${tl10 ? tl10.runs : 0} runs, peak RSS growth in a fresh process:`);
  console.log(line(['subject', 'median', 'min', 'max', 'cpu', 'peak RSS'], D) + '   output');
  console.log(row('ours detect, 10,000 bars', ours10, 'ours detect 10,000') + `   ${ours10.out.length} results (${count(ours10.out)})`);
  console.log(row('ours detect, 100,000 bars', ours100, 'ours detect 100,000') + `   ${ours100.out.length} results`);
  console.log(row('technicalindicators, 7 functions slid, 10,000', ti10, 'technicalindicators 10,000') + `   ${ti10.out} hits (${TI_FUNCS.join(', ')}; ${TI_WINDOW}-bar window per bar)`);
  if (tl10) {
    console.log(row('TA-Lib binding, 6 functions, 10,000 bars', tl10, 'TA-Lib 10,000') + `   ${tl10.out} non-zero signals (${TALIB_FUNCS.join(', ')})`);
  } else {
    console.log(`  TA-Lib binding not measured: ${p.talibError}`);
  }
  console.log('  ours includes per hit its trend and zone context and the forward statistics; the peers only flag candles.');
  console.log();
  console.log('Ratios (ours / peer, time):');
  console.log(`  detect 10,000 / technicalindicators  ${(ours10.med / ti10.med).toFixed(4)}   (ours ${(ti10.med / ours10.med).toFixed(1)}x faster)`);
  if (tl10) console.log(`  detect 10,000 / TA-Lib binding       ${(ours10.med / tl10.med).toFixed(4)}   (ours ${(tl10.med / ours10.med).toFixed(1)}x faster)`);
  console.log(`  linearity: detect 100,000 / detect 10,000 = ${(ours100.med / ours10.med).toFixed(2)} (10 would be exactly linear)`);

  // -- against the aims --
  const pipeMem = csvMem['ours whole pipeline'];
  const d3 = med('d3-dsv csvParse');
  const verdict = (ok) => (ok ? 'met' : 'NOT met');
  console.log();
  console.log('Against the aims:');
  console.log(`  CSV pipeline over 1,000,000 rows <= d3-dsv csvParse alone: ${fmtMs(pipe)} vs ${fmtMs(d3)}, ratio ${(pipe / d3).toFixed(2)} -> ${verdict(pipe <= d3)}`);
  if (!pipeMem.error) {
    console.log(`  CSV pipeline peak memory < 4x the text: ${fmtMB(pipeMem.peak)} = ${(pipeMem.peak / bytes).toFixed(2)}x ${fmtMB(bytes)} -> ${verdict(pipeMem.peak < 4 * bytes)}`);
  }
  console.log(`  detect on 10,000 bars <= 2 ms median: ${fmtMs(ours10.med)} -> ${verdict(ours10.med <= 2)}`);
  console.log(`  >= 50x technicalindicators: ${(ti10.med / ours10.med).toFixed(1)}x -> ${verdict(ti10.med / ours10.med >= 50)}`);
  if (tl10) console.log(`  >= 7x the TA-Lib binding: ${(tl10.med / ours10.med).toFixed(1)}x -> ${verdict(tl10.med / ours10.med >= 7)}`);
  console.log(`  100,000 bars within 12x the 10,000-bar time: ${(ours100.med / ours10.med).toFixed(2)}x -> ${verdict(ours100.med / ours10.med <= 12)}`);
  console.log();
  const load = os.loadavg();
  console.log(`whole bench: ${((now() - started) / 1000).toFixed(1)} s, load average now ${load.map((x) => x.toFixed(2)).join(' ')}`);
  if (Math.max(load[0], loadAtStart) > os.cpus().length) {
    console.log(`note: the machine was busy (load above its ${os.cpus().length} cores); wall times are inflated and noisy, the cpu column less so. Ratios compare subjects run side by side.`);
  }
}

if (process.argv[2] === '--child') {
  child(process.argv[3], process.argv[4], process.argv[5]).catch((e) => {
    console.error(e && e.stack ? e.stack : String(e));
    process.exit(1);
  });
} else {
  main().catch((e) => {
    console.error(e && e.stack ? e.stack : String(e));
    process.exit(1);
  });
}
