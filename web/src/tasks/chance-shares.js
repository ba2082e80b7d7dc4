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
    final: b.final.slice(),
    spans: { start: Int32Array.from(b.spans.start), len: Int32Array.from(b.spans.len) },
    groups: [...part.byCat, ...part.byDir].map(([key, g]) => [key, Int32Array.from(g.span), Int32Array.from(g.rel)]),
  };
}

// The buffers of what chanceKeep keeps, to move with a message.
function chanceBuffers(kept) {
  const out = new Set([kept.final.buffer, kept.spans.start.buffer, kept.spans.len.buffer]);
  for (const [, span, rel] of kept.groups) {
    out.add(span.buffer);
    out.add(rel.buffer);
  }
  return Array.from(out);
}

// A runner's sums: the mean side of each of its spans, and per group the sum of its days' sides
// and that sum under each shift (`offsets`: shift after shift, an offset per span of this runner).
function chanceSums(kept, table, offsets, shifts) {
  const side = sidesBy(kept.final, table);
  const { start, len } = kept.spans;
  const spans = len.length;
  const groups = kept.groups.map(([key, span, rel]) => {
    let own = 0;
    for (let h = 0; h < rel.length; h++) own += side[start[span[h]] + rel[h]];
    const t = new Float64Array(shifts);
    for (let r = 0; r < shifts; r++) {
      const base = r * spans;
      let sum = 0;
      for (let h = 0; h < rel.length; h++) {
        const s = span[h];
        const k = rel[h] + offsets[base + s];
        sum += side[start[s] + (k >= len[s] ? k - len[s] : k)];
      }
      t[r] = sum;
    }
    return [key, own, t];
  });
  return { means: spanMeans(side, kept.spans), groups };
}

// The offsets of the plan's shifts for the spans from..to, as chanceSums reads them.
function planSlice(plan, from, to) {
  const n = to - from;
  const out = new Int32Array(plan.length * n);
  plan.forEach((off, r) => out.set(off.subarray(from, to), r * n));
  return out;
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
