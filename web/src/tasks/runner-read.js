// A file (or text) read for an open or a build request: decoded, its head found as soon as the
// text has its lead lines, and its rows read into columns while the rest is still being decoded
// (under the build's map, or for an open the automatic map of its header). An open's head goes
// out once the whole file is decoded (a restart as GB18030 makes a new head), and its build after
// that. A header the engine refuses is said once, and the rest is not read.
const TEXT_AHEAD = 3;
const ROOM_MS = 250;

function readRequest(runner, msg) {
  const { slices, post } = runner;
  const id = msg.id;
  const size = typeof msg.file === 'string' ? msg.file.length : msg.file.size;
  runner.reading = id;
  slices.clear('load');
  runner.kept = null;
  runner.share = null;
  let first = '';
  let pass = null; // { head, map, pieces, live, answer } of this decoding
  const answer = (pass, pack) => {
    if (msg.type === 'open' && !pass.live.done) pass.answer = pack;
    else answerBuilt(runner, id, pack);
  };
  const onPiece = (text, last) => {
    if (pass) {
      pass.pieces.push(text);
      slices.resume();
      return;
    }
    first += text;
    if (!last && !hasHead(first)) return;
    let head;
    try {
      head = headOf(first, 'utf-8');
    } catch (e) {
      runner.reading = 0;
      post({ type: 'failed', id, message: errorOf(e) });
      return;
    }
    first = '';
    const map = msg.map || autoMap(parseCSV(head.headerLine).headers);
    const mine = { head, map, pieces: [head.body], live: { done: false, size, read: 0, drained: null }, answer: null };
    pass = mine;
    slices.run('load', id, readColumns(mine.pieces, head.headerLine, map, true, mine.live), (pack) => answer(mine, pack));
  };
  const onRestart = () => {
    slices.stop('load', id);
    first = '';
    pass = null;
  };
  // The decoding keeps at most TEXT_AHEAD pieces ahead of the reading: decoded text waiting to
  // be read would otherwise hold much of a large file at once beside its columns. A reading
  // that has stopped is looked at again every ROOM_MS.
  const room = () => {
    const live = pass && pass.live;
    if (!live || pass.pieces.length - live.read <= TEXT_AHEAD) return true;
    return new Promise((resolve) => {
      live.drained = () => resolve(true);
      setTimeout(() => resolve(false), ROOM_MS);
    });
  };
  decodeSource(msg.file, onPiece, onRestart, () => runner.reading === id, room).then((encoding) => {
    if (encoding === null || pass === null) return;
    pass.live.done = true;
    slices.resume();
    if (msg.type !== 'open') return;
    pass.head.form.encoding = encoding;
    post({ type: 'head', id, form: pass.head.form, headerLine: pass.head.headerLine, map: pass.map });
    if (pass.answer) answerBuilt(runner, id, pass.answer);
  }, () => {
    if (runner.reading !== id) return;
    slices.stop('load', id);
    post({ type: 'unread', id });
  });
}
