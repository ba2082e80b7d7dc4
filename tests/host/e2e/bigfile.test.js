'use strict';
// A large file in the desktop window: the page served from the app's scheme reads it in the
// worker made from its own script (not in slices on the page), with the sets of one whole build,
// and the market-wide statistics over it run there too.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openWindow, closeWindow, waitFor } = require('./lib');
const { rng, walkBars } = require('../../lib/gen');

let x, home, h;

test.before(async () => {
  ({ x, home, h } = await openWindow());
});

test.after(() => closeWindow({ x, home, h }));

// About 3 MB: symbols of different lengths and levels, one after the other.
function bigCsv() {
  const lines = ['date,open,high,low,close,volume,symbol'];
  for (let k = 0; k < 36; k++) {
    const sym = 'S' + String(k).padStart(2, '0');
    for (const b of walkBars(rng(300 + k), 1500 + (k % 4) * 100, { base: 6 + k * 3, startTs: Date.UTC(2012, 0, 2) })) {
      lines.push([b.d, b.o.toFixed(2), b.h.toFixed(2), b.l.toFixed(2), b.c.toFixed(2), b.v, sym].join(','));
    }
  }
  return lines.join('\n');
}

test('a 3 MB file loads through the worker as one whole build, and 全部标的 counts every hit', { timeout: 600000 }, async () => {
  const csv = bigCsv();
  assert.ok(csv.length > 2.5 * 1024 * 1024 && csv.length < 4 * 1024 * 1024, String(csv.length));

  // What the page's worker says, heard beside the page's own handler.
  await h.eval(`
    const Base = window.Worker;
    window.__heard = [];
    window.Worker = class extends Base {
      constructor(url, opts) {
        super(url, opts);
        this.addEventListener('message', (e) => __heard.push(e.data && e.data.type));
      }
    };
    return 1`);

  await h.eval(`
    window.__csv = ${JSON.stringify(csv)};
    const basis = document.getElementById('csvAdjust');
    basis.value = 'none';
    basis.dispatchEvent(new Event('change', { bubbles: true }));
    const dt = new DataTransfer();
    dt.items.add(new File([__csv], 'big.csv', { type: 'text/csv' }));
    const input = document.getElementById('file');
    input.files = dt.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
    return 1`);
  await waitFor('the load', () => h.eval(`return document.getElementById('toast').textContent.startsWith('已载入 big.csv')`),
    { timeout: 180000, interval: 200 });

  const load = await h.eval(`
    const E = KP.engine;
    const want = E.buildBars(E.parseCSV(__csv), KP.state.map);
    return { same: JSON.stringify(KP.state.sets) === JSON.stringify(want.sets), sets: KP.state.sets.length, market: KP.state.market };`);
  assert.deepEqual(load, { same: true, sets: 36, market: null });

  await h.eval(`document.querySelector('#statsScope [data-scope="market"]').click(); return 1`);
  await waitFor('the market-wide run', () => h.eval(`return KP.state.market !== null`), { timeout: 180000, interval: 200 });

  // The run's options as the page makes them: its search thresholds (at their starting values,
  // which the current symbol's own search is checked to share) and the chosen range, unbounded
  // while it covers the current symbol's whole span.
  const run = await h.eval(`
    const st = KP.state;
    const E = KP.engine;
    const params = E.DEFAULTS;
    const own = E.detect(st.bars, { cats: st.cats, n: st.N, fromTs: st.range.fromTs, toTs: st.range.toTs, params });
    const b = st.bars;
    const whole = st.range.fromTs <= b[0].t && st.range.toTs >= b[b.length - 1].t;
    const opts = { cats: st.cats, n: st.N, fromTs: whole ? -Infinity : st.range.fromTs, toTs: whole ? Infinity : st.range.toTs, params };
    let hits = 0;
    for (const set of st.sets) hits += E.detect(set.bars, opts).length;
    return {
      sameSearch: JSON.stringify(own) === JSON.stringify(st.results),
      want: hits, hits: st.market.hits, symbols: st.market.symbols,
      sub: document.getElementById('statsSub').textContent,
      heard: __heard,
    };`);
  assert.ok(run.sameSearch, 'the current symbol is searched with the thresholds used here');
  assert.ok(run.want > 0);
  assert.equal(run.hits, run.want);
  assert.equal(run.symbols, 36);
  assert.ok(run.sub.includes('共 ' + run.want + ' 次命中'), run.sub);
  // The worker path was taken: the worker started and answered the open, the build and the run.
  for (const type of ['ready', 'head', 'built', 'market']) assert.ok(run.heard.includes(type), type + ' in ' + run.heard.join(' '));
  assert.ok(!run.heard.includes('failed'));
});
