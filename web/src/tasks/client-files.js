// The task client's files: a file (or text) opened, and the rows of the file last opened built
// under a column map.

// A small file is read here and given whole ({ text, encoding }); a large one is read by the
// runner, given as its head ({ form, headerLine }) while its rows are read on.
function clientOpen(client, file, onProgress) {
  const { ask, dropCall } = client.calls;
  if (client.opening) dropCall(client.opening.call);
  client.opening = null;
  const size = typeof file === 'string' ? file.length : file.size;
  if (size <= BIG_TEXT) {
    return taskJob((ok, fail) => {
      let live = true;
      const pieces = [];
      decodeSource(file, (text) => pieces.push(text), () => {
        pieces.length = 0;
      }, () => live).then((encoding) => {
        if (encoding !== null) ok({ text: pieces.join(''), encoding });
      }, () => fail(unreadError()));
      return () => {
        live = false;
      };
    });
  }
  return taskJob((ok, fail) => {
    const src = { file, call: null, map: '', taken: false, answer: null, settle: null, onProgress };
    client.opening = src;
    const answer = (a) => {
      src.answer = a;
      if (src.settle) src.settle(a);
    };
    onProgress(0);
    src.call = ask(() => ({ msg: { type: 'open', file } }), {
      progress: (msg) => src.onProgress(msg.part),
      head: (msg) => {
        src.map = JSON.stringify(msg.map);
        if (client.opening === src) {
          client.opening = null;
          client.opened = src;
        }
        ok({ form: msg.form, headerLine: msg.headerLine });
      },
      built: (msg, call) => answer({ built: setsFrom(client, msg, call) }),
      failed: (msg) => {
        fail(new Error(msg.message));
        answer({ error: new Error(msg.message) });
      },
      unread: () => {
        fail(unreadError());
        answer({ error: unreadError() });
      },
    });
    return () => {
      if (src.taken) return;
      src.taken = true;
      dropCall(src.call);
      if (client.opening === src) client.opening = null;
    };
  });
}

// The reading begun with the opening when it is for this map and no build has taken it yet, else
// the file read again.
function clientBuild(client, map, onProgress) {
  const { ask, dropCall } = client.calls;
  const src = client.opened;
  return taskJob((ok, fail) => {
    const settle = (a) => (a.error ? fail(a.error) : ok(a.built));
    if (!src) {
      fail(new Error('没有打开的文件'));
      return null;
    }
    if (!src.taken && src.map === JSON.stringify(map)) {
      src.taken = true;
      src.onProgress = onProgress;
      if (src.answer) settle(src.answer);
      else src.settle = settle;
      return () => {
        src.settle = null;
        dropCall(src.call);
      };
    }
    onProgress(0);
    const call = ask(() => ({ msg: { type: 'build', file: src.file, map } }), {
      progress: (msg) => onProgress(msg.part),
      built: (msg, c) => ok(setsFrom(client, msg, c)),
      failed: (msg) => fail(new Error(msg.message)),
      unread: () => fail(unreadError()),
    });
    return () => dropCall(call);
  });
}
