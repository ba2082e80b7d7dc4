// The task client's requests to its runner and their answers. A call is { id, make(runner) →
// { msg, transfer }, on (a handler per answer type), runner }, numbered anew each time it is
// sent. The runner is made on first need: a worker, or where none can be made the page's own; a
// worker that fails is given up, and every request it held is asked again of the page's runner.
// An answer ends its call, except progress, head, recent and sample, which more answers follow.
function taskCalls(pageSource) {
  let runner = null;
  let seq = 0;
  const calls = new Map(); // request id → call

  function runnerNow() {
    if (!runner || runner.broken) runner = (runner === null && workerRunner(pageSource, receive, giveUp)) || pageRunner(receive);
    return runner;
  }

  function giveUp(r) {
    if (r.broken) return;
    r.broken = true;
    clearTimeout(r.timer);
    r.end();
    for (const call of Array.from(calls.values())) {
      if (call.runner !== r) continue;
      calls.delete(call.id);
      send(call);
    }
  }

  function send(call) {
    const r = runnerNow();
    call.id = ++seq;
    call.runner = r;
    calls.set(call.id, call);
    const { msg, transfer } = call.make(r);
    r.post(Object.assign({ id: call.id }, msg), transfer);
    return call;
  }

  function ask(make, on) {
    return send({ id: 0, make, on, runner: null });
  }

  // The call no longer wanted: forgotten here, and stopped by its runner.
  function dropCall(call) {
    if (calls.get(call.id) !== call) return;
    calls.delete(call.id);
    if (!call.runner.broken) call.runner.post({ type: 'stop', id: call.id });
  }

  const GOING = { progress: true, head: true, recent: true, sample: true };
  function receive(r, msg) {
    if (msg.type === 'ready') {
      r.ready = true;
      clearTimeout(r.timer);
      return;
    }
    const call = calls.get(msg.id);
    if (!call || call.runner !== r) return;
    if (!GOING[msg.type]) calls.delete(msg.id);
    if (call.on[msg.type]) call.on[msg.type](msg, call);
  }

  return { ask, send, dropCall, runner: () => runner, ensure: runnerNow };
}
