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

// The figures of a group read off its sorted lists: the middle of its final changes (`sorted`),
// its rank-sum test against the baseline (`rank`, see rankBase) without its own days (which
// sort to `own`), and the 95 % interval of its median final change.
function sortedFigures(sorted, own, rank) {
  const finite = finiteSorted(sorted);
  return { middle: middleOf(sorted), test: rankSum(finite, rank, finiteSorted(own)), medianCI: medianInterval(finite) };
}

// The two tests of a group with those figures (`figs`), the 95 % intervals of its median final
// change and of its share of up bars (over its samples: the bars of one window are not
// independent), and the median of each half of the range.
function groupTests(g, figs, cb) {
  const N = cb.N;
  const half = (list) => ({ count: list.length, medianFinal: list.length ? median(Array.from(list)) : NaN });
  return {
    test: figs.test,
    chance: cb.chance ? cb.chance.get(g) : shiftTest(cb.side, cb.spans, Int32Array.from(g.span), Int32Array.from(g.rel), cb.plan, cb.means),
    medianCI: figs.medianCI,
    upCI: wilson(g.ups / N, g.count),
    halves: figs.halves || [half(g.early), half(g.late)],
  };
}

// The statistics of the symbol on show: its baseline, and per group of `agg` (the engine's
// aggregate of its results) and per direction its tests. The series is short enough for every
// sort to be one step.
function symbolStats(bars, results, agg, N, fromTs, toTs, trade) {
  const b = addBaseline(Object.assign(newSample(), { spans: { start: [], len: [] } }), barColumns(bars), 0, bars.length, N, fromTs, toTs, tradeOf(trade));
  const baseSorted = runSorted(b.final);
  const cb = chanceBase(b, baseSorted, SHIFTS_SYMBOL, N);
  const base = sampleFigures(b, N, middleOf(baseSorted), median(b.maxUp), median(b.maxDown));
  const byDir = new Map();
  const byCat = addResults(new Map(), results, byDir, b.span, 0);
  const figsOf = (g) => sortedFigures(runSorted(g.final), runSorted(g.own), cb.rank);
  const groups = agg.map((a) => {
    const g = byCat.get(a.cat);
    return Object.assign({}, a, groupTests(g, figsOf(g), cb), { dirs: dirFigures(byDir, a.cat, N, cb, figsOf) });
  });
  return { groups, base };
}

// The bullish and the bearish part of a category, each a sample of its own (none for a
// category without directions): count, median final change, share of up bars and the tests.
function dirFigures(byDir, cat, N, cb, figsOf) {
  const out = [];
  for (const dir of [1, -1]) {
    const g = byDir.get(dirKey(cat, dir));
    if (!g) continue;
    const figs = figsOf(g);
    out.push(Object.assign({ dir, count: g.count, medianFinal: figs.middle, upRatio: g.ups / (g.count * N) }, groupTests(g, figs, cb)));
  }
  return out;
}

// Statistics of one sample in the form of an aggregate record (its median final change, largest
// rise and largest fall given).
function sampleFigures(g, N, middle, up, down) {
  return { count: g.count, n: N, medianFinal: middle, upRatio: g.ups / (g.count * N), medianUp: up, medianDown: down };
}

// The whole market's search over a packed build, in two steps: the search and the baseline of
// symbols from..to (marketPart, with the newest hits of each, see addRecent), and the statistics of such a part (marketStats). Both are generators, one symbol (or one slice of a sort) per step; the part
// yields the number of its symbols done. `whole` sorts long lists in one step (off the page's
// thread). Each symbol's bars are written into records reused from symbol to symbol (the
// search keeps none of them), so a whole market makes no more records than its longest symbol.
// `early`, when given, is handed the baseline's lists so far (final changes, rises, falls) once
// about RANGE_EARLY of the part's days are in, or at its end.
function* marketPart(pack, from, to, opts, N, early) {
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
  let soon = early ? Math.max(1, Math.ceil(most * RANGE_EARLY)) : Infinity;
  const tell = () => {
    soon = Infinity;
    early([b.final.subarray(0, b.count), b.maxUp.subarray(0, b.count), b.maxDown.subarray(0, b.count)]);
  };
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
    if (b.count >= soon) tell();
    yield k + 1 - from;
  }
  if (soon !== Infinity) tell();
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

// `shared`, for a run shared among runners: its figures by ranges (see rangeJoin) and the shift
// test of each group already made (see chanceJoin). Either way every group has its figures
// (`figs`, as sortedFigures gives them, a category's with the medians of its largest rise and
// fall), and the records are made from them alike.
function* marketStats(part, N, whole, shared) {
  const b = part.base;
  const { hits, hitSymbols, symbols, recent } = part;
  const figs = new Map();
  let cb;
  let base;
  if (shared) {
    const { ranged, chance } = shared;
    cb = { chance, N };
    const middle = (name) => rangeReads(ranged, name).middle;
    base = sampleFigures(b, N, middle('f'), middle('u'), middle('w'));
    for (const [kind, groups] of [['c', part.byCat], ['d', part.byDir]]) for (const [key, g] of groups) figs.set(g, rangedFigures(ranged, kind + key));
  } else {
    const baseSorted = yield* sortSliced(Float64Array.from(b.final), whole);
    cb = chanceBase(b, baseSorted, SHIFTS_MARKET, N);
    yield;
    // Each median of a long list is a step of its own.
    const scratch = new Float64Array(b.count);
    const medians = function* (g) {
      const up = yield* medianSelect(g.maxUp, scratch);
      if (g.count > SORT_BLOCK) yield;
      const down = yield* medianSelect(g.maxDown, scratch);
      if (g.count > SORT_BLOCK) yield;
      return [up, down];
    };
    base = sampleFigures(b, N, middleOf(baseSorted), ...(yield* medians(b)));
    yield;
    // Sorted finals and own days of every group, a sort per step; the tests then read them.
    for (const [, g] of [...part.byCat, ...part.byDir]) {
      figs.set(g, sortedFigures(yield* sortSliced(Float64Array.from(g.final), whole), yield* sortSliced(Float64Array.from(g.own), whole), cb.rank));
      yield;
    }
    for (const [, g] of part.byCat) [figs.get(g).up, figs.get(g).down] = yield* medians(g);
  }
  const byDir = new Map(part.byDir);
  const groups = [];
  for (const [cat, g] of part.byCat) {
    const f = figs.get(g);
    groups.push(Object.assign({ cat, name: CATS[cat] }, sampleFigures(g, N, f.middle, f.up, f.down), groupTests(g, f, cb), { dirs: dirFigures(byDir, cat, N, cb, (d) => figs.get(d)) }));
    yield;
  }
  groups.sort((x, y) => y.count - x.count);
  return { groups, base, hits, hitSymbols, symbols, recent, N };
}

function* marketJob(pack, opts, N, whole) {
  const part = yield* marketPart(pack, 0, pack.symbols.length, opts, N);
  return yield* marketStats(part, N, whole);
}
