// The runner's one loop for long work: a job's generator runs for a slice of sliceMs, then the
// thread is free for messages (and, on the page, frames) until the next slice. One job of each
// kind at a time, 'load' (a file read) and 'market' (a market-wide run); the reading goes first
// when both can run. The last value a slice yields goes out through `post` as the job's progress;
// a job waiting for more of its text (it yields WAIT) rests until resume(). A job that throws
// fails with the error's message.
function slicer(sliceMs, post) {
  const jobs = { load: null, market: null }; // { id, gen, done, waiting }
  let ticking = false;
  const turn = new MessageChannel();

  const ready = (job) => job !== null && !job.waiting;
  function wake() {
    if (!ticking && (ready(jobs.load) || ready(jobs.market))) {
      ticking = true;
      turn.port2.postMessage(0);
    }
  }

  turn.port1.onmessage = () => {
    ticking = false;
    const kind = ready(jobs.load) ? 'load' : ready(jobs.market) ? 'market' : null;
    if (!kind) return;
    const current = jobs[kind];
    const until = performance.now() + sliceMs;
    let r;
    let last;
    try {
      do {
        r = current.gen.next();
        if (r.value === WAIT) break;
        if (!r.done && r.value !== undefined) last = r.value;
      } while (!r.done && performance.now() < until);
    } catch (e) {
      if (jobs[kind] === current) jobs[kind] = null;
      post({ type: 'failed', id: current.id, message: errorOf(e) });
      wake();
      return;
    }
    if (jobs[kind] === current) {
      if (!r.done) {
        if (last !== undefined && current.id) post({ type: 'progress', id: current.id, part: last });
        if (r.value === WAIT) current.waiting = true;
      } else {
        jobs[kind] = null;
        current.done(r.value);
      }
    }
    wake();
  };

  // The job of a kind, replacing the one running: gen's value, once done, goes to done().
  function run(kind, id, gen, done) {
    jobs[kind] = { id, gen, done, waiting: false };
    wake();
  }

  function resume() {
    if (jobs.load && jobs.load.waiting) {
      jobs.load.waiting = false;
      wake();
    }
  }

  // The job of a kind ended where it is request id's; clear(kind) ends it whatever it is.
  function stop(kind, id) {
    if (jobs[kind] && jobs[kind].id === id) jobs[kind] = null;
  }
  function clear(kind) {
    jobs[kind] = null;
  }

  return { run, resume, stop, clear, busy: (kind) => jobs[kind] !== null };
}
