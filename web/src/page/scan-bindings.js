// The scan's controls: its K, its column headings, its rows and its export.
$('#scanK').addEventListener('change', (e) => commitScanK(e.currentTarget));
$('#btnScanCsv').addEventListener('click', () => exportScanCsv());
$('#statsWrap').addEventListener('click', (e) => {
  const th = e.target.closest('.scan-table th[data-sort]');
  if (th) {
    sortScan(th.dataset.sort);
    return;
  }
  const tr = e.target.closest('.scan-table tbody tr[data-r]');
  if (tr) openScanRow(Number(tr.dataset.r));
});
// A long scan's rows follow its box's scrolling (scroll does not bubble: caught on the way down).
$('#statsWrap').addEventListener('scroll', (e) => {
  if (e.target.classList && e.target.classList.contains('scan-scroll')) scanScrolled(e.target);
}, true);
