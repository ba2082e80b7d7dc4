// The figures of a shared market-wide run that need whole lists in order (the rank-sum tests,
// the medians of the final changes and their intervals, the side table), figured by ranges of
// values, one range per runner, rather than by one runner over the whole market:
//   - each runner keeps its sorted lists (rangeKeep) and sends a sample of its baseline, from
//     which the page sets the limits of the ranges (rangeLimits);
//   - each runner cuts its lists at the limits (cutPart), and each range's pieces go to the
//     range's runner, which merges them and sums the tests over them (rangeWork), and sends the
//     values at the ranks the page asks of it (rangePlan);
//   - the sums are added in range order (rankSumJoin) and the ranks read (rangeJoin, rangeReads).
// Every sum is whole or exact, and a range holds all the values equal to any of its own (a limit
// is compared with <, so -0 and 0 stay together), so the figures are those of one runner.
// The ranks a figure reads are found by running the function that reads them (listReads) over
// a recording accessor: the page and the joining runner cannot disagree on them.

const RANGE_SAMPLE = 256; // values of each runner's baseline the limits are chosen from

// What a runner of a shared run keeps of its sorted part for the ranges, by name (`b` the
// baseline's final changes; per group, `f` and its key the final changes, `o` its own days),
// and a sample of its baseline's finite values, evenly by rank, with their count.
function rangeKeep(part) {
  const lists = [['b', part.base.final]];
  for (const [kind, groups] of [['c', part.byCat], ['d', part.byDir]]) {
    for (const [key, g] of groups) lists.push(['f' + kind + key, g.final], ['o' + kind + key, g.own]);
  }
  const fin = finiteSorted(part.base.final);
  const s = Math.min(RANGE_SAMPLE, fin.length);
  const values = new Float64Array(s);
  for (let j = 0; j < s; j++) values[j] = fin[Math.floor(((j + 0.5) * fin.length) / s)];
  return { lists, sample: { values, count: fin.length } };
}

// The part without the lists kept for the ranges (fresh empty lists in their place).
function partWithoutRanged(part) {
  const strip = (g) => Object.assign({}, g, { final: new Float64Array(0), own: new Float64Array(0) });
  return Object.assign({}, part, {
    base: Object.assign({}, part.base, { final: new Float64Array(0) }),
    byCat: part.byCat.map(([key, g]) => [key, strip(g)]),
    byDir: part.byDir.map(([key, g]) => [key, strip(g)]),
  });
}

// The limits of `count` ranges from the runners' samples: count − 1 finite values, ascending,
// each range holding about as many baseline values as the others (a run of equal values stays
// in one range, however long).
function rangeLimits(samples, count) {
  const points = [];
  let total = 0;
  for (const { values, count: n } of samples) {
    for (const v of values) points.push([v, n / values.length]);
    total += n;
  }
  points.sort((a, b) => a[0] - b[0]);
  const out = new Float64Array(count - 1);
  let acc = 0;
  let j = 0;
  for (let r = 1; r < count; r++) {
    const goal = (total * r) / count;
    while (j < points.length - 1 && acc + points[j][1] < goal) acc += points[j++][1];
    out[r - 1] = points.length ? points[j][0] : 0;
  }
  return out;
}

