// Market-wide parts made by several runners, each over a run of the symbols, joined into the part
// one runner would have made over them all: the groups in the order of their first hit, each
// group's span numbers and the baseline spans' starts moved past the parts before it. The lists
// whose figures need only their values stay the parts' own sorted runs, a list of them each (see
// joinBase); the lists read in order go by ranges (see rangeKeep).
function mergeParts(parts) {
  let count = 0;
  for (const p of parts) count += p.base.count;
  const base = { count, ups: 0, maxUp: parts.map((p) => p.base.maxUp), maxDown: parts.map((p) => p.base.maxDown), spans: { start: [], len: [] } };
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

const GROUP_LISTS = ['final', 'maxUp', 'maxDown', 'own', 'rel', 'early', 'late'];
// The lists of a group whose figures need only their values, not their order: a runner of a
// shared run sorts them (partSorted), and they stay the pieces' sorted runs.
const GROUP_VALUES = ['final', 'maxUp', 'maxDown', 'own', 'early', 'late'];
function joinGroup(list) {
  const g = { count: 0, ups: 0 };
  for (const [piece] of list) {
    g.count += piece.count;
    g.ups += piece.ups;
  }
  for (const key of GROUP_VALUES) g[key] = list.map(([piece]) => piece[key]);
  g.rel = joinLists(list.map(([piece]) => piece.rel), Int32Array);
  // A span number is a symbol's place in its part: moved past the symbols of the parts before.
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

// A part of a shared run with its baseline's and its groups' lists of values sorted in place
// (the runner's share of the sorting): what the shift test needs of them in their order is kept
// first (chanceKeep).
// Below RADIX_MOST values the built-in sort is the faster (the radix sort's passes over its
// digit counts cost the same whatever the length); both give the same order.
const RADIX_MOST = 32768;
function partSorted(part) {
  const b = part.base;
  const scratch = new Uint32Array(2 * b.count);
  const sort = (a) => (a.length < RADIX_MOST ? a.sort() : sortDoubles(a, scratch));
  const base = Object.assign({}, b, { final: sort(b.final), maxUp: sort(b.maxUp), maxDown: sort(b.maxDown) });
  const sortGroup = ([key, g]) => {
    const out = Object.assign({}, g);
    for (const list of GROUP_VALUES) out[list] = sort(g[list]);
    return [key, out];
  };
  return Object.assign({}, part, { base, byCat: part.byCat.map(sortGroup), byDir: part.byDir.map(sortGroup) });
}

// A part made ready to go to another thread: its baseline lists cut to their length (they are
// views of longer ones), and the buffers that can move with the message, each once.
function partForMessage(part) {
  const b = part.base;
  const cut = (a) => (a.byteOffset === 0 && a.byteLength === a.buffer.byteLength ? a : a.slice());
  const base = Object.assign({}, b, { final: cut(b.final), maxUp: cut(b.maxUp), maxDown: cut(b.maxDown) });
  const out = Object.assign({}, part, { base });
  const buffers = new Set([base.final.buffer, base.maxUp.buffer, base.maxDown.buffer]);
  for (const [, g] of [...part.byCat, ...part.byDir]) for (const key of GROUP_LISTS.concat('span')) buffers.add(g[key].buffer);
  return { part: out, transfer: Array.from(buffers) };
}
