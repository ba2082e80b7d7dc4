// The task client's market-wide runs, and the warm-up that goes before the first of a build.

// The pack of sets the runner did not build (the sample, online data, a small file), made once for
// as long as they are on show: a market-wide run follows every change of settings.
function packOf(client, sets) {
  const packed = client.packed;
  return (packed && packed.sets === sets ? packed : (client.packed = { sets, pack: packSets(sets) })).pack;
}

// The market-wide statistics of `settings` ({ sets, opts, N, workers }), shared among runners
// where there are several (see clientMarketShared), else by one. `workers` sets their count
// (null: the machine's).
function clientMarket(client, settings, onProgress) {
  const kept = client.kept;
  const pack = kept && kept.sets === settings.sets ? kept.pack : packOf(client, settings.sets);
  const shares = sharesOf(client, pack, settings.workers);
  return shares ? clientMarketShared(client, settings, shares, pack, onProgress) : clientMarketOne(client, settings, onProgress);
}

// The run by one runner: over the build it keeps when these are its sets, else over a pack of
// them handed over. A build the worker lent to the page is handed back to it once, copied a
// piece at a time, and kept there (see lendBack).
function clientMarketOne(client, settings, onProgress) {
  const { ask, send, dropCall } = client.calls;
  const { sets, opts, N } = settings;
  return taskJob((ok, fail) => {
    let byBuild = true;
    let live = true;
    let call = null;
    const make = (r) => {
      const kept = client.kept;
      const mine = kept && kept.sets === sets;
      if (mine && byBuild && kept.runner === r && !kept.lent) return { msg: { type: 'market', build: kept.id, opts, N } };
      const back = mine && kept.runner === r && !r.onPage ? takeCopy(kept) : null;
      if (back) return { msg: { type: 'market', pack: back, keep: kept.id, opts, N }, transfer: packBuffers(back) };
      const pack = mine ? kept.pack : packOf(client, sets);
      if (r.onPage) return { msg: { type: 'market', pack, opts, N } };
      const sent = copyPack(pack);
      return { msg: { type: 'market', pack: sent, opts, N }, transfer: packBuffers(sent) };
    };
    const answer = marketAnswer();
    const start = () => {
      if (!live) return;
      call = ask(make, {
        progress: (msg) => onProgress(msg.part),
        recent: answer.recent,
        market: (msg, c) => answer.settle(msg, c, ok, fail),
        failed: (msg) => fail(new Error(msg.message)),
        gone: () => {
          byBuild = false;
          send(call);
        },
      });
    };
    const kept = client.kept;
    const r = client.calls.runner();
    const lending = kept && kept.sets === sets && r && !r.onPage && !r.broken && kept.runner === r ? lendBack(client, kept) : null;
    if (lending) lending.then(start);
    else start();
    return () => {
      live = false;
      if (call) dropCall(call);
    };
  });
}

// The sets of a new build on show, with the search settings of the page: the worker warms up for
// the market-wide run (see warmUp). Nothing on the page, whose thread it would take.
function clientWarm(client, settings) {
  const r = client.calls.runner();
  const kept = client.kept;
  if (!r || r.onPage || r.broken || !kept || kept.sets !== settings.sets || kept.runner !== r) return;
  r.post({ type: 'warm', id: 0, build: kept.id, opts: settings.opts, N: settings.N });
}
