// The statistics of the symbol on show and of the whole market: the baseline, and per pattern its
// figures and its rank-sum test against that baseline.

// The statistics of the symbol on show: its baseline, and per group of `agg` (the engine's
// aggregate of its results) the rank-sum test against that baseline. The series is short
// enough for every sort to be one step.
function symbolStats(bars, results, agg, N, fromTs, toTs) {
  const b = addBaseline(newSample(), barColumns(bars), 0, bars.length, N, fromTs, toTs);
  const baseSorted = runSorted(b.final);
  const rank = rankBase(finiteSorted(baseSorted));
  const base = sampleFigures(b, N, baseSorted, median, null);
  const byCat = addResults(new Map(), results);
  const groups = agg.map((a) => {
    const g = byCat.get(a.cat);
    const f = sampleFigures(g, N, runSorted(g.final), median, rank);
    return Object.assign({}, a, { test: f.test });
  });
  return { groups, base };
}

// Statistics of one sample in the form of an aggregate record, with its rank-sum test.
function sampleFigures(g, N, sortedFinal, medianOf, base) {
  return {
    count: g.count,
    n: N,
    medianFinal: middleOf(sortedFinal),
    upRatio: g.ups / (g.count * N),
    medianUp: medianOf(g.maxUp),
    medianDown: medianOf(g.maxDown),
    test: base ? rankSum(finiteSorted(sortedFinal), base) : null,
  };
}

// The whole market's search over a packed build, in two steps: the search and the baseline of
// symbols from..to (marketPart), and the statistics of such a part (marketStats). Both are generators, one symbol (or one slice of a sort) per step; the part
// yields the number of its symbols done. `whole` sorts long lists in one step (off the page's
// thread). Each symbol's bars are written into records reused from symbol to symbol (the
// search keeps none of them), so a whole market makes no more records than its longest symbol.
function* marketPart(pack, from, to, opts, N) {
  const byCat = new Map();
  // The market baseline has a value per bar: a million doubles in a list that grows by pushes
  // is reallocated and copied many times over the run, and each of those large allocations can
  // set off a collection that holds the thread; lists of the most it can hold are made once.
  let most = 0;
  for (let k = from; k < to; k++) most += Math.max(0, pack.offsets[k + 1] - pack.offsets[k] - N);
  const b = { count: 0, ups: 0, fixed: true, final: new Float64Array(most), maxUp: new Float64Array(most), maxDown: new Float64Array(most) };
  let hits = 0;
  let hitSymbols = 0;
  const pool = [];
  for (let k = from; k < to; k++) {
    const res = detect(barsInto(pool, pack, k), opts);
    if (res.length) {
      hits += res.length;
      hitSymbols++;
    }
    addResults(byCat, res);
    addBaseline(b, pack, pack.offsets[k], pack.offsets[k + 1], N, opts.fromTs, opts.toTs);
    yield k + 1 - from;
  }
  const typed = (g) => ({ count: g.count, ups: g.ups, final: Float64Array.from(g.final), maxUp: Float64Array.from(g.maxUp), maxDown: Float64Array.from(g.maxDown) });
  return {
    symbols: to - from, hits, hitSymbols,
    base: { count: b.count, ups: b.ups, final: b.final.subarray(0, b.count), maxUp: b.maxUp.subarray(0, b.count), maxDown: b.maxDown.subarray(0, b.count) },
    byCat: Array.from(byCat, ([cat, g]) => [cat, typed(g)]),
  };
}

function* marketStats(part, N, whole) {
  const b = part.base;
  const { hits, hitSymbols, symbols } = part;
  const baseSorted = yield* sortSliced(Float64Array.from(b.final), whole);
  const finite = finiteSorted(baseSorted);
  const rank = rankBase(finite);
  yield;
  // Each median of a long list is a step of its own, computed ahead of its record.
  const scratch = new Float64Array(b.count);
  const medians = function* (g) {
    const up = yield* medianSelect(g.maxUp, scratch);
    if (g.count > SORT_BLOCK) yield;
    const down = yield* medianSelect(g.maxDown, scratch);
    if (g.count > SORT_BLOCK) yield;
    return (list) => (list === g.maxUp ? up : down);
  };
  const base = sampleFigures(b, N, baseSorted, yield* medians(b), null);
  yield;
  const groups = [];
  for (const [cat, g] of part.byCat) {
    const sorted = yield* sortSliced(Float64Array.from(g.final), whole);
    const f = sampleFigures(g, N, sorted, yield* medians(g), rank);
    groups.push(Object.assign({ cat, name: CATS[cat] }, f));
    yield;
  }
  groups.sort((x, y) => y.count - x.count);
  return { groups, base, hits, hitSymbols, symbols, N };
}

function* marketJob(pack, opts, N, whole) {
  const part = yield* marketPart(pack, 0, pack.symbols.length, opts, N);
  return yield* marketStats(part, N, whole);
}
