// Every threshold of the pattern rules, in one table. The first group is what a search may
// override through its params (DEFAULTS below); the second group the rules always use.
// Each row says which rule it bounds, what, and in what unit: a share is a ratio (0.06 is 6 %).
const THRESHOLDS = Object.freeze({
  dojiBodyMax: 0.06, // doji: body at most this share of the range
  dojiShadowMin: 0.15, // doji: the shorter shadow at least this share of the range
  dojiRangeMin: 0.007, // doji: range at least this share of the close
  hammerBodyMax: 0.35, // hammer: body at most this share of the range
  hammerShadowTimes: 2, // hammer: lower shadow at least this many times the body
  hammerLowerRange: 0.5, // hammer: lower shadow at least this share of the range
  hammerUpperMax: 0.12, // hammer: upper shadow at most this share of the range
  engulfGrowth: 1.25, // engulfing: second body above this many times the first
  engulfPrevBodyMin: 0.004, // engulfing: first body at least this share of its close
  starFirstBodyMin: 0.008, // star: first body at least this share of its close
  starSmallMax: 0.4, // star: middle body at most this share of the first body
  starLongMin: 0.5, // star: last body at least this share of the first body
  doubleTolerance: 0.025, // double bottom / top: the two extremes apart by at most this share of the lower
  doubleNeckline: 0.03, // double: neckline at least this share above the lower low (a top: below the higher high)
  doubleGapMin: 6, // double: the second extreme at least this many bars after the first
  doubleGapMax: 80, // double: ... and at most this many bars after it
  gapMin: 0.0025, // gap: the gap between the two bars' ranges at least this share of the previous close
  // fixed
  hammerRangeMin: 0.004, // hammer: range at least this share of the close (a flatter bar is no hammer)
  pivotHalf: 3, // double: a pivot is the lowest low (highest high) of the bars this many bars on either side
  priorBack: 6, // double: the close this many bars before the first extreme ...
  priorBelow: 1.03, // ... at least this many times a double bottom's first low (3 % above it)
  priorAbove: 0.97, // ... at most this many times a double top's first high (3 % below it)
});
const FIXED = ['hammerRangeMin', 'pivotHalf', 'priorBack', 'priorBelow', 'priorAbove'];
const DEFAULTS = Object.freeze(Object.fromEntries(Object.entries(THRESHOLDS).filter(([key]) => !FIXED.includes(key))));

// Look-ahead of the forward statistics when a search names none.
const DEFAULT_N = 5;
// Open-to-previous-close jump above which exRightsGaps reports a bar, when given no threshold.
const EX_GAP_WARN = 0.15;
