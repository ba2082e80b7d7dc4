// The engine's public surface: these fourteen names are all the page, the worker's callers and
// node see of it.

const ENGINE = Object.freeze({
  parseCSV,
  autoMap,
  buildBars,
  detect,
  aggregate,
  contextOf,
  forwardStats,
  ma,
  median,
  pct,
  exRightsGaps,
  CATS,
  DEFAULTS,
  normalizeDate,
});
if (typeof module === 'object' && module && module.exports) module.exports = ENGINE;
