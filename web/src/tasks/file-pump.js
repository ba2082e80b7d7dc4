// Files read by their bytes a few at a time, in order, a bounded way ahead of their decoding.
// Whole reads (arrayBuffer), because asking a disk-backed File its size, or handing it to a
// worker, costs the page's thread a synchronous look at the disk, about a fifth of a
// millisecond a file (a second for a whole market's folder), and a read does not.
const PUMP_READS = 16; // reads under way at once
const FILES_AHEAD = 64; // files read ahead of the first not yet decoded
const FILES_AHEAD_BYTES = 64 * 1024 * 1024; // and their bytes at most, past the first of them

// deliver(i, bytes) is told each file's bytes in any order (null for a read that failed);
// doneTo(n) says the files before n are decoded, so more may be read.
function filePump(files, deliver) {
  let next = 0;
  let reading = 0;
  let done = 0;
  let stopped = false;
  let aheadBytes = 0;
  const sizes = [];
  function go() {
    while (!stopped && next < files.length && reading < PUMP_READS && next - done < FILES_AHEAD && (next === done || aheadBytes < FILES_AHEAD_BYTES)) {
      const i = next++;
      reading++;
      readBytes(files[i]).then((buf) => finish(i, buf), () => finish(i, null));
    }
  }
  function finish(i, buf) {
    reading--;
    if (stopped) return;
    sizes[i] = buf ? buf.byteLength : 0;
    aheadBytes += sizes[i];
    deliver(i, buf);
    go();
  }
  function doneTo(n) {
    for (; done < n; done++) aheadBytes -= sizes[done] || 0;
    go();
  }
  go();
  return { doneTo, stop: () => { stopped = true; } };
}
