// The figures of a shared market-wide run read off whole lists (the rank-sum tests, every median
// and the median's interval, the side table), figured by ranges of values, one range per runner,
// rather than by one runner over the whole market:
//   - each runner sends samples of its baseline early in its part (see marketPart), from which
//     the page sets the limits of the ranges, one set for each kind of value (rangeLimits);
//   - each runner deals its lists of values (rangeKeep) into the ranges (cutPart) as soon as both
//     its part and the limits are there, and each range's pieces go to the range's runner, which
//     sorts them list by list, sums the tests over them (rangeWork) and sends the values at the
//     ranks the page asks of it (rangePlan);
//   - the sums are added in range order (rankSumJoin) and the ranks read (rangeJoin, rangeReads).
// Every sum is whole or exact, and a range holds all the values equal to any of its own (a value's
// range is the number of limits it is not below, so -0 and 0 stay together), so the figures are
// those of one runner.
// The ranks a figure reads are found by running the function that reads them (listReads) over
// a recording accessor: the page and the joining runner cannot disagree on them.
// A list's name is its type and its group: the type `f` final changes, `o` own days, `u` and `w`
// the largest rise and fall, `e` and `l` the final changes of the range's early and late half;
// the group `c` or `d` and its key, or nothing for the baseline.

const RANGE_SAMPLE = 256; // values of each runner's baseline the limits are chosen from
const RANGE_EARLY = 0.15; // the share of a part's days its samples are taken from
const RANGE_KINDS = { f: 0, o: 0, e: 0, l: 0, u: 1, w: 2 }; // the limits each type is dealt by

// The lists of a runner's part that go by ranges, by name.
function rangeKeep(part) {
  const b = part.base;
  const lists = [['f', b.final], ['u', b.maxUp], ['w', b.maxDown]];
  for (const [kind, groups] of [['c', part.byCat], ['d', part.byDir]]) {
    for (const [key, g] of groups) {
      const at = kind + key;
      lists.push(['f' + at, g.final], ['o' + at, g.own], ['u' + at, g.maxUp], ['w' + at, g.maxDown], ['e' + at, g.early], ['l' + at, g.late]);
    }
  }
  return lists;
}

// Up to RANGE_SAMPLE finite values of a list, evenly by place, and the count of its finite values.
function rangeSample(a) {
  const values = [];
  let count = 0;
  for (let k = 0; k < a.length; k++) if (Number.isFinite(a[k])) count++;
  const step = Math.max(1, a.length / RANGE_SAMPLE);
  for (let x = 0; x < a.length && values.length < RANGE_SAMPLE; x += step) {
    const v = a[Math.floor(x)];
    if (Number.isFinite(v)) values.push(v);
  }
  return { values: Float64Array.from(values), count };
}

// The part without the lists kept for the ranges: what goes on to the runner that joins the
// parts (counts, spans and the days of each group).
function partWithoutRanged(part) {
  const none = () => new Float64Array(0);
  const strip = (g) => Object.assign({}, g, { final: none(), own: none(), maxUp: none(), maxDown: none(), early: none(), late: none() });
  return Object.assign({}, part, {
    base: Object.assign({}, part.base, { final: none(), maxUp: none(), maxDown: none() }),
    byCat: part.byCat.map(([key, g]) => [key, strip(g)]),
    byDir: part.byDir.map(([key, g]) => [key, strip(g)]),
  });
}

// The limits of `count` ranges from the runners' samples of one kind: count − 1 finite values,
// ascending, each range holding about as many baseline values as the others (a run of equal
// values stays in one range, however long).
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

// A runner's kept lists dealt into the ranges (`limits`, a set per kind): per range one list of
// its pieces laid end to end (one buffer to move) and their lengths; per name the count of
// values below every finite one (-Infinity: all in the first range) and above (Infinity and NaN:
// all in the last). A value's range is the number of limits it is not below: -Infinity is below
// every limit, Infinity and NaN below none.
function cutPart(lists, limits) {
  const count = limits[0].length + 1;
  const lens = Array.from({ length: count }, () => new Int32Array(lists.length));
  const low = new Int32Array(lists.length);
  const high = new Int32Array(lists.length);
  const where = lists.map(([name, a], i) => {
    const lim = limits[RANGE_KINDS[name[0]]];
    const to = new Uint8Array(a.length);
    const per = new Int32Array(count);
    let lo = 0;
    let hi = 0;
    // Up to seven limits (Infinity past the last, a value at or above it held to the last
    // range), the comparisons are added up without a branch: four times the speed.
    const fast = count <= 8;
    const p = new Float64Array(7).fill(Infinity);
    if (fast) p.set(lim);
    const [l0, l1, l2, l3, l4, l5, l6] = p;
    const top = count - 1;
    for (let k = 0; k < a.length; k++) {
      const x = a[k];
      let r = 0;
      if (fast) {
        r = (x >= l0) + (x >= l1) + (x >= l2) + (x >= l3) + (x >= l4) + (x >= l5) + (x >= l6);
        if (r > top || x !== x) r = top;
      } else {
        for (let j = 0; j < lim.length; j++) r += x < lim[j] ? 0 : 1;
      }
      to[k] = r;
      per[r]++;
      if (x === -Infinity) lo++;
      else if (!(x < Infinity)) hi++;
    }
    for (let r = 0; r < count; r++) lens[r][i] = per[r];
    low[i] = lo;
    high[i] = hi;
    return to;
  });
  const pieces = lens.map((l) => ({ lens: l, data: new Float64Array(l.reduce((x, y) => x + y, 0)) }));
  const datas = pieces.map((p) => p.data);
  const at = new Int32Array(count);
  lists.forEach(([, a], i) => {
    const to = where[i];
    for (let k = 0; k < a.length; k++) {
      const r = to[k];
      datas[r][at[r]++] = a[k];
    }
  });
  return { names: lists.map(([name]) => name), low, high, pieces };
}

