// The task client's handles on a runner, { post(msg, transfer), end(), onPage, ready, broken,
// timer }: a worker made from the ENGINE and TASKS regions of the page's script, or serveTasks
// on the page's own thread. onMessage(r, msg) hears what runner r says; onFail(r) is told when a
// worker fails (an error, or no word within WORKER_START_MS).
const WORKER_START_MS = 15000;

// The worker's script: the engine's region and the tasks' from the page's script.
function workerSource(pageSource) {
  const region = (name) => {
    const a = pageSource.indexOf('/* ' + name + '-START */');
    const b = pageSource.indexOf('/* ' + name + '-END */');
    return a >= 0 && b > a ? pageSource.slice(a, b) : null;
  };
  const engine = region('ENGINE');
  const tasks = region('TASKS');
  return engine && tasks ? '(function () {\n' + engine + '\n' + tasks + '\n})();\n' : null;
}

// Null where no worker can be made.
function workerRunner(pageSource, onMessage, onFail) {
  const src = pageSource ? workerSource(pageSource) : null;
  if (!src || typeof Worker !== 'function' || typeof Blob !== 'function' || typeof URL === 'undefined' || typeof URL.createObjectURL !== 'function') {
    return null;
  }
  let w;
  try {
    w = new Worker(URL.createObjectURL(new Blob([src], { type: 'text/javascript' })));
  } catch (e) {
    return null;
  }
  const r = { post: (msg, transfer) => w.postMessage(msg, transfer || []), end: () => w.terminate(), onPage: false, ready: false, broken: false, timer: null };
  w.onmessage = (ev) => onMessage(r, ev.data || {});
  w.onerror = (ev) => {
    if (ev && ev.preventDefault) ev.preventDefault();
    onFail(r);
  };
  r.timer = setTimeout(() => {
    if (!r.ready) onFail(r);
  }, WORKER_START_MS);
  return r;
}

// The runner on the page: the messages go both ways as soon as the current task is done,
// unchanged (nothing is copied).
function pageRunner(onMessage) {
  const r = { post: null, end: () => {}, onPage: true, ready: false, broken: false, timer: null };
  const scope = { onmessage: null, postMessage: (msg) => queueMicrotask(() => onMessage(r, msg)) };
  r.post = (msg) => queueMicrotask(() => scope.onmessage({ data: msg }));
  serveTasks(scope, true);
  return r;
}
