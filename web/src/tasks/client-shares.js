// A market-wide run shared among several runners, each on a run of the symbols of about equal
// bars: the runner that read the build takes the first, helper workers the others, each keeping
// its run's columns for the runs of the build after. Each runner deals its part's lists of
// values into ranges of value and takes one range of every list (see ranges); from the ranges'
// figures the page hands every runner the side table of the baseline, to sum the shift test over
// its own days (see chanceSums); and the first runner joins the parts in symbol order and
// figures the statistics of the whole from the ranges' figures and the sums. The figures are
// those of one runner.
// Helpers are made on the first shared run, not with the build: a page that never runs the
// whole market never pays for them.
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

// A new build: the runs the runners keep of the last one let go (see partRequest).
function dropShares(client) {
  client.held = [];
  for (const calls of [client.calls, ...client.helpers]) unshare(calls.runner());
}

// Runner r (a worker) lets the run of a build's symbols it keeps go.
function unshare(r) {
  if (r && !r.broken && !r.onPage) r.post({ type: 'unshare', id: 0 });
}

// The next task after the next frame has been drawn, or after `wait` ms where no frame comes (a
// hidden page).
const TURN_MS = 50;
function afterTurn(fn, wait = TURN_MS) {
  if (typeof requestAnimationFrame !== 'function') {
    setTimeout(fn, 0);
    return;
  }
  let done = false;
  const go = () => {
    if (done) return;
    done = true;
    fn();
  };
  requestAnimationFrame(() => setTimeout(go, 0));
  setTimeout(go, wait);
}

