'use strict';
// A market-wide run shared among runners, step by step as the page and its workers take it (see
// clientMarketShared), with every message's contents passed through a structured clone: the
// parts of `made` (one per runner, in symbol order) give the statistics the first runner sends.
const SHARED_NAMES = ['chanceKeep', 'chanceSums', 'partForMessage', 'partWithoutRanged', 'rangeKeep', 'rangeSample', 'rangeLimits', 'cutPart',
  'rangePlan', 'rangePieces', 'rangeWork', 'rangeJoin', 'rangeReads', 'planCounts', 'SHIFTS_MARKET', 'joinedStats'];

const drain = (gen) => {
  for (;;) {
    const r = gen.next();
    if (r.done) return r.value;
  }
};

// The ranges' figures of the parts (each runner's, as marketPart makes them), the ranges meeting
// at `limits` (for every kind of value; by default where the runners' samples put them).
function rangedRun(T, made, limits) {
  const sent = structuredClone;
  const samples = made.map(({ base: b }) => sent([b.final, b.maxUp, b.maxDown].map(T.rangeSample)));
  const set = [0, 1, 2].map((kind) => limits || T.rangeLimits(samples.map((x) => x[kind]), made.length));
  const cuts = made.map((part) => sent(T.cutPart(T.rangeKeep(part), set)));
  const plan = T.rangePlan(cuts);
  const answers = plan.wants.map((wants, r) => sent(drain(T.rangeWork(sent(T.rangePieces(cuts, r)), wants)).answer));
  return T.rangeJoin(plan, answers);
}

function sharedRun(T, made, N) {
  const sent = structuredClone;
  const kept = made.map((part) => T.chanceKeep(part));
  const parts = made.map((part) => sent(T.partForMessage(T.partWithoutRanged(part)).part));
  const ranged = rangedRun(T, made);
  const table = T.rangeReads(ranged, 'f').table;
  const { drawn, before } = T.planCounts(parts);
  const sums = kept.map((k, w) => sent(T.chanceSums(k, table, { shifts: T.SHIFTS_MARKET, drawn, before: before[w] })));
  return drain(T.joinedStats(parts, sent(ranged), sums, T.SHIFTS_MARKET, N));
}

module.exports = { sharedRun, rangedRun, SHARED_NAMES, drain };