// The figures read off a list of `l.n` sorted values (l.low below every finite one, l.high above)
// through at(rank): the baseline's middle final change and side table, a group's middle final
// change and the interval of its median, the middle value of every other list but own days.
function listReads(name, l, at) {
  const m = l.n - l.low - l.high;
  const fin = (i) => at(l.low + i);
  const middle = middleAt(l.n, at);
  if (name === 'f') return { middle, table: sideTableAt(m, fin) };
  if (name[0] === 'f') return { middle, medianCI: medianIntervalAt(m, fin) };
  return name[0] === 'o' ? null : { middle };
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

// A range's runner's work, over the pieces of its range from every runner (each with that
// runner's names, see cutPart): the final changes and own days sorted list by list, and the
// baseline's tie term and each group's rank-sum sums over the range; the values at the ranks
// wanted, the other lists' by selection (a median needs no sort); and the buffers it made
// (`spent`), done with. A generator, a list per step.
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
  const wanted = new Map();
  for (let k = 0; k < wants.length; k += 2) {
    if (!wanted.has(wants[k])) wanted.set(wants[k], []);
    wanted.get(wants[k]).push(k / 2);
  }
  let most = 0;
  for (const list of runs.values()) most = Math.max(most, list.reduce((n, a) => n + a.length, 0));
  const scratch = new Uint32Array(2 * most);
  const values = new Float64Array(wants.length / 2);
  const sorted = new Map();
  const spent = [scratch.buffer];
  for (const [name, list] of runs) {
    const at = wanted.get(name);
    if (name[0] === 'f' || name[0] === 'o') {
      const a = sortValues(joinLists(list, Float64Array), scratch);
      spent.push(a.buffer);
      sorted.set(name, a);
      if (at) for (const w of at) values[w] = a[wants[2 * w + 1]];
    } else if (at) {
      // NaN last, as in the sort: the others selected among the rest.
      const a = joinLists(list, Float64Array);
      spent.push(a.buffer);
      let m = 0;
      for (let k = 0; k < a.length; k++) if (a[k] === a[k]) a[m++] = a[k];
      for (const w of at) {
        const rank = wants[2 * w + 1];
        values[w] = rank < m ? zeroOfRank(yield* select(a, m, rank), a, m, rank) : NaN;
      }
    }
    yield;
  }
  const base = finiteSorted(sorted.get('f') || EMPTY);
  const ties = tieTerm(base);
  yield;
  const tests = [];
  for (const [name, list] of sorted) {
    if (name[0] !== 'f' || name === 'f') continue;
    const key = name.slice(1);
    tests.push([key, rankSumPart(finiteSorted(list), base, finiteSorted(sorted.get('o' + key) || EMPTY))]);
    yield;
  }
  return { answer: { ties, tests, values }, spent };
}

// A selection's value as the sort places it: selection takes -0 and 0 as one value, the sort puts
// -0 first.
function zeroOfRank(v, a, m, rank) {
  if (v !== 0) return v;
  let below = 0;
  for (let k = 0; k < m; k++) if (a[k] < 0 || Object.is(a[k], -0)) below++;
  return rank < below ? -0 : 0;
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

// A group's figures (as sortedFigures gives them, and its medians of the largest rise and
// fall and its halves) from a ranged run.
function rangedFigures(ranged, key) {
  const reads = rangeReads(ranged, 'f' + key);
  const middle = (type) => rangeReads(ranged, type + key).middle;
  const half = (type) => ({ count: ranged.lists.get(type + key).n, medianFinal: middle(type) });
  return {
    middle: reads.middle, test: rankSumJoin(ranged.tests.get(key), ranged.ties), medianCI: reads.medianCI,
    up: middle('u'), down: middle('w'), halves: [half('e'), half('l')],
  };
}

// Range r's pieces from every runner's cut, as rangeWork reads them.
function rangePieces(cuts, r) {
  return cuts.map((c) => ({ names: c.names, lens: c.pieces[r].lens, data: c.pieces[r].data }));
}
