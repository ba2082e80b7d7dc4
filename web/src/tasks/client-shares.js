// A market-wide run shared among several runners, each on a run of the symbols of about equal
// bars: the runner that keeps the build takes the first, helper workers the others (each handed a
// copy of its run's columns, moved, for that run only), the first runner joins their parts in
// symbol order and figures the statistics of the whole. The figures are those of one
// runner. Helpers are made on the first shared run, not with the build: a page that never runs
// the whole market never pays for them.
const MAX_RUNNERS = 8;

// The runners a market-wide run is shared among: `asked` (see workerCount) or one per core but
// the page's own, at most MAX_RUNNERS.
function runnerCount(asked) {
  if (asked) return asked;
  const cores = typeof navigator !== 'undefined' && navigator.hardwareConcurrency > 0 ? navigator.hardwareConcurrency : 2;
  return Math.max(1, Math.min(MAX_RUNNERS, cores - 1));
}

// A count from 1 to MAX_RUNNERS, or null for anything else (the machine's own).
function workerCount(n) {
  const k = Math.floor(Number(n));
  return k >= 1 ? Math.min(MAX_RUNNERS, k) : null;
}

// The runs of the symbols of `pack`, when the run is to be shared: never on the page's own thread
// (a helper there would only take turns with it), nor for a single symbol.
function sharesOf(client, pack, asked) {
  const count = Math.min(runnerCount(workerCount(asked)), pack.symbols.length);
  if (count < 2 || client.calls.ensure().onPage) return null;
  return splitShares(pack.offsets, count);
}

// Helper w (1 and up): its own calls and worker.
function helperOf(client, w) {
  while (client.helpers.length < w) client.helpers.push(taskCalls(client.pageSource));
  return client.helpers[w - 1];
}

function clientMarketShared(client, settings, shares, pack, onProgress) {
  const { sets, opts, N } = settings;
  return taskJob((ok, fail) => {
    const parts = new Array(shares.length);
    const done = new Array(shares.length).fill(0);
    let left = shares.length;
    const live = [];
    const stop = () => {
      for (const [calls, call] of live) calls.dropCall(call);
    };
    const failed = (msg) => {
      stop();
      fail(new Error(msg.message));
    };
    shares.forEach(([from, to], w) => {
      const calls = w === 0 ? client.calls : helperOf(client, w);
      // The first runner reads its run off the build it keeps while it keeps it.
      let byBuild = w === 0;
      const make = (r) => {
        const kept = client.kept;
        if (byBuild && kept && kept.sets === sets && kept.runner === r) return { msg: { type: 'part', build: kept.id, from, to, opts, N } };
        const sub = sharePack(pack, from, to);
        return { msg: { type: 'part', pack: sub, opts, N }, transfer: r.onPage ? [] : packBuffers(sub) };
      };
      live.push([calls, calls.ask(make, {
        progress: (msg) => {
          done[w] = msg.part;
          onProgress(done.reduce((a, b) => a + b, 0));
        },
        part: (msg) => {
          parts[w] = msg.part;
          if (--left === 0) figure();
        },
        failed,
        gone: (msg, call) => {
          byBuild = false;
          calls.send(call);
        },
      })]);
    });
    // The parts are joined by the first runner, off the page's thread; they go as copies: were
    // they moved, a worker failing with them would leave the page's runner emptied lists.
    function figure() {
      live.push([client.calls, client.calls.ask(() => ({ msg: { type: 'stats', parts, N } }), { market: (msg) => ok(msg.result), failed })]);
    }
    return stop;
  });
}
