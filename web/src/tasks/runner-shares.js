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
//                                         the shift test needs of it is kept for run `run`, and
//                                         its lists of values stay here for the ranges (see
//                                         rangeKeep)
//                  limits { run, limits } the ranges' limits of a shared run (no answer): the lists
//                                         of its part are dealt into the ranges as it ends
//                  cut { run, limits }    the lists of a part that ended before its limits came,
//                                         dealt into the ranges (see cutPart)
//                  range { pieces, wants } a range's pieces from every runner sorted and summed
//                                         (see rangeWork)
//                  chance { run, table, plan }
//                                         the shift test's sums over this runner's part of the run
//                  joined { parts, ranged, sums, shifts, N }
//                                         the statistics of the parts joined, from the ranges'
//                                         figures and the sums
//   runner → page: sample { samples } (early in a part) · part { part, ranged (, cut) } ·
//                  cuts { cut } · ranged { answer } · sums { sums } · market { result } ·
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
  // A shared run's samples of the baseline go out early, for the ranges' limits (see ranges).
  const early = msg.run && !runner.onPage ? (lists) => runner.post({ type: 'sample', id, samples: lists.map(rangeSample) }) : undefined;
  const job = marketPart(pack, from, to, msg.opts, msg.N, early);
  runner.slices.run('market', id, job, (part) => {
    runner.chanceKept = msg.run ? Object.assign({ run: msg.run }, chanceKeep(part)) : null;
    // A pack handed over and not kept is this runner's alone, and done with.
    if (msg.pack && !keep && !runner.onPage) letGo(new Set([...packBuffers(msg.pack), ...packBuffers(pack)]));
    if (runner.onPage) {
      runner.post({ type: 'part', id, part });
      return;
    }
    // The lists of values are dealt into the ranges at once where the limits are known, else
    // kept until the page asks (cutRequest).
    let cut;
    if (msg.run) {
      const lists = rangeKeep(part);
      const limits = runner.limits && runner.limits.run === msg.run ? runner.limits.limits : null;
      // (An earlier run's lists, if one stopped before its ranges, go now either way.)
      runner.rangeKept = limits ? null : { run: msg.run, lists };
      if (limits) cut = dealt(runner, lists, limits);
    }
    const sent = partForMessage(msg.run ? partWithoutRanged(part) : part);
    const transfer = cut ? sent.transfer.concat(cut.pieces.map((p) => p.data.buffer)) : sent.transfer;
    runner.post({ type: 'part', id, part: sent.part, ranged: !!msg.run, cut }, transfer);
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

// The kept lists of a shared run cut at the ranges' limits, and let go.
function cutRequest(runner, msg) {
  const kept = runner.rangeKept;
  runner.rangeKept = null;
  if (!kept || kept.run !== msg.run) {
    runner.post({ type: 'gone', id: msg.id });
    return;
  }
  const cut = dealt(runner, kept.lists, msg.limits);
  runner.post({ type: 'cuts', id: msg.id, cut }, cut.pieces.map((p) => p.data.buffer));
}

// The lists dealt into the ranges, and let go but the baseline's final changes (the shift test
// reads them, see chanceKeep): at a market's size they are a large share of the run's memory.
function dealt(runner, lists, limits) {
  const cut = cutPart(lists, limits);
  const keep = runner.chanceKept && runner.chanceKept.final.buffer;
  letGo(new Set(lists.map(([, a]) => a.buffer).filter((b) => b !== keep)));
  return cut;
}

// A range of a shared run: its pieces from every runner sorted and summed (see rangeWork).
function rangeRequest(runner, msg) {
  const id = msg.id;
  runner.slices.run('market', id, rangeWork(msg.pieces, msg.wants), ({ answer, spent }) => {
    letGo(new Set([...msg.pieces.map((p) => p.data.buffer), ...spent]));
    runner.post({ type: 'ranged', id, answer });
  });
}

// The statistics of the parts joined, from the ranges' figures (see rangeJoin) and the runners'
// sums of the shift test.
function* joinedStats(parts, ranged, sums, shifts, N) {
  const part = mergeParts(parts);
  yield;
  const result = yield* marketStats(part, N, true, { ranged, chance: new Map() });
  const chance = chanceJoin(part, sums, shifts);
  const cats = new Map(part.byCat);
  const dirs = new Map(part.byDir);
  for (const g of result.groups) {
    g.chance = chance.get(cats.get(g.cat));
    for (const d of g.dirs) d.chance = chance.get(dirs.get(dirKey(g.cat, d.dir)));
  }
  return result;
}

function chanceRequest(runner, msg) {
  const id = msg.id;
  const kept = runner.chanceKept;
  if (!kept || kept.run !== msg.run) {
    runner.post({ type: 'gone', id });
    return;
  }
  const job = function* () {
    yield;
    return chanceSums(kept, msg.table, msg.plan);
  };
  runner.slices.run('market', id, job(), (sums) => {
    runner.chanceKept = null;
    letGo(new Set([kept.final.buffer]));
    runner.post({ type: 'sums', id, sums });
  });
}

// The parts, the figures of the ranges and every runner's sums: the statistics of the run.
function joinedRequest(runner, msg) {
  runner.slices.run('market', msg.id, joinedStats(msg.parts, msg.ranged, msg.sums, msg.shifts, msg.N), (result) => postMarket(runner, msg.id, result));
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
