'use strict';
// A market result's newest hits sent ahead of it in pieces come back whole and in order; pieces
// of a runner that failed before its answer are not mixed into the answer of the next.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadTasks } = require('../lib/engine');

const T = loadTasks(['postMarket', 'marketAnswer', 'RECENT_PIECE']);

// The messages a worker's runner posts for a result with `n` newest hits.
function posted(n) {
  const out = [];
  const runner = { onPage: false, post: (msg) => out.push(structuredClone(msg)) };
  const recent = Array.from({ length: n }, (x, k) => ({ k, idx: k * 3, own: { count: k % 7 } }));
  T.postMarket(runner, 9, { groups: [], recent });
  return { out, recent };
}

function settle(messages, callOf) {
  const answer = T.marketAnswer();
  let got = null;
  for (const msg of messages) {
    const call = callOf(msg);
    if (msg.type === 'recent') answer.recent(msg, call);
    else answer.settle(msg, call, (r) => { got = { ok: r }; }, (e) => { got = { failed: e.message }; });
  }
  return got;
}

test('the newest hits come back whole, in order, however many pieces they took', () => {
  const call = { runner: 'w' };
  for (const n of [0, 1, T.RECENT_PIECE, T.RECENT_PIECE + 1, 3 * T.RECENT_PIECE + 17]) {
    const { out, recent } = posted(n);
    assert.equal(out.length, n > T.RECENT_PIECE ? 1 + Math.ceil(n / T.RECENT_PIECE) : 1, 'messages for ' + n);
    assert.ok(out.every((m) => m.type !== 'recent' || m.rows.length <= T.RECENT_PIECE));
    assert.deepEqual(settle(out, () => call), { ok: { groups: [], recent } }, n + ' hits');
  }
});

test('pieces from a runner that failed are dropped; a piece lost fails the run', () => {
  const { out, recent } = posted(2 * T.RECENT_PIECE + 5);
  const pieces = out.filter((m) => m.type === 'recent');
  // the first runner sent one piece, then failed; the one asked again sends everything
  const old = { runner: 'old' };
  const now = { runner: 'new' };
  const early = structuredClone(pieces[0]);
  const got = settle([early, ...out], (m) => (m === early ? old : now));
  assert.deepEqual(got.ok.recent, recent);
  assert.ok(settle(out.filter((m) => m !== pieces[1]), () => now).failed);
});
