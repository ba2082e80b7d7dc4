// The task client's many-file loads: files ({ file, name, symbol } each) read by the runner into
// one build (see filesRequest). A worker is given the files' bytes, read here as it decodes
// them (filePump), not the files: see the pump for why. Such a build cannot be read again under
// another column map, so it leaves no opened file behind.
function clientFiles(client, files, onProgress) {
  const { ask, dropCall } = client.calls;
  if (client.opening) dropCall(client.opening.call);
  client.opening = null;
  client.opened = null;
  return taskJob((ok, fail) => {
    onProgress({ files: 0, of: files.length, rows: 0 });
    let live = true;
    let pump = null;
    const sent = {}; // the call, once asked
    const make = (r) => {
      if (pump) pump.stop();
      pump = null;
      if (r.onPage) return { msg: { type: 'files', files } };
      pump = filePump(files.map((f) => f.file), (index, buf) => {
        const call = sent.call;
        if (!live || !call || call.runner !== r || r.broken) return;
        r.post({ type: 'bytes', id: call.id, index, buf }, buf ? [buf] : []);
      });
      return { msg: { type: 'files', files: files.map((f) => ({ name: f.name, symbol: f.symbol })) } };
    };
    const end = () => {
      live = false;
      if (pump) pump.stop();
    };
    const call = ask(make, {
      progress: (msg) => {
        if (pump) pump.doneTo(msg.part.files);
        onProgress(msg.part);
      },
      built: (msg, c) => {
        end();
        ok(Object.assign(setsFrom(client, msg, c), { notes: msg.notes, files: msg.files }));
      },
      failed: (msg) => {
        end();
        const e = new Error(msg.message);
        e.notes = msg.notes || [];
        fail(e);
      },
    });
    sent.call = call;
    return () => {
      end();
      dropCall(call);
    };
  });
}
