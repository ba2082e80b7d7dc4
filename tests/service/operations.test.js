'use strict';
// What an operator watches: liveness, readiness and the metrics, served on an address of their
// own that is off unless asked for.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('child_process');
const L = require('./lib');

const Q = 'ts_code=000001.SZ&start_date=20230101&end_date=20231231';

// The value of one series of the text format, or undefined when it is absent.
function sample(text, series) {
  const line = text.split('\n').find((l) => l.startsWith(series + ' '));
  return line === undefined ? undefined : Number(line.slice(series.length + 1));
}

for (const kind of L.backends()) {
  describe(`health and metrics (${kind})`, () => {
    let store;
    let svc;
    before(async () => {
      store = L.prepareStore(kind);
      svc = await L.startServer(store.db, ['--metrics-listen', '127.0.0.1:0']);
    });
    after(async () => {
      await svc?.stop();
      store?.drop();
    });

    test('off by default, and never on the address of the API', async () => {
      const plain = await L.startServer(store.db);
      try {
        assert.equal(plain.metricsUrl, null);
        for (const base of [plain.url, svc.url]) {
          for (const p of ['/healthz', '/readyz', '/metrics']) {
            const r = await fetch(base + p);
            assert.equal(r.status, 404, base + p);
          }
        }
      } finally {
        await plain.stop();
      }
    });

    test('health and readiness answer; the counts follow what was served; promtool accepts the text', async () => {
      for (const p of ['/healthz', '/readyz']) {
        const r = await fetch(svc.metricsUrl + p);
        assert.deepEqual([r.status, await r.text()], [200, 'ok\n'], p);
      }
      assert.equal((await fetch(svc.metricsUrl + '/metrics', { method: 'POST' })).status, 405);
      const metrics = async () => (await fetch(svc.metricsUrl + '/metrics')).text();
      const before = await metrics();

      const user = L.addUser(store.db, 'watched', { monthly: 10 });
      const s = await L.signIn(svc.url, user);
      assert.equal((await L.get(svc.url, `/bars/daily?${Q}&adjust=qfq&format=array`, s.access)).code, 0);
      assert.equal((await L.get(svc.url, '/bars/daily/probe?' + Q)).code, 40101);
      // Paths nobody serves share one series, whatever a client sends.
      for (const junk of ['/api/v1/a-made-up-path', '/x"y\\z', '/%0Aevil'])
        assert.equal((await fetch(svc.url + junk)).status, 404);
      const held = await Promise.all([1, 2, 3].map(() => L.rawConnect(svc.url)));

      const r = await fetch(svc.metricsUrl + '/metrics');
      assert.match(r.headers.get('content-type'), /^text\/plain; version=0\.0\.4/);
      const text = await r.text();
      held.forEach((c) => c.sock.destroy());
      const expect = [
        ['tarsel_charges_total', 1],
        ['tarsel_sign_ins_total', 1],
        ['tarsel_requests_total{route="/api/v1/bars/daily",status="200",code="0"}', 1],
        ['tarsel_requests_total{route="/api/v1/bars/daily/probe",status="401",code="40101"}', 1],
        ['tarsel_requests_total{route="other",status="404",code="40401"}', 3],
        ['tarsel_request_duration_seconds_count{route="/api/v1/bars/daily"}', 1],
        ['tarsel_request_duration_seconds_bucket{route="/api/v1/bars/daily",le="+Inf"}', 1],
        ['tarsel_store_errors_total{kind="connection"}', 0],
      ];
      // Counted since `before`; a series not there yet counted nothing.
      for (const [series, value] of expect) assert.equal(sample(text, series) - (sample(before, series) ?? 0), value, series);
      assert.ok(sample(text, 'tarsel_open_connections') >= 3, 'the held connections are open');
      assert.doesNotMatch(text, /made-up|evil|x\\"y/, 'no series named after a client\'s path');

      const check = spawnSync('promtool', ['check', 'metrics'], { input: text, encoding: 'utf8' });
      assert.equal(check.error, undefined, 'promtool runs (tools/deps.sh installs it)');
      assert.equal(check.status, 0, check.stdout + check.stderr);
    });
  });
}
