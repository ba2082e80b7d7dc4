// How many workers share a market-wide run: the machine's count (the task client's) unless the
// address says `?workers=n`, or a script sets KP.state.workers, as tests and the benchmark do to
// compare counts.
(function () {
  const asked = typeof location !== 'undefined' ? new URLSearchParams(location.search).get('workers') : null;
  if (asked !== null) state.workers = Math.floor(Number(asked)) || null;
})();
