// Market-wide parts made by several runners, each over a run of the symbols, joined into the part
// one runner would have made over them all: the groups in the order of their first hit, each
// group's span numbers and the baseline spans' starts moved past the parts before it. Their
// lists of values are not here: those go by ranges (see rangeKeep).
function mergeParts(parts) {
  let count = 0;
  for (const p of parts) count += p.base.count;
  const base = { count, ups: 0, spans: { start: [], len: [] } };
  const out = { symbols: 0, hits: 0, hitSymbols: 0, base, byCat: [], byDir: [], recent: [] };
  const cats = new Map();
  const dirs = new Map();
  let at = 0;
  for (const p of parts) {
    const b = p.base;
    base.ups += b.ups;
    for (let s = 0; s < b.spans.start.length; s++) {
      base.spans.start.push(b.spans.start[s] + at);
      base.spans.len.push(b.spans.len[s]);
    }
    collectGroups(cats, p.byCat, out.symbols);
    collectGroups(dirs, p.byDir, out.symbols);
    for (const r of p.recent) out.recent.push(Object.assign({}, r, { k: r.k + out.symbols }));
    at += b.count;
    out.symbols += p.symbols;
    out.hits += p.hits;
    out.hitSymbols += p.hitSymbols;
  }
  out.byCat = Array.from(cats, ([key, list]) => [key, joinGroup(list)]);
  out.byDir = Array.from(dirs, ([key, list]) => [key, joinGroup(list)]);
  return out;
}

// The pieces of each group, keyed as the parts key them, with the number of symbols before them.
function collectGroups(map, groups, shift) {
  for (const [key, g] of groups) {
    let list = map.get(key);
    if (!list) map.set(key, (list = []));
    list.push([g, shift]);
  }
}

// A group's counts and its days for the shift test, each day's span number (a symbol's place in
// its part) moved past the symbols of the parts before.
function joinGroup(list) {
  const g = { count: 0, ups: 0 };
  for (const [piece] of list) {
    g.count += piece.count;
    g.ups += piece.ups;
  }
  g.rel = joinLists(list.map(([piece]) => piece.rel), Int32Array);
  g.span = joinLists(list.map(([piece]) => piece.span), Int32Array);
  let at = 0;
  for (const [piece, shift] of list) {
    const end = at + piece.span.length;
    for (; at < end; at++) g.span[at] += shift;
  }
  return g;
}

function joinLists(lists, Type) {
  let n = 0;
  for (const a of lists) n += a.length;
  const out = new Type(n);
  let at = 0;
  for (const a of lists) {
    out.set(a, at);
    at += a.length;
  }
  return out;
}

// Below RADIX_MOST values the built-in sort is the faster (the radix sort's passes over its
// digit counts cost the same whatever the length); both give the same order. Sorts in place.
const RADIX_MOST = 32768;
function sortValues(a, scratch) {
  return a.length < RADIX_MOST ? a.sort() : sortDoubles(a, scratch);
}

// A part made ready to go to another thread (its lists of values left for the ranges, see
// partWithoutRanged): the buffers that can move with the message, each once.
function partForMessage(part) {
  const buffers = new Set();
  for (const [, g] of [...part.byCat, ...part.byDir]) for (const key of ['span', 'rel']) buffers.add(g[key].buffer);
  return { part, transfer: Array.from(buffers) };
}
