// The task client's many-file loads: files ({ file, name, symbol } each) read by the runner into
// one build (see filesRequest). Such a build cannot be read again under another column map, so
// it leaves no opened file behind.
function clientFiles(client, files, onProgress) {
  const { ask, dropCall } = client.calls;
  if (client.opening) dropCall(client.opening.call);
  client.opening = null;
  client.opened = null;
  return taskJob((ok, fail) => {
    onProgress({ files: 0, of: files.length, rows: 0 });
    const call = ask(() => ({ msg: { type: 'files', files } }), {
      progress: (msg) => onProgress(msg.part),
      built: (msg, c) => ok(Object.assign(setsFrom(client, msg, c), { notes: msg.notes, files: msg.files })),
      failed: (msg) => {
        const e = new Error(msg.message);
        e.notes = msg.notes || [];
        fail(e);
      },
    });
    return () => dropCall(call);
  });
}
