// The runner's side of a market-wide run shared among several runners: each makes the part of
// its run of the symbols, and one runner joins the parts (mergeParts) and figures the statistics
// of the whole.
//   page → runner: part { build | pack, from, to, opts, N }
//                                         the part of symbols from..to of the kept build, or of
//                                         a pack handed over (then let go once the part is made:
//                                         a helper that kept its run would hold a second copy of
//                                         the market for as long as the page is open)
//                  stats { parts, N }     the statistics of the parts, joined
//   runner → page: part { part } · market { result } · gone (the build named is not kept)

function partRequest(runner, msg) {
  const id = msg.id;
  const kept = runner.kept;
  const pack = msg.pack || (kept && kept.id === msg.build ? kept.pack : null);
  if (!pack) {
    runner.post({ type: 'gone', id });
    return;
  }
  const from = msg.from === undefined ? 0 : msg.from;
  const to = msg.to === undefined ? pack.symbols.length : msg.to;
  const job = marketPart(pack, from, to, msg.opts, msg.N);
  runner.slices.run('market', id, job, (part) => {
    if (runner.onPage) {
      runner.post({ type: 'part', id, part });
      return;
    }
    const sent = partForMessage(part);
    runner.post({ type: 'part', id, part: sent.part }, sent.transfer);
  });
}

function statsRequest(runner, msg) {
  const id = msg.id;
  const job = function* () {
    const part = mergeParts(msg.parts);
    yield;
    return yield* marketStats(part, msg.N, !runner.onPage);
  };
  runner.slices.run('market', id, job(), (result) => runner.post({ type: 'market', id, result }));
}

// Symbols from..to of a packed build as a pack of their own (columns copied), for a runner that
// does not keep the build.
function sharePack(pack, from, to) {
  const a = pack.offsets[from];
  const b = pack.offsets[to];
  const offsets = new Int32Array(to - from + 1);
  for (let k = from; k <= to; k++) offsets[k - from] = pack.offsets[k] - a;
  const out = { symbols: pack.symbols.slice(from, to), replaced: pack.replaced.slice(from, to), offsets, dates: pack.dates, skipped: 0 };
  for (const key of PACK_COLUMNS) if (key !== 'offsets') out[key] = pack[key].slice(a, b);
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
