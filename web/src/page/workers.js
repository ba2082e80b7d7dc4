// How many workers share a market-wide run: the machine's count (see runnerCount) unless the
// address says `?workers=n`, or a script sets it through KP.setWorkers, as tests and the
// benchmark do to compare counts.
function setWorkerCount(n) {
  tasks.setWorkers(n);
  forgetMarket();
  return tasks.workers();
}

(function () {
  const asked = typeof location !== 'undefined' ? new URLSearchParams(location.search).get('workers') : null;
  if (asked !== null) tasks.setWorkers(asked);
})();
