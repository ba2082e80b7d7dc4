// The runner's side of a market-wide run shared among several runners: each makes the part of
// its run of the symbols, and one runner joins the parts (mergeParts) and figures the statistics
// of the whole.
//   page → runner: part { build | pack (, keep) | share, from, to, at, opts, N, run }
//                                         the part of symbols from..to of the kept build, or of
//                                         a pack handed over: kept as this runner's run `at` of
//                                         build `keep`'s symbols (every runner of a shared run
//                                         keeps its own, so that the next run of the build moves
//                                         no columns), else let go once the part is made; or of
//                                         the run kept (`share`, the build's id, and `at`); what
//                                         the shift test needs of it is kept for run `run`, or
//                                         with `lendChance` sent along with the part
//                  base { parts, N, run } the parts joined: the side table and each runner's shift
//                                         offsets go back at once, and the statistics that need
//                                         no sums are figured and kept for the run
//                  chance { run, table, offsets, shifts (, lent) }
//                                         the shift test's sums over this runner's part of the run
//                                         (and over the days another runner lent, see chanceKeep)
//                  joined { run, sums, N }  the statistics of the joined parts, the sums added
//   runner → page: part { part (, chance) } · based { table, offsets } · sums { sums (, lent) } · market { result } ·
//                  gone (the build named, or the run, is not kept)

function partRequest(runner, msg) {
  const id = msg.id;
  const kept = runner.kept;
  const held = runner.share;
  const share = msg.share !== undefined && held && held.build === msg.share && sameRun(held.at, msg.at) ? held.pack : null;
  const keep = msg.pack && msg.keep !== undefined && !runner.onPage;
  if (keep) runner.share = { build: msg.keep, at: msg.at, pack: msg.pack };
  const daily = msg.pack || share || (kept && kept.id === msg.build ? kept.pack : null);
  if (!daily) {
    runner.post({ type: 'gone', id });
    return;
  }
  // A share's symbols are whole, so its weekly or monthly bars are those of the whole build.
  const pack = periodPack(daily, msg.opts && msg.opts.period);
  const from = msg.from === undefined ? 0 : msg.from;
  const to = msg.to === undefined ? pack.symbols.length : msg.to;
  const job = marketPart(pack, from, to, msg.opts, msg.N);
  runner.slices.run('market', id, job, (part) => {
    runner.chanceKept = msg.run ? Object.assign({ run: msg.run }, chanceKeep(part)) : null;
    // A pack handed over and not kept is this runner's alone, and done with.
    if (msg.pack && !keep && !runner.onPage) letGo(new Set([...packBuffers(msg.pack), ...packBuffers(pack)]));
    if (runner.onPage) {
      runner.post({ type: 'part', id, part });
      return;
    }
    const sent = partForMessage(msg.run ? partSorted(part) : part);
    // The runner that joins the parts hands its shift test's days on, to be summed by another
    // while it figures the rest (see clientMarketShared).
    const lent = msg.lendChance && runner.chanceKept;
    if (lent) runner.chanceKept = null;
    runner.post({ type: 'part', id, part: sent.part, chance: lent || undefined }, lent ? sent.transfer.concat(chanceBuffers(lent)) : sent.transfer);
  });
}

const sameRun = (a, b) => !!a && !!b && a[0] === b[0] && a[1] === b[1];

// Buffers done with, freed now rather than at the thread's next collection (which a worker left
// idle after its part may not have for the rest of the run): moved into a message never read.
function letGo(buffers) {
  if (typeof MessageChannel !== 'function' || !buffers.size) return;
  const ch = new MessageChannel();
  ch.port1.postMessage(null, Array.from(buffers));
  ch.port1.close();
  ch.port2.close();
}

// The statistics of a shared run, once its parts are in: the parts joined, and the side table
// and the shift offsets of each part's spans sent to the other runners for their sums (`based`,
// at once); then, while they sum, every figure that needs no sums, kept for the run (see
// joinedRequest).
function baseRequest(runner, msg) {
  const id = msg.id;
  const whole = !runner.onPage;
  const job = function* () {
    const { joined, based } = yield* joinBase(msg.parts, whole);
    const j = Object.assign({ run: msg.run, result: null, error: null, wanted: null }, joined);
    runner.joined = j;
    runner.post({ type: 'based', id, based });
    yield;
    try {
      j.result = yield* joinedFigures(j, msg.N, whole);
    } catch (e) {
      j.error = errorOf(e);
    }
    return j;
  };
  runner.slices.run('market', id, job(), (j) => {
    if (runner.joined === j && j.wanted) finishJoined(runner, j);
  });
}

