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
