// The one way the page has files opened and built and market-wide runs done: open(file),
// build(map), files(list) and market(settings), each with an onProgress, each giving a job (a
// promise of the answer, with cancel(); a cancelled job never settles), and warm(settings). A
// job fails with an Error whose message is a sentence for the user (`unread` set when the file
// could not be read). Market-wide runs are shared among workers (see clientMarketShared).
// Small files are read here, whole; the rest goes to the runner (taskCalls), a worker made on
// first need from the ENGINE and TASKS regions of pageSource (the page's script), or, where none
// can be made or the one made fails, serveTasks on the page's own thread, which is then asked
// again whatever the worker held.
function createTaskClient(pageSource) {
  const client = {
    pageSource,
    calls: taskCalls(pageSource),
    // Workers that take a share of a market-wide run (see clientMarketShared).
    helpers: [], // taskCalls of each
    // The loaded source: the file (or text) last opened whose head the page has, with its open
    // request, the column map (as JSON) that request reads the rows under, and that first build's
    // answer, for the build() that takes it over (`taken` once one has, or the request is gone).
    // `opening` is one whose head is still to come; cancelled, it leaves the loaded source as it was.
    opened: null, // { file, call, map, taken, answer, settle, onProgress }
    opening: null,
    // The last build the runner made: its request, the sets the page got, and the page's pack
    // (handed over again when the runner no longer keeps it, or `lent` it to the page).
    kept: null, // { id, runner, sets, pack, lent }
    // The run of the kept build's symbols each runner keeps for shared runs (see clientMarketShared).
    held: [], // { build, runner, at } by runner
    // The pack of the sets on show that the runner did not build (see packOf).
    packed: null, // { sets, pack }
  };
  return {
    open: (file, onProgress) => clientOpen(client, file, onProgress),
    build: (map, onProgress) => clientBuild(client, map, onProgress),
    files: (list, onProgress) => clientFiles(client, list, onProgress),
    market: (settings, onProgress) => clientMarket(client, settings, onProgress),
    warm: (settings) => clientWarm(client, settings),
  };
}

// A job: start(ok, fail) begins the work and gives the function that stops it (or null).
function taskJob(start) {
  let live = true;
  let stop = null;
  const p = new Promise((resolve, reject) => {
    stop = start((v) => {
      if (live) resolve(v);
    }, (e) => {
      if (live) reject(e);
    });
  });
  p.cancel = () => {
    live = false;
    if (stop) stop();
  };
  return p;
}

function unreadError() {
  const e = new Error('文件无法读取');
  e.unread = true;
  return e;
}

// A build as the page takes it: the engine's sets over the pack (bars made as they are read),
// kept in mind as the runner's.
function setsFrom(client, msg, call) {
  const pack = msg.pack;
  const sets = setsOf(pack);
  dropShares(client);
  client.kept = { id: msg.id, runner: call.runner, sets, pack, lent: msg.lent === true };
  return { sets, skipped: pack.skipped, bars: pack.offsets[pack.symbols.length] };
}
