// The statistics of the symbol on show and of the whole market: the baseline, and per pattern
// (and per direction of it) its figures, its rank-sum test against the baseline without the
// pattern's own days, and the shift test of those days (chance).

// What every group of one run is tested against: the baseline's ranks (for the rank-sum test and
// the place of each day for the shift test), its spans and the shifts.
function chanceBase(b, baseSorted, shifts, N) {
  const spans = { start: Int32Array.from(b.spans.start), len: Int32Array.from(b.spans.len) };
  const finite = finiteSorted(baseSorted);
  const side = sides(b.final, finite);
  return { rank: rankBase(finite), side, spans, means: spanMeans(side, spans), plan: shiftPlan(spans, shifts), N };
}

// The two tests of a group whose final changes are `sorted` and whose own days sort to `own`,
// the 95 % intervals of its median final change and of its share of up bars (over its samples:
// the bars of one window are not independent), and the median of each half of the range.
function groupTests(g, sorted, own, cb) {
  const finite = finiteSorted(sorted);
  const N = cb.N;
  const half = cb.runs
    ? (runs) => halfOfRuns(runs)
    : (list) => ({ count: list.length, medianFinal: list.length ? median(Array.from(list)) : NaN });
  return {
    test: rankSum(finite, cb.rank, finiteSorted(own)),
    chance: cb.chance ? cb.chance.get(g) : shiftTest(cb.side, cb.spans, Int32Array.from(g.span), Int32Array.from(g.rel), cb.plan, cb.means),
    medianCI: medianInterval(finite),
    upCI: wilson(g.ups / N, g.count),
    halves: g.figured ? g.figured.halves : [half(g.early), half(g.late)],
  };
}

// The statistics of the symbol on show: its baseline, and per group of `agg` (the engine's
// aggregate of its results) and per direction its tests. The series is short enough for every
// sort to be one step.
function symbolStats(bars, results, agg, N, fromTs, toTs, trade) {
  const b = addBaseline(Object.assign(newSample(), { spans: { start: [], len: [] } }), barColumns(bars), 0, bars.length, N, fromTs, toTs, tradeOf(trade));
  const baseSorted = runSorted(b.final);
  const cb = chanceBase(b, baseSorted, SHIFTS_SYMBOL, N);
  const base = sampleFigures(b, N, baseSorted, median);
  const byDir = new Map();
  const byCat = addResults(new Map(), results, byDir, b.span, 0);
  const sortedOf = (g) => [runSorted(g.final), runSorted(g.own)];
  const groups = agg.map((a) => {
    const g = byCat.get(a.cat);
    const [sorted, own] = sortedOf(g);
    return Object.assign({}, a, groupTests(g, sorted, own, cb), { dirs: dirFigures(byDir, a.cat, N, cb, sortedOf) });
  });
  return { groups, base };
}

// The bullish and the bearish part of a category, each a sample of its own (none for a
// category without directions): count, median final change, share of up bars and the tests.
function dirFigures(byDir, cat, N, cb, sortedOf) {
  const out = [];
  for (const dir of [1, -1]) {
    const g = byDir.get(dirKey(cat, dir));
    if (!g) continue;
    const [sorted, own] = sortedOf(g);
    out.push(Object.assign({ dir, count: g.count, medianFinal: middleOf(sorted), upRatio: g.ups / (g.count * N) }, groupTests(g, sorted, own, cb)));
  }
  return out;
}

// Statistics of one sample in the form of an aggregate record.
function sampleFigures(g, N, sortedFinal, medianOf) {
  return {
    count: g.count,
    n: N,
    medianFinal: middleOf(sortedFinal),
    upRatio: g.ups / (g.count * N),
    medianUp: medianOf(g.maxUp),
    medianDown: medianOf(g.maxDown),
  };
}

