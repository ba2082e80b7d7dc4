// A market-wide result on its way from a worker to the page. Its newest hits (tens of thousands
// of records over a whole market) go ahead of it a few thousand a message: one message holding
// all of them is read on the page's thread in one piece, a pause of its own.
const RECENT_PIECE = 4000;

// The runner's answer `market` to request id, its newest hits ahead of it in pieces (`recent`
// messages) where there are many; `ahead` tells the page how many went ahead.
function postMarket(runner, id, result) {
  const recent = result.recent;
  if (runner.onPage || !recent || recent.length <= RECENT_PIECE) {
    runner.post({ type: 'market', id, result });
    return;
  }
  for (let k = 0; k < recent.length; k += RECENT_PIECE) runner.post({ type: 'recent', id, rows: recent.slice(k, k + RECENT_PIECE) });
  runner.post({ type: 'market', id, result: Object.assign({}, result, { recent: [] }), ahead: recent.length });
}

// The page's side: a handler for a call's `recent` pieces, and its `market` answer settled with
// them put back. Pieces from a runner that failed before its answer are dropped: the
// runner asked again sends its own.
function marketAnswer() {
  let pieces = [];
  return {
    recent: (msg, call) => {
      if (pieces.runner !== call.runner) pieces = Object.assign([], { runner: call.runner });
      pieces.push(msg.rows);
    },
    // The answer's result, with its newest hits, to ok; a count that does not add up to fail.
    settle: (msg, call, ok, fail) => {
      const got = pieces.runner === call.runner ? pieces : [];
      pieces = [];
      if (!msg.ahead) {
        ok(msg.result);
        return;
      }
      const recent = [].concat(...got);
      if (recent.length === msg.ahead) ok(Object.assign(msg.result, { recent }));
      else fail(new Error('全部标的统计的最新形态不完整'));
    },
  };
}
