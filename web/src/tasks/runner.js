// The runner takes requests and answers them as messages, the same in the worker and on the
// page's own thread (where no worker can be made); only the task client speaks to it.
// Messages, each with the request's `id`:
//   page → runner: open { file }          a large file (or text) read: its head, then its rows
//                                         under the engine's automatic column map for its header
//                  build { file, map }    the same file read again, its rows under `map`
//                  files { files }        many files ({ file, name, symbol } each) read into one
//                                         build; to a worker without `file`, their bytes
//                                         following in bytes { index, buf } (see filesRequest)
//                  market { build | pack (, keep), opts, N }  (opts.period: weekly or monthly bars)
//                                         the market-wide statistics over the build the runner
//                                         keeps (`build`, the id of the request that made it) or
//                                         over one handed over (kept as build `keep`'s)
//                  warm { build, opts, N }  the same over the kept build's first symbols, the
//                                         result thrown away (see warmUp)
//                  stop                   the request is dropped
//                  part, limits, cut, range, chance, joined
//                                         a market-wide run shared among runners (see partRequest)
//                  unshare                the run of a build's symbols kept for shared runs let go
//   runner → page: ready · progress { part } · head { form, headerLine, map } (an open's, once
//                  the file is decoded and its encoding known) · built { pack (, lent, notes,
//                  files) } · market { result } · failed { message } · unread (the file could not
//                  be read) · gone (the build named is no longer kept) · recent { rows } (a
//                  market result's newest hits, ahead of it: see postMarket)
// A newer request of a kind (reading a file; a market-wide run) replaces the one running, and
// the reading goes first when both can run. On the page the runner keeps its last build, so a
// market-wide run over it needs nothing handed over; a worker hands its build to the page
// without a copy (`lent`) and keeps the first symbols for the warm-up, and a market-wide run is
// then handed the build. A new reading lets the kept build go.
const WORKER_SLICE_MS = 30; // work between two looks at the messages, in the worker
const PAGE_SLICE_MS = 8; // work between two frames, on the page's thread
const WARM_BARS = 150000; // bars of the kept build's first symbols that a warm-up runs over

function serveTasks(scope, onPage) {
  const post = (msg, transfer) => scope.postMessage(msg, transfer || []);
  const runner = {
    onPage,
    post,
    slices: slicer(onPage ? PAGE_SLICE_MS : WORKER_SLICE_MS, post),
    reading: 0, // the request whose file is being decoded
    files: null, // { id, arrived } of the many-file request reading
    kept: null, // { id, pack, warm } of the last build (pack null once lent to the page)
    chanceKept: null, // what the shift test of a shared run needs of this runner's part (chanceKeep)
    limits: null, // { run, limits } of the ranges of the last shared run (see ranges)
    rangeKept: null, // { run, lists } a shared run's lists of values, until dealt into ranges (rangeKeep)
    share: null, // { build, at, pack } of the run of a build's symbols this runner takes in shared runs
  };
  scope.onmessage = (ev) => {
    const msg = ev.data || {};
    if (msg.type === 'open' || msg.type === 'build') readRequest(runner, msg);
    else if (msg.type === 'files') filesRequest(runner, msg);
    else if (msg.type === 'bytes') fileBytes(runner, msg);
    else if (msg.type === 'market') marketRequest(runner, msg);
    else if (msg.type === 'warm') warmUp(runner, msg);
    else if (msg.type === 'part') partRequest(runner, msg);
    else if (msg.type === 'limits') runner.limits = { run: msg.run, limits: msg.limits };
    else if (msg.type === 'cut') cutRequest(runner, msg);
    else if (msg.type === 'range') rangeRequest(runner, msg);
    else if (msg.type === 'chance') chanceRequest(runner, msg);
    else if (msg.type === 'joined') joinedRequest(runner, msg);
    else if (msg.type === 'unshare') runner.share = null;
    else if (msg.type === 'stop') {
      for (const kind of ['load', 'market']) runner.slices.stop(kind, msg.id);
      if (runner.reading === msg.id) runner.reading = 0;
      if (runner.files && runner.files.id === msg.id) runner.files = null;
    }
  };
  post({ type: 'ready' });
}

// A build read for request id, handed to the page. From the worker its buffers move with the
// message (`lent`): a copy kept here as well would double the memory of a large load at its
// peak, so the worker keeps only a copy of the first symbols' bars for the warm-up, and a
// market-wide run is handed the build by the page.
function answerBuilt(runner, id, pack, extra) {
  if (pack.error) {
    runner.post({ type: 'failed', id, message: pack.error });
    return;
  }
  if (runner.onPage) {
    runner.kept = { id, pack };
    runner.post(Object.assign({ type: 'built', id, pack }, extra));
    return;
  }
  runner.kept = { id, pack: null, warm: warmPart(pack) };
  runner.post(Object.assign({ type: 'built', id, pack, lent: true }, extra), packBuffers(pack));
}

// Once the page has shown a new build (it says so with `warm`, with its search settings), the
// runner runs the market-wide statistics over its first symbols (about WARM_BARS bars) and
// throws the result away: the first run a user asks for then finds the search and the
// statistics compiled for the very records and settings it reads. Any request replaces this
// run at once.
function warmUp(runner, msg) {
  const kept = runner.kept;
  if (runner.slices.busy('market') || !kept || kept.id !== msg.build) return;
  const pack = periodPack(kept.warm || kept.pack, msg.opts && msg.opts.period);
  let k = 0;
  while (k < pack.symbols.length && pack.offsets[k + 1] <= WARM_BARS) k++;
  if (k === 0) return;
  const warm = function* () {
    const part = yield* marketPart(pack, 0, k, msg.opts, msg.N);
    yield* marketStats(part, msg.N, !runner.onPage);
  };
  runner.slices.run('market', 0, warm(), () => {});
}

// The first symbols of a build, about WARM_BARS bars of them, as a pack of their own (copied).
function warmPart(pack) {
  let k = 0;
  while (k < pack.symbols.length && pack.offsets[k + 1] <= WARM_BARS) k++;
  const n = pack.offsets[k];
  const part = Object.assign({}, pack, { symbols: pack.symbols.slice(0, k), replaced: pack.replaced.slice(0, k), offsets: pack.offsets.slice(0, k + 1) });
  for (const key of PACK_COLUMNS) if (key !== 'offsets') part[key] = pack[key].slice(0, n);
  return part;
}

function marketRequest(runner, msg) {
  const id = msg.id;
  const kept = runner.kept;
  const daily = msg.pack || (kept && kept.id === msg.build ? kept.pack : null);
  // A run over the build lent to the page finds none here: the page then hands it over, once,
  // to be kept for the runs after (`keep`, the build's request), unless a new reading came first.
  if (msg.keep && kept && kept.id === msg.keep) runner.kept = { id: kept.id, pack: msg.pack };
  if (!daily) {
    runner.post({ type: 'gone', id });
    return;
  }
  // The search runs over the period's bars (opts.period), as the page's own does.
  const pack = periodPack(daily, msg.opts && msg.opts.period);
  runner.slices.run('market', id, marketJob(pack, msg.opts, msg.N, !runner.onPage), (result) => postMarket(runner, id, result));
}