// The whole market's search over a packed build, in two steps: the search and the baseline of
// symbols from..to (marketPart, with the newest hits of each, see addRecent), and the statistics of such a part (marketStats). Both are generators, one symbol (or one slice of a sort) per step; the part
// yields the number of its symbols done. `whole` sorts long lists in one step (off the page's
// thread). Each symbol's bars are written into records reused from symbol to symbol (the
// search keeps none of them), so a whole market makes no more records than its longest symbol.
function* marketPart(pack, from, to, opts, N) {
  const byCat = new Map();
  const byDir = new Map();
  // The market baseline has a value per bar: a million doubles in a list that grows by pushes
  // is reallocated and copied many times over the run, and each of those large allocations can
  // set off a collection that holds the thread; lists of the most it can hold are made once.
  let most = 0;
  for (let k = from; k < to; k++) most += Math.max(0, pack.offsets[k + 1] - pack.offsets[k] - N);
  const b = { count: 0, ups: 0, fixed: true, final: new Float64Array(most), maxUp: new Float64Array(most), maxDown: new Float64Array(most), spans: { start: [], len: [] } };
  let hits = 0;
  let hitSymbols = 0;
  const pool = [];
  const recent = [];
  const trade = tradeOf(opts);
  for (let k = from; k < to; k++) {
    const bars = barsInto(pool, pack, k);
    const res = detect(bars, opts);
    addRecent(recent, res, bars.length, bars, k - from, N);
    if (res.length) {
      hits += res.length;
      hitSymbols++;
    }
    addBaseline(b, pack, pack.offsets[k], pack.offsets[k + 1], N, opts.fromTs, opts.toTs, trade);
    addResults(byCat, res, byDir, b.span, k - from, newGrowSample);
    yield k + 1 - from;
  }
  const typed = (g) => ({
    count: g.count, ups: g.ups, final: g.final.done(), maxUp: g.maxUp.done(), maxDown: g.maxDown.done(),
    own: g.own.done(), span: g.span.done(), rel: g.rel.done(), early: g.early.done(), late: g.late.done(),
  });
  return {
    symbols: to - from, hits, hitSymbols, recent,
    base: { count: b.count, ups: b.ups, final: b.final.subarray(0, b.count), maxUp: b.maxUp.subarray(0, b.count), maxDown: b.maxDown.subarray(0, b.count), spans: b.spans },
    byCat: Array.from(byCat, ([cat, g]) => [cat, typed(g)]),
    byDir: Array.from(byDir, ([key, g]) => [key, typed(g)]),
  };
}

// `shared`, for a run shared among runners: the sorted baseline and the shift test of each group
// already made (see chanceJoin).
function* marketStats(part, N, whole, shared) {
  const b = part.base;
  const { hits, hitSymbols, symbols, recent } = part;
  const baseSorted = shared ? shared.baseSorted : yield* sortSliced(Float64Array.from(b.final), whole);
  const runs = part.runs === true;
  const cb = shared ? { rank: rankBase(finiteSorted(baseSorted)), chance: shared.chance, N, runs } : chanceBase(b, baseSorted, SHIFTS_MARKET, N);
  yield;
  // Each median of a long list is a step of its own, computed ahead of its record. A baseline
  // whose medians were read off its runners' sorted runs (see joinBase) needs no scratch list.
  const listed = runs ? 0 : part.baseMedians ? [...part.byCat, ...part.byDir].reduce((most, [, g]) => Math.max(most, g.count), 0) : b.count;
  const scratch = new Float64Array(listed);
  // A group of sorted runs (see joinGroup) has its medians read off them.
  const medians = runs ? function* (g) {
    const { up, down } = g.figured || { up: medianOfRuns(g.maxUp), down: medianOfRuns(g.maxDown) };
    return (list) => (list === g.maxUp ? up : down);
  } : function* (g) {
    const up = yield* medianSelect(g.maxUp, scratch);
    if (g.count > SORT_BLOCK) yield;
    const down = yield* medianSelect(g.maxDown, scratch);
    if (g.count > SORT_BLOCK) yield;
    return (list) => (list === g.maxUp ? up : down);
  };
  const base = sampleFigures(b, N, baseSorted, part.baseMedians ? (list) => part.baseMedians[list === b.maxUp ? 0 : 1] : yield* medians(b));
  yield;
  // Sorted finals and own days of every group, a sort per step; the tests then read them.
  const sorted = new Map();
  for (const [, g] of [...part.byCat, ...part.byDir]) {
    sorted.set(g, runs ? [mergeRuns(g.final), mergeRuns(g.own)] : [yield* sortSliced(Float64Array.from(g.final), whole), yield* sortSliced(Float64Array.from(g.own), whole)]);
    yield;
  }
  const byDir = new Map(part.byDir);
  const groups = [];
  for (const [cat, g] of part.byCat) {
    const [fin, own] = sorted.get(g);
    const f = sampleFigures(g, N, fin, yield* medians(g));
    const tests = groupTests(g, fin, own, cb);
    yield;
    groups.push(Object.assign({ cat, name: CATS[cat] }, f, tests, { dirs: dirFigures(byDir, cat, N, cb, (d) => sorted.get(d)) }));
    yield;
  }
  groups.sort((x, y) => y.count - x.count);
  return { groups, base, hits, hitSymbols, symbols, recent, N };
}

function* marketJob(pack, opts, N, whole) {
  const part = yield* marketPart(pack, 0, pack.symbols.length, opts, N);
  return yield* marketStats(part, N, whole);
}