// The parts joined (`joined`, kept), and what the runners sum the shift test with (`based`): the
// side table, and the offsets of each part's spans under every shift. Parts whose runners sorted
// their baseline lists (all but one made on the page's thread) keep them as sorted runs: the
// baseline's medians and the side table are read off them, and their merge waits for
// joinedFigures, after the others have their table.
function* joinBase(parts, whole) {
  const runs = parts.every((p) => p.base.sorted);
  const part = mergeParts(parts, runs);
  yield;
  const b = part.base;
  let baseSorted = null;
  let table;
  if (runs) {
    part.baseMedians = [medianOfRuns(b.maxUp), medianOfRuns(b.maxDown)];
    table = sideTableOfRuns(b.final);
    // These runs let go: the medians are known (two lists of their own name them, see marketStats).
    Object.assign(b, { maxUp: [], maxDown: [] });
    // So are the groups' runs read only for their medians, ahead of the merges of the others.
    for (const [, g] of [...part.byCat, ...part.byDir]) {
      g.figured = { up: medianOfRuns(g.maxUp), down: medianOfRuns(g.maxDown), halves: [halfOfRuns(g.early), halfOfRuns(g.late)] };
      Object.assign(g, { maxUp: [], maxDown: [], early: [], late: [] });
    }
  } else {
    baseSorted = yield* sortSliced(Float64Array.from(b.final), whole);
    table = sideTable(finiteSorted(baseSorted));
  }
  yield;
  const plan = shiftPlan(part.base.spans, SHIFTS_MARKET);
  const offsets = [];
  let at = 0;
  for (const p of parts) {
    offsets.push(planSlice(plan, at, at + p.symbols));
    at += p.symbols;
  }
  return { joined: { part, baseSorted }, based: { table, offsets, shifts: plan.length } };
}

// The statistics of the joined parts but the shift test's (each `chance` left undefined, in its
// place): the baseline's runs merged first where joinBase left them.
function* joinedFigures(joined, N, whole) {
  const b = joined.part.base;
  if (!joined.baseSorted) {
    joined.baseSorted = mergeRuns(b.final);
    b.final = null;
    yield;
  }
  return yield* marketStats(joined.part, N, whole, { baseSorted: joined.baseSorted, chance: new Map() });
}

// Those figures with the shift test of every group and direction, from the runners' sums.
function joinedChance(joined, result, sums, shifts) {
  const chance = chanceJoin(joined.part, sums, shifts);
  const cats = new Map(joined.part.byCat);
  const dirs = new Map(joined.part.byDir);
  for (const g of result.groups) {
    g.chance = chance.get(cats.get(g.cat));
    for (const d of g.dirs) d.chance = chance.get(dirs.get(dirKey(g.cat, d.dir)));
  }
  return result;
}

// The statistics of the joined parts, the runners' sums of the shift test added.
function* joinedStats(joined, sums, shifts, N, whole) {
  return joinedChance(joined, yield* joinedFigures(joined, N, whole), sums, shifts);
}

function chanceRequest(runner, msg) {
  const id = msg.id;
  const kept = runner.chanceKept;
  if (!kept || kept.run !== msg.run) {
    runner.post({ type: 'gone', id });
    return;
  }
  // `lent`: another runner's days ({ kept, offsets }), summed here as well.
  const job = function* () {
    yield;
    const lent = msg.lent ? chanceSums(msg.lent.kept, msg.table, msg.lent.offsets, msg.shifts) : undefined;
    yield;
    return { sums: chanceSums(kept, msg.table, msg.offsets, msg.shifts), lent };
  };
  runner.slices.run('market', id, job(), ({ sums, lent }) => {
    runner.chanceKept = null;
    runner.post({ type: 'sums', id, sums, lent });
  });
}

// Every runner's sums: the statistics of the run, as soon as the rest of them is done (see
// baseRequest).
function joinedRequest(runner, msg) {
  const j = runner.joined;
  if (!j || j.run !== msg.run) {
    runner.post({ type: 'gone', id: msg.id });
    return;
  }
  j.wanted = msg;
  if (j.result || j.error) finishJoined(runner, j);
}

function finishJoined(runner, j) {
  const msg = j.wanted;
  runner.joined = null;
  if (j.error) runner.post({ type: 'failed', id: msg.id, message: j.error });
  else postMarket(runner, msg.id, joinedChance(j, j.result, msg.sums, msg.shifts));
}

// Symbols from..to of a packed build as a pack of their own (columns copied), for a runner that
// does not keep the build.
function sharePack(pack, from, to) {
  const out = shareView(pack, from, to);
  for (const key of PACK_COLUMNS) if (key !== 'offsets') out[key] = out[key].slice();
  return out;
}

// The same over the build's own columns (views of them: nothing copied but the offsets).
function shareView(pack, from, to) {
  const a = pack.offsets[from];
  const b = pack.offsets[to];
  const offsets = new Int32Array(to - from + 1);
  for (let k = from; k <= to; k++) offsets[k - from] = pack.offsets[k] - a;
  const out = { symbols: pack.symbols.slice(from, to), replaced: pack.replaced.slice(from, to), offsets, dates: pack.dates, skipped: 0 };
  for (const key of PACK_COLUMNS) if (key !== 'offsets') out[key] = pack[key].subarray(a, b);
  return out;
}

// Runs of the symbols for `count` runners, each about as many bars as the others: [from, to)
// pairs in symbol order, none empty.
function splitShares(offsets, count) {
  const n = offsets.length - 1;
  const total = offsets[n];
  const out = [];
  let from = 0;
  for (let w = 1; w <= count && from < n; w++) {
    let to = n;
    if (w < count) {
      const goal = (total * w) / count;
      to = from + 1;
      while (to < n && offsets[to] < goal) to++;
    }
    out.push([from, to]);
    from = to;
  }
  return out;
}
