// The shift test of a market-wide run shared among runners. Each shift moves a symbol's days
// within that symbol's own span, so the test's sums are sums over the symbols, and every term is
// a whole number (a day's side): each runner sums its own symbols' days, and the sums added give
// exactly the figures of one runner. Of the whole it needs only the side table (the quantiles of
// every baseline day, see sideTable) and the offsets of its own spans.

// What a runner keeps of its part for the test: its baseline's final changes, its spans, and the
// days of each group.
function chanceKeep(part) {
  const b = part.base;
  return {
    final: b.final,
    spans: { start: Int32Array.from(b.spans.start), len: Int32Array.from(b.spans.len) },
    groups: [...part.byCat, ...part.byDir].map(([key, g]) => [key, Int32Array.from(g.span), Int32Array.from(g.rel)]),
  };
}

// A runner's sums: the mean side of each of its spans, and per group the sum of its days' sides
// and that sum under each of the shifts of the whole run's plan (`plan`: the count of shifts,
// the spans longer than a day of the whole run and those before this runner's, see planOf). A
// group's days come span by span: each run of one span's days is summed shift by shift, reading
// only that span's sides, which stay in the cache. The sums are whole numbers, so their order
// does not change them.
function chanceSums(kept, table, plan) {
  const shifts = plan.shifts;
  const offsets = planOf(kept.spans.len, shifts, plan.drawn, plan.before);
  const side = sidesBy(kept.final, table);
  const { start, len } = kept.spans;
  const groups = kept.groups.map(([key, span, rel]) => {
    let own = 0;
    const t = new Float64Array(shifts);
    for (let h = 0; h < rel.length; ) {
      const s = span[h];
      let end = h + 1;
      while (end < rel.length && span[end] === s) end++;
      const from = start[s];
      const n = len[s];
      for (let d = h; d < end; d++) own += side[from + rel[d]];
      for (let r = 0, at = s * shifts; r < shifts; r++) {
        const off = offsets[at + r];
        let sum = 0;
        for (let d = h; d < end; d++) {
          // The day moved on by the offset, wrapped at the span's end: (n − 1 − k) >> 31 is
          // −1 from k = n on (no branch to guess wrong half the time).
          const k = rel[d] + off;
          sum += side[from + k - (n & ((n - 1 - k) >> 31))];
        }
        t[r] += sum;
      }
      h = end;
    }
    return [key, own, t];
  });
  return { means: spanMeans(side, kept.spans), groups };
}

// The spans longer than a day (those the plan draws an offset for) of each part, and of them all.
function planCounts(parts) {
  const before = [];
  let drawn = 0;
  for (const p of parts) {
    before.push(drawn);
    for (const n of p.base.spans.len) if (n > 1) drawn++;
  }
  return { drawn, before };
}

// The shift test of every group of the joined part (a Map from group to what shiftTest gives)
// from the runners' sums, in symbol order: the same sums, and the expectation added day by day
// in the same order, so the same p.
function chanceJoin(part, sums, shifts) {
  const means = joinLists(sums.map((x) => x.means), Float64Array);
  const byKey = new Map();
  for (const x of sums) {
    for (const [key, own, t] of x.groups) {
      let a = byKey.get(key);
      if (!a) byKey.set(key, (a = { own: 0, t: new Float64Array(shifts) }));
      a.own += own;
      for (let r = 0; r < shifts; r++) a.t[r] += t[r];
    }
  }
  const out = new Map();
  for (const [key, g] of [...part.byCat, ...part.byDir]) {
    const n = g.rel.length;
    const a = byKey.get(key);
    if (n < MW_MIN || !a) {
      out.set(g, null);
      continue;
    }
    let expect = 0;
    for (let h = 0; h < n; h++) expect += means[g.span[h]];
    const far = Math.abs(a.own - expect) - 1e-6;
    let hits = 0;
    for (let r = 0; r < shifts; r++) if (Math.abs(a.t[r] - expect) >= far) hits++;
    out.set(g, { p: (1 + hits) / (1 + shifts), rank: a.own / n / RANK_STEPS, shifts });
  }
  return out;
}