let runSeq = 0;
function clientMarketShared(client, settings, shares, pack, onProgress) {
  const { sets, opts, N } = settings;
  const run = ++runSeq;
  const callsOf = (w) => (w === 0 ? client.calls : helperOf(client, w));
  return taskJob((ok, fail) => {
    const parts = new Array(shares.length);
    const recents = new Array(shares.length);
    const done = new Array(shares.length).fill(0);
    let left = shares.length;
    const live = [];
    let stopped = false;
    const ask = (calls, make, on) => live.push([calls, calls.ask(make, Object.assign({ failed }, on))]);
    const stop = () => {
      stopped = true;
      for (const [calls, call] of live) calls.dropCall(call);
    };
    function failed(msg) {
      stop();
      fail(new Error(msg.message));
    }
    // Each runner keeps its run of the build's symbols from the first shared run on (see
    // partRequest), so later runs move no columns. A run not yet kept is copied here off the
    // page's own columns a piece at a time (copyPackSoon), the first runner's first, and sent as
    // soon as it is done: a copy in one go (fresh memory, milliseconds each) would hold the
    // page's thread for frames. A helper not yet made is made one a frame (afterTurn), for the
    // same reason.
    const cuts = new Array(shares.length).fill(null);
    const ready = new Array(shares.length).fill(false);
    const asked = new Array(shares.length).fill(false);
    const copying = new Array(shares.length).fill(false); // its run still being copied
    ready[0] = true;
    const held = client.held;
    const holds = (w) => {
      const h = held[w];
      const kept = client.kept;
      const calls = w === 0 ? client.calls : client.helpers[w - 1];
      const r = calls && calls.runner();
      return !!(h && kept && kept.sets === sets && h.build === kept.id && h.runner === r && r && !r.broken && sameRun(h.at, shares[w]));
    };
    const askPart = (w) => {
      if (stopped) return;
      asked[w] = true;
      const calls = callsOf(w);
      const [from, to] = shares[w];
      // The first runner reads its run off the build it keeps while it keeps it.
      let byBuild = w === 0;
      let byShare = true;
      let cut = cuts[w];
      cuts[w] = null;
      const make = (r) => {
        const kept = client.kept;
        const mine = kept && kept.sets === sets;
        if (byBuild && mine && kept.runner === r && !kept.lent) return { msg: { type: 'part', build: kept.id, from, to, opts, N, run } };
        if (byShare && holds(w)) return { msg: { type: 'part', share: kept.id, at: shares[w], opts, N, run } };
        const sub = cut && !r.onPage ? cut : sharePack(pack, from, to);
        cut = null;
        const keep = mine && !r.onPage;
        held[w] = keep ? { build: kept.id, runner: r, at: shares[w] } : null;
        return { msg: { type: 'part', pack: sub, keep: keep ? kept.id : undefined, at: shares[w], opts, N, run }, transfer: r.onPage ? [] : packBuffers(sub) };
      };
      ask(calls, make, {
        progress: (msg) => {
          done[w] = msg.part;
          onProgress(done.reduce((x, y) => x + y, 0));
        },
        sample: (msg) => sampled(w, msg.samples),
        part: (msg) => {
          // The newest hits stay here: the first runner's statistics do not read them, and
          // handing them on and back would copy tens of thousands of records through the page.
          recents[w] = msg.part.recent;
          parts[w] = Object.assign({}, msg.part, { recent: [] });
          ranging[w] = msg.ranged;
          if (msg.cut) gotCut(w, msg.cut);
          else if (limits && msg.ranged) askCut(w);
          if (--left === 0) joinParts();
        },
        gone: (msg, call) => {
          byBuild = false;
          byShare = false;
          held[w] = null;
          calls.send(call);
        },
      });
    };
    const flush = () => {
      for (let w = 0; w < shares.length; w++) if (ready[w] && !copying[w] && !asked[w]) askPart(w);
    };
    const begin = () => {
      if (stopped) return;
      const kept = client.kept;
      // Helpers beyond this run's count (a smaller count asked for) let their runs go.
      for (let w = shares.length; w < held.length; w++) {
        if (held[w]) unshare(held[w].runner);
        held[w] = null;
      }
      if (kept && kept.sets === sets) {
        // The first runner reads its run off the whole build where it keeps that.
        const whole = !kept.lent && kept.runner === client.calls.runner();
        const needed = shares.map((s, w) => w).filter((w) => !holds(w) && !(w === 0 && whole));
        let chain = Promise.resolve();
        for (const w of needed) {
          copying[w] = true;
          const [from, to] = shares[w];
          chain = chain.then(() => copyPackSoon(shareView(kept.pack, from, to), () => !stopped && client.kept === kept)).then((copy) => {
            cuts[w] = copy;
            copying[w] = false;
            flush();
          });
        }
      }
      flush();
      const turn = () => {
        if (stopped) return;
        let made = false;
        for (let w = 1; w < shares.length && !made; w++) {
          if (ready[w]) continue;
          made = client.helpers.length < w;
          helperOf(client, w).ensure();
          ready[w] = true;
        }
        flush();
        if (ready.indexOf(false, 1) > 0) afterTurn(turn);
      };
      turn();
    };
    // Begun once the frame of the change that asked for the run is drawn: every worker busy at
    // once slows the page's own layout and painting of that change.
    afterTurn(begin);
    // The ranges' limits, from every runner's early samples, go to the runners at once (so that
    // each deals its lists into the ranges as its part ends); a part that ended before them is
    // dealt on asking (askCut).
    const samples = new Array(shares.length);
    const ranging = new Array(shares.length).fill(false);
    const dealt = new Array(shares.length); // each runner's lists dealt into the ranges
    let dealing = shares.length;
    let limits = null;
    let sampling = shares.length;
    function sampled(w, got) {
      if (!samples[w]) sampling--;
      samples[w] = got;
      if (limits || sampling > 0) return;
      limits = [0, 1, 2].map((kind) => rangeLimits(samples.map((x) => x[kind]), shares.length));
      for (let v = 0; v < shares.length; v++) {
        const r = callsOf(v).runner();
        if (r && !r.broken && !r.onPage) r.post({ type: 'limits', id: 0, run, limits });
        if (parts[v] && ranging[v] && !dealt[v]) askCut(v);
      }
    }
    function askCut(w) {
      ask(callsOf(w), () => ({ msg: { type: 'cut', run, limits } }), { cuts: (msg) => gotCut(w, msg.cut), gone: again });
    }
    function gotCut(w, cut) {
      dealt[w] = cut;
      if (--dealing === 0) ranges(dealt);
    }
    // A part made on the page's thread (a helper whose worker could not start) keeps no ranges:
    // the run is then made by one runner.
    function joinParts() {
      if (ranging.some((x) => !x)) again();
    }
    // A request whose worker failed and whose place the page's runner took: what it hands over
    // may have moved with the worker, so the run is made again by one runner.
    const inWorker = (make) => (r) => {
      if (!r.onPage) return make(r);
      queueMicrotask(again);
      return { msg: { type: 'none' } };
    };
    let ranged = null;
    function ranges(cuts) {
      const plan = rangePlan(cuts);
      const answers = new Array(shares.length);
      let waiting = shares.length;
      for (let w = 0; w < shares.length; w++) {
        const pieces = rangePieces(cuts, w);
        ask(callsOf(w), inWorker(() => ({ msg: { type: 'range', pieces, wants: plan.wants[w] }, transfer: pieces.map((p) => p.data.buffer) })), {
          ranged: (msg) => {
            answers[w] = msg.answer;
            if (--waiting > 0) return;
            ranged = rangeJoin(plan, answers);
            sums();
          },
        });
      }
    }
    // Each runner's sums of the shift test over its own days, by the whole run's plan of shifts;
    // then the parts, the ranges' figures and the sums go to the first runner (the parts moved:
    // a copy would hold the page's thread for as long as it takes to write them out). Should a
    // runner lose its share of the run on the way, the run is made again by one runner (again).
    function sums() {
      const table = rangeReads(ranged, 'f').table;
      const { drawn, before } = planCounts(parts);
      const got = new Array(shares.length);
      let waiting = shares.length;
      for (let w = 0; w < shares.length; w++) {
        const plan = { shifts: SHIFTS_MARKET, drawn, before: before[w] };
        ask(callsOf(w), () => ({ msg: { type: 'chance', run, table, plan } }), {
          sums: (msg) => {
            got[w] = msg.sums;
            if (--waiting === 0) joined(got);
          },
          gone: again,
        });
      }
    }
    function joined(got) {
      const answer = marketAnswer();
      ask(client.calls, inWorker(() => {
        const sent = parts.map((p) => partForMessage(p));
        const msg = { type: 'joined', parts: sent.map((x) => x.part), ranged, sums: got, shifts: SHIFTS_MARKET, N };
        return { msg, transfer: [].concat(...sent.map((x) => x.transfer)) };
      }), {
        recent: answer.recent, market: (m, call) => answer.settle(m, call, (result) => ok(Object.assign(result, { recent: joinRecent(recents, parts) })), fail), gone: again,
      });
    }
    let redo = null;
    function again() {
      if (redo) return;
      stop();
      redo = clientMarketOne(client, settings, onProgress);
      redo.then(ok, fail);
    }
    return () => {
      stop();
      if (redo) redo.cancel();
    };
  });
}

// The parts' newest hits in symbol order, each symbol's number moved past the parts before, as
// mergeParts joins them (the records are the page's own copies, as they came).
function joinRecent(recents, parts) {
  let shift = 0;
  recents.forEach((list, w) => {
    if (shift) for (const r of list) r.k += shift;
    shift += parts[w].symbols;
  });
  return [].concat(...recents);
}
