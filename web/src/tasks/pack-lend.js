// Columns of the build the worker lent to the page, handed to runners for market-wide runs (the
// whole build back to that worker, or a run of its symbols to each runner of a shared run): a
// copy made on the page a piece at a time (a whole market's columns copied at once would hold the
// page for several frames), sent to the runner, which keeps it for the runs after.
const COPY_PIECE = 1 << 18; // values copied at a time
const COPY_SLICE_MS = 3; // copying between two looks at the page's other work

function copyPackSoon(pack, wanted) {
  return new Promise((resolve) => {
    // The next step as a task of its own, without the clamp of nested timers.
    const turn = new MessageChannel();
    const out = Object.assign({}, pack);
    const keys = PACK_COLUMNS.slice();
    let k = 0;
    let at = 0;
    const step = () => {
      if (!wanted()) return;
      const until = performance.now() + COPY_SLICE_MS;
      while (k < keys.length && performance.now() < until) {
        const from = pack[keys[k]];
        // Each column made as its copy begins: making them all at once is a pause of its own.
        if (at === 0) out[keys[k]] = new from.constructor(from.length);
        const to = Math.min(from.length, at + COPY_PIECE);
        out[keys[k]].set(from.subarray(at, to), at);
        at = to;
        if (at >= from.length) {
          k++;
          at = 0;
        }
      }
      if (k < keys.length) {
        turn.port2.postMessage(0);
        return;
      }
      turn.port1.onmessage = null;
      resolve(out);
    };
    // Begun as a task of its own too: the build arrives in a task that has the page to set up.
    turn.port1.onmessage = step;
    turn.port2.postMessage(0);
  });
}

// The lent build's copy for the worker (`copy` set on `kept` once made, by one copying however
// many ask), or null where there is nothing to hand back. The copying stops when the build is
// no longer the client's.
function lendBack(client, kept) {
  if (!kept || !kept.lent) return null;
  if (!kept.lending) {
    kept.lending = copyPackSoon(kept.pack, () => client.kept === kept).then((copy) => {
      if (kept.lent) kept.copy = copy;
    });
  }
  return kept.lending;
}

// The lent build's copy taken for sending to the worker (it then keeps the build), or null.
function takeCopy(kept) {
  const sent = kept.copy;
  if (!sent) return null;
  kept.copy = null;
  kept.lent = false;
  return sent;
}