// The first index of ascending `a` from `from` on whose value is not below x (-Infinity is below
// every limit; Infinity and NaN below none).
function belowCount(a, x, from) {
  let lo = from;
  let hi = a.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (a[mid] < x) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// A runner's kept lists cut at the limits: per range one list of its pieces laid end to end (one
// buffer to move) and their lengths; per name the count of values below every finite one
// (-Infinity: all in the first range) and above (Infinity and NaN: all in the last).
function cutPart(lists, limits) {
  const count = limits.length + 1;
  const bounds = lists.map(([, a]) => {
    const b = new Int32Array(count + 1);
    for (let r = 1; r < count; r++) b[r] = belowCount(a, limits[r - 1], b[r - 1]);
    b[count] = a.length;
    return b;
  });
  const pieces = [];
  for (let r = 0; r < count; r++) {
    const lens = Int32Array.from(bounds, (b) => b[r + 1] - b[r]);
    const data = new Float64Array(lens.reduce((x, y) => x + y, 0));
    let at = 0;
    lists.forEach(([, a], i) => {
      data.set(a.subarray(bounds[i][r], bounds[i][r + 1]), at);
      at += lens[i];
    });
    pieces.push({ lens, data });
  }
  return {
    names: lists.map(([name]) => name),
    low: Int32Array.from(lists, ([, a]) => runBound(a, -Infinity, 0, a.length, true)),
    high: Int32Array.from(lists, ([, a]) => a.length - runBound(a, Infinity, 0, a.length, false)),
    pieces,
  };
}

// The figures read off a list of `l.n` sorted values (l.low below every finite one, l.high above)
// through at(rank): the baseline's middle value and side table, a group's middle final change
// and the interval of its median (own days: none).
function listReads(name, l, at) {
  const m = l.n - l.low - l.high;
  const fin = (i) => at(l.low + i);
  if (name === 'b') return { middle: middleAt(l.n, at), table: sideTableAt(m, fin) };
  if (name[0] === 'f') return { middle: middleAt(l.n, at), medianCI: medianIntervalAt(m, fin) };
  return null;
}

// From every runner's cut (its pieces aside): per name its counts and where each range's values
// start, and per range the ranks it is to send the values of ([name, rank in the range, …]).
function rangePlan(cuts) {
  const count = cuts[0].pieces.length;
  const lists = new Map();
  for (const c of cuts) {
    c.names.forEach((name, i) => {
      let l = lists.get(name);
      if (!l) lists.set(name, (l = { n: 0, low: 0, high: 0, starts: new Array(count + 1).fill(0) }));
      l.low += c.low[i];
      l.high += c.high[i];
      for (let r = 0; r < count; r++) l.starts[r + 1] += c.pieces[r].lens[i];
    });
  }
  const wants = Array.from({ length: count }, () => []);
  for (const [name, l] of lists) {
    for (let r = 0; r < count; r++) l.starts[r + 1] += l.starts[r];
    l.n = l.starts[count];
    const ranks = new Set();
    listReads(name, l, (i) => {
      ranks.add(i);
      return 0;
    });
    for (const i of ranks) {
      let r = 0;
      while (l.starts[r + 1] <= i) r++;
      wants[r].push(name, i - l.starts[r]);
    }
  }
  return { lists, wants };
}

// A range's runner's work: the pieces of its range from every runner (each with that runner's
// names, see cutPart) merged list by list; the baseline's tie term and each group's rank-sum
// sums over the range; and the values at the ranks wanted. A generator, a list per step.
function* rangeWork(pieces, wants) {
  const runs = new Map();
  for (const { names, lens, data } of pieces) {
    let at = 0;
    names.forEach((name, i) => {
      let list = runs.get(name);
      if (!list) runs.set(name, (list = []));
      if (lens[i]) list.push(data.subarray(at, at + lens[i]));
      at += lens[i];
    });
  }
  const merged = new Map();
  for (const [name, list] of runs) {
    merged.set(name, mergeRuns(list));
    yield;
  }
  const values = new Float64Array(wants.length / 2);
  for (let k = 0; k < wants.length; k += 2) values[k / 2] = merged.get(wants[k])[wants[k + 1]];
  const base = finiteSorted(merged.get('b') || EMPTY);
  const ties = tieTerm(base);
  yield;
  const tests = [];
  for (const [name, list] of merged) {
    if (name[0] !== 'f') continue;
    const key = name.slice(1);
    tests.push([key, rankSumPart(finiteSorted(list), base, finiteSorted(merged.get('o' + key) || EMPTY))]);
    yield;
  }
  return { ties, tests, values };
}

// Every range's answer (in range order) joined: per name its counts and the values got by rank,
// per group its rank-sum sums range by range, and the baseline's tie term.
function rangeJoin(plan, answers) {
  const lists = new Map();
  for (const [name, l] of plan.lists) lists.set(name, { n: l.n, low: l.low, high: l.high, got: new Map() });
  const ties = exactSum();
  const tests = new Map();
  answers.forEach((a, r) => {
    const w = plan.wants[r];
    for (let k = 0; k < w.length; k += 2) lists.get(w[k]).got.set(plan.lists.get(w[k]).starts[r] + w[k + 1], a.values[k / 2]);
    exactAdd(ties, a.ties);
    for (const [key, piece] of a.tests) {
      let list = tests.get(key);
      if (!list) tests.set(key, (list = []));
      list.push(piece);
    }
  });
  return { lists, ties, tests };
}

// The figures of list `name` of a ranged run.
function rangeReads(ranged, name) {
  const l = ranged.lists.get(name);
  return listReads(name, l, (i) => l.got.get(i));
}

// A group's figures (as sortedFigures gives them) from a ranged run.
function rangedFigures(ranged, key) {
  const reads = rangeReads(ranged, 'f' + key);
  return { middle: reads.middle, test: rankSumJoin(ranged.tests.get(key), ranged.ties), medianCI: reads.medianCI };
}

// Range r's pieces from every runner's cut, as rangeWork reads them.
function rangePieces(cuts, r) {
  return cuts.map((c) => ({ names: c.names, lens: c.pieces[r].lens, data: c.pieces[r].data }));
}
