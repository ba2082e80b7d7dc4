// Files to text: the bytes read a piece at a time and decoded by the one decoder of files.

// Files (and texts) up to this many bytes (characters) the page reads and parses itself, whole;
// larger ones the runner reads into columns.
const BIG_TEXT = 2 * 1024 * 1024;
// Bytes read and decoded at a time from a large file.
const FILE_PIECE = 4 * 1024 * 1024;

// The bytes of a piece of a file; FileReader where a Blob has no arrayBuffer.
function readBytes(blob) {
  if (typeof blob.arrayBuffer === 'function') return blob.arrayBuffer();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

// The one decoder of files: the bytes FILE_PIECE at a time (the next piece asked for before this
// one is decoded), as UTF-8 while they are valid UTF-8, otherwise again from the start as
// GB18030 after onRestart() (broker terminals and spreadsheets saved on a Chinese system write
// the code page; GB18030 reads GBK and GB2312 too). Each decoded piece goes to
// onPiece(text, last). A text (not a file) is its own one piece. Gives the encoding, or null
// once wanted() says the reading is no longer wanted; rejects when a read fails. With `room`
// the next piece waits while room() gives a promise of false (the reader has text enough).
async function decodeSource(source, onPiece, onRestart, wanted, room) {
  if (typeof source === 'string') {
    onPiece(source, true);
    return 'utf-8';
  }
  const size = source.size;
  let dec = new TextDecoder('utf-8', { fatal: true });
  let encoding = 'utf-8';
  const piece = (at) => (at < size ? readBytes(source.slice(at, Math.min(size, at + FILE_PIECE))) : null);
  let next = piece(0);
  if (size === 0) onPiece('', true);
  for (let at = 0; at < size;) {
    const end = Math.min(size, at + FILE_PIECE);
    if (room) while (wanted() && !(await room()));
    const buf = await next;
    next = piece(end);
    if (!wanted()) return null;
    let text;
    try {
      text = dec.decode(new Uint8Array(buf), { stream: end < size });
    } catch (e) {
      if (encoding !== 'utf-8') throw e;
      encoding = 'gb18030';
      dec = new TextDecoder('gb18030');
      at = 0;
      next = piece(0);
      onRestart();
      continue;
    }
    at = end;
    onPiece(text, at >= size);
  }
  return encoding;
}
