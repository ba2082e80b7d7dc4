'use strict';
// Faults the service has to come through: killed in the middle of a burst, its PostgreSQL
// restarted under load, its SQLite file system full; and the crowds, oversized requests and slow
// clients the server core has to bound. Every server (and every restart of the cluster) is the
// tests' own, on loopback; the crowds come from other loopback addresses (127.0.0.2 and up).
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const L = require('./lib');

const Q = 'ts_code=000001.SZ&start_date=20230101&end_date=20231231';
const PROBE = '/bars/daily/probe?' + Q;
const BARS = `/bars/daily?${Q}&adjust=qfq&format=array`;

const usedToday = (db, account) =>
  JSON.parse(L.cli(db, ['user', 'list'])).find((u) => u.account === account).quota.used_today;
const exited = (proc) => new Promise((r) => (proc.exitCode !== null || proc.signalCode !== null ? r() : proc.once('exit', r)));
const within = (promise, ms) => Promise.race([promise, L.sleep(ms).then(() => undefined)]);
const percentile = (sorted, p) => sorted[Math.max(0, Math.ceil(p * sorted.length) - 1)];

async function waitFor(check, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return true;
    await L.sleep(50);
  }
  return check();
}

for (const kind of L.backends()) {
  describe(`killed mid-burst (${kind})`, () => {
    let store;
    before(() => { store = L.prepareStore(kind); });
    after(() => store?.drop());

    // A reply the kill cut off after its charge committed looks to the client like one never
    // served, so the charge is bounded by the replies received and those plus the cut-off ones.
    test('kill -9 during charged fetches, restart on the same store: every reply received was charged, once', async (t) => {
      const user = L.addUser(store.db, 'burst', { monthly: 1000000 });
      let svc = await L.startServer(store.db, ['--rate-limit', '0']);
      const token = (await L.signIn(svc.url, user)).access;
      let charged = usedToday(store.db, 'burst');
      const rounds = [];
      try {
        for (let round = 0; round < 3; round++) {
          const tally = { ok: 0, cut: 0, other: [] };
          // Eight clients, each on a kept-alive connection of its own, fetch until the server is gone.
          const clients = Array.from({ length: 8 }, async () => {
            const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
            for (;;) {
              const r = await L.tryGet(svc.url, BARS, token, agent);
              if (r.error) {
                if (r.error !== 'ECONNREFUSED') tally.cut++;
                break;
              }
              if (r.code === 0) tally.ok++;
              else tally.other.push(r.code);
            }
            agent.destroy();
          });
          await L.sleep(300 + Math.random() * 700);
          svc.proc.kill('SIGKILL');
          await Promise.all(clients);
          await exited(svc.proc);

          svc = await L.startServer(store.db, ['--rate-limit', '0']);
          const probe = await L.get(svc.url, PROBE, token);
          assert.equal(probe.code, 0, 'the restarted service answers with the old sign-in');
          const now = probe.quota.used_today;
          assert.equal(now, usedToday(store.db, 'burst'), 'the reply and the store agree');
          const units = now - charged;
          charged = now;
          rounds.push({ ...tally, units });
          t.diagnostic(`round ${round + 1}: ${tally.ok} replies received, ${tally.cut} cut off, ${units} units charged`);
          assert.deepEqual(tally.other, [], 'no reply other than success');
          assert.ok(tally.ok > 0, 'the burst was under way when the process was killed');
          assert.ok(units >= tally.ok, `${units} charged for ${tally.ok} replies: a reply without its charge`);
          assert.ok(units <= tally.ok + tally.cut, `${units} charged for ${tally.ok} replies and ${tally.cut} cut off: a charge twice`);
        }
      } finally {
        if (svc.proc.exitCode === null && svc.proc.signalCode === null) await svc.stop();
      }
      t.diagnostic(`charged exactly the replies received in ${rounds.filter((r) => r.units === r.ok).length} of ${rounds.length} rounds`);
    });
  });
}

describe('PostgreSQL restarted under load', () => {
  const ctl = L.pgCtl();
  const skip = !process.env.TARSEL_TEST_PG ? 'no PostgreSQL cluster (TARSEL_TEST_PG unset)'
    : !ctl ? 'the cluster cannot be restarted from here (TARSEL_TEST_PG_BIN and _DATA come from tests/service/pgcluster.sh)'
      : false;

  test('probes answer 50001 or fail while it restarts, then the service answers normally by itself', { skip }, async (t) => {
    const store = L.prepareStore('postgresql');
    const svc = await L.startServer(store.db, ['--rate-limit', '0']);
    try {
      const user = L.addUser(store.db, 'restart', { monthly: 1000 });
      const token = (await L.signIn(svc.url, user)).access;
      const seen = [];
      let stop = false;
      const load = Array.from({ length: 6 }, async () => {
        const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
        while (!stop) {
          const r = await L.tryGet(svc.url, PROBE, token, agent);
          const outcome = r.error ? 'no reply' : `${r.status} ${r.code}`;
          seen.push([Date.now(), outcome]);
          if (outcome !== '200 0') await L.sleep(20);
        }
        agent.destroy();
      });
      await L.sleep(500);
      await ctl('restart');
      const restarted = Date.now();
      const back = await waitFor(() => seen.some(([at, o]) => at > restarted && o === '200 0'), 20000);
      const backAfter = (seen.find(([at, o]) => at > restarted && o === '200 0') || [NaN])[0] - restarted;
      await L.sleep(300);
      stop = true;
      await Promise.all(load);

      const counts = {};
      for (const [, o] of seen) counts[o] = (counts[o] || 0) + 1;
      t.diagnostic(`${seen.length} probes: ${JSON.stringify(counts)}; first success ${backAfter} ms after pg_ctl returned`);
      for (const o of Object.keys(counts)) assert.ok(['200 0', '500 50001', 'no reply'].includes(o), `unexpected reply ${o}`);
      assert.ok(counts['500 50001'] > 0, 'the restart was felt');
      assert.ok(back, 'the service answers again without being restarted');

      // Every pooled connection is usable again: many probes at once, a charged fetch, a sign-in.
      const many = await Promise.all(Array.from({ length: 40 }, () => L.tryGet(svc.url, PROBE, token)));
      assert.deepEqual(many.filter((r) => r.code !== 0), [], 'probes after the restart');
      assert.equal((await L.get(svc.url, BARS, token)).code, 0);
      assert.ok((await L.signIn(svc.url, user)).access);
    } finally {
      await svc.stop();
      store.drop();
    }
  });
});

describe('PostgreSQL crashed under load', () => {
  const ctl = L.pgCtl();
  const skip = !process.env.TARSEL_TEST_PG ? 'no PostgreSQL cluster (TARSEL_TEST_PG unset)'
    : !ctl ? 'the cluster cannot be stopped from here (TARSEL_TEST_PG_BIN and _DATA come from tests/service/pgcluster.sh)'
      : false;
  const refresh = (base, token, deviceId) => L.post(base, '/auth/refresh', { refresh_token: token, device_id: deviceId });

  // What a server crash may undo is what was answered just before it, so a sign-out and a reuse
  // revocation are answered while the fetches run, and the server is stopped right after them.
  test('immediate stop under charged fetches, then a start: no answered charge lost or doubled, a sign-out and a revocation stay', { skip }, async (t) => {
    const store = L.prepareStore('postgresql');
    const svc = await L.startServer(store.db, ['--rate-limit', '0', '--metrics-listen', '127.0.0.1:0']);
    const CLIENTS = 8;
    try {
      for (let round = 0; round < 2; round++) {
        const burst = L.addUser(store.db, `crash${round}`, { monthly: 1000000 });
        const token = (await L.signIn(svc.url, burst)).access;
        const charged = usedToday(store.db, burst.account);
        const leaving = await L.signIn(svc.url, L.addUser(store.db, `leave${round}`));
        const reused = await L.signIn(svc.url, L.addUser(store.db, `reuse${round}`));

        // Each client fetches until its first reply that is not a success; that one request is
        // the only one of the client's whose charge the crash leaves in doubt.
        const tally = { ok: 0, doubt: 0, other: [] };
        const clients = Array.from({ length: CLIENTS }, async () => {
          const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
          for (;;) {
            const r = await L.tryGet(svc.url, BARS, token, agent);
            if (r.code === 0) { tally.ok++; continue; }
            if (r.error || r.code === 50001) tally.doubt++;
            else tally.other.push(r.code);
            break;
          }
          agent.destroy();
        });
        await L.sleep(400 + Math.random() * 400);
        assert.equal((await L.post(svc.url, '/auth/logout', {}, { token: leaving.access })).code, 0);
        const r1 = await refresh(svc.url, reused.refresh, reused.deviceId);
        const r2 = await refresh(svc.url, r1.data.refresh_token, reused.deviceId);
        assert.equal(r2.code, 0);
        assert.equal((await refresh(svc.url, reused.refresh, reused.deviceId)).code, 40106, 'the reuse was answered');
        await ctl('stop', 'immediate');
        await Promise.all(clients);
        assert.equal((await fetch(svc.metricsUrl + '/readyz')).status, 503, 'not ready without its store');
        await ctl('restart');

        const back = await waitFor(async () => (await L.tryGet(svc.url, PROBE, token)).code === 0, 20000);
        assert.ok(back, 'the service answers again by itself');
        assert.equal((await fetch(svc.metricsUrl + '/readyz')).status, 200, 'ready again');
        const metrics = await (await fetch(svc.metricsUrl + '/metrics')).text();
        assert.match(metrics, /^tarsel_store_errors_total\{kind="connection"\} [1-9]/m, 'the lost connections were counted');
        const units = usedToday(store.db, burst.account) - charged;
        t.diagnostic(`round ${round + 1}: ${tally.ok} fetches answered, ${tally.doubt} in doubt, ${units} units charged`);
        assert.deepEqual(tally.other, [], 'no reply but success, 50001 or none');
        assert.ok(tally.ok > 0 && tally.doubt > 0, 'the fetches were under way when the server crashed');
        assert.ok(units >= tally.ok, `${units} charged for ${tally.ok} answered fetches: an answered charge was lost`);
        assert.ok(units <= tally.ok + tally.doubt, `${units} charged for ${tally.ok} answered and ${tally.doubt} in doubt: a charge twice`);

        assert.equal((await L.get(svc.url, PROBE, leaving.access)).code, 40102, 'the signed-out access token stays refused');
        assert.equal((await refresh(svc.url, leaving.refresh, leaving.deviceId)).code, 40105, 'the signed-out refresh token stays refused');
        assert.equal((await L.get(svc.url, PROBE, r2.data.access_token)).code, 40102, 'the revoked sign-in stays ended');
        assert.notEqual((await refresh(svc.url, r2.data.refresh_token, reused.deviceId)).code, 0, 'the revoked sign-in cannot refresh');
      }
    } finally {
      await svc.stop();
      store.drop();
    }
  });
});

describe('SQLite write lock held by another process', () => {
  // The probe only reads, so a writer that holds the lock (another instance's charge, an import)
  // does not stand in its way; a fetch, which charges, waits for the lock.
  // A probe that waited for the lock would wait out the store's 10 s busy timeout.
  test('probes answer while the lock is held; a fetch waits for it and is then served', { timeout: 30000 }, async () => {
    const store = L.prepareStore('sqlite');
    // The per-account limit on, out of reach: it once made the probe a write.
    const svc = await L.startServer(store.db, ['--rate-limit', '1000']);
    let holder;
    try {
      const token = (await L.signIn(svc.url, L.addUser(store.db, 'locked', { monthly: 100 }))).access;
      holder = spawn('sqlite3', [store.db.slice('sqlite:'.length)], { stdio: ['pipe', 'pipe', 'inherit'] });
      holder.stdin.write("BEGIN IMMEDIATE;\nSELECT 'held';\n");
      await new Promise((resolve) => holder.stdout.on('data', (d) => /held/.test(d) && resolve()));
      let fetched = null;
      const charging = L.get(svc.url, BARS, token).then((r) => { fetched = r.code; });
      const probes = [];
      for (let k = 0; k < 5; k++) probes.push((await L.get(svc.url, PROBE, token)).code);
      assert.deepEqual(probes, Array(5).fill(0), 'every probe answered');
      assert.equal(fetched, null, 'the fetch is still waiting for the lock');
      holder.stdin.end('COMMIT;\n');
      await charging;
      assert.equal(fetched, 0);
      assert.equal(usedToday(store.db, 'locked'), 1);
    } finally {
      holder?.kill();
      await svc.stop();
      store.drop();
    }
  });
});

describe('SQLite on a full file system', () => {
  // Writes a file until the file system refuses more.
  const fillUp = (file) => {
    const fd = fs.openSync(file, 'w');
    const block = Buffer.alloc(4096, 1);
    try {
      for (;;) fs.writeSync(fd, block);
    } catch (e) {
      if (e.code !== 'ENOSPC') throw e;
    } finally {
      fs.closeSync(fd);
    }
  };

  test('writes answer 50001 while it is full, never success without a charge; then the store is intact and charges resume', async (t) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarsel-full-'));
    try {
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=3m', 'tmpfs', dir], { stdio: 'pipe' });
    } catch (e) {
      fs.rmSync(dir, { recursive: true, force: true });
      t.skip('cannot mount a small tmpfs here (needs root): ' + String(e.stderr || e.message).trim());
      return;
    }
    let svc;
    try {
      const file = path.join(dir, 'service.db');
      const db = 'sqlite:' + file;
      L.cli(db, ['init']);
      L.cli(db, ['demo', '--password', L.DEMO_PASSWORD]);
      const user = L.addUser(db, 'full', { monthly: 100000 });
      // No rate counter: the charge is the fetch's only write.
      svc = await L.startServer(db, ['--rate-limit', '0']);
      const token = (await L.signIn(svc.url, user)).access;
      let ok = 0;

      const filler = path.join(dir, 'filler');
      fillUp(filler);
      const failed = { fetch: 0, code: 0 };
      const other = [];
      // Overwriting the log needs no new space, so writes go on until the store has to grow.
      for (let k = 0; k < 500 && !(failed.fetch && failed.code); k++) {
        const f = await L.get(svc.url, BARS, token);
        if (f.code === 0) ok++;
        else if (f.code === 50001) failed.fetch++;
        else other.push('fetch ' + f.code);
        const b = await L.beginDevice(svc.url, 'full-dev-' + k);
        if (b.code === 50001) failed.code++;
        else if (b.code !== 0) other.push('device code ' + b.code);
      }
      t.diagnostic(`while full: ${ok} fetches served, ${failed.fetch} fetches and ${failed.code} device codes answered 50001`);
      assert.deepEqual(other, []);
      assert.ok(failed.fetch > 0 && failed.code > 0, 'the file system filled up under the store');
      assert.equal(usedToday(db, 'full'), ok, 'charged exactly the fetches served');

      fs.rmSync(filler);
      for (let k = 0; k < 5; k++) {
        const f = await L.get(svc.url, BARS, token);
        assert.deepEqual([f.code, f.quota.used_today], [0, ok + 1], 'a fetch after space returned');
        ok++;
      }
      assert.equal((await L.beginDevice(svc.url, 'full-dev-after')).code, 0);
      assert.ok((await L.signIn(svc.url, user)).access);
      await svc.stop();
      svc = null;
      assert.equal(usedToday(db, 'full'), ok);
      let sqlite3 = true;
      try { execFileSync('sqlite3', ['--version'], { stdio: 'pipe' }); } catch { sqlite3 = false; }
      if (sqlite3) assert.equal(execFileSync('sqlite3', [file, 'PRAGMA integrity_check'], { encoding: 'utf8' }).trim(), 'ok');
      else t.diagnostic('sqlite3 not installed: the store was checked through the service only');
    } finally {
      await svc?.stop();
      execFileSync('umount', [dir]);
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('server core limits (sqlite)', () => {
  let store, token;
  const probeRequest = () => `GET /api/v1${PROBE} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${token}\r\n\r\n`;

  before(async () => {
    store = L.prepareStore('sqlite');
    const user = L.addUser(store.db, 'limits');
    const svc = await L.startServer(store.db);
    try {
      token = (await L.signIn(svc.url, user)).access;
    } finally {
      await svc.stop();
    }
  });
  after(() => store?.drop());
  // The per-account rate limit would answer the many probes here; it has its own test.
  const serve = (args = [], opts) => L.startServer(store.db, ['--rate-limit', '0', ...args], opts);

  // Waits until the first reply on `c` is complete or the connection ends; the parsed reply or null.
  async function readReply(c, ms = 5000) {
    const complete = () => {
      const r = L.parseReply(c.text());
      return r && (r.headers['content-length'] === undefined || r.body.length >= Number(r.headers['content-length']));
    };
    await waitFor(() => complete() || c.closedAt() !== null, ms);
    return L.parseReply(c.text());
  }

  // A new connection from `localAddress`: a refused one may be answered before it asks, so it
  // asks only when nothing came in a moment. Returns the reply and whether the server closed.
  async function ask(base, localAddress) {
    const c = await L.rawConnect(base, { localAddress });
    try {
      await L.sleep(200);
      if (c.closedAt() === null && !c.text()) c.sock.write(probeRequest());
      const reply = await readReply(c);
      const closed = reply?.status === 429 && (await within(c.closed, 3000)) !== undefined;
      return { reply, closed };
    } finally {
      c.sock.destroy();
    }
  }

  test('10,000 idle connections are held while another client is served; the open-file limit is raised', async (t) => {
    const crowd = 10000;
    const mine = L.nofile();
    if (mine.soft < crowd + 1000) {
      t.skip(`this process may open ${mine.soft} files, the crowd needs ${crowd + 1000} (tests/service.sh raises ulimit -n)`);
      return;
    }
    // Started with a low soft limit, as a service manager might leave it: the service raises it.
    const svc = await serve(['--idle-timeout', '300'], { softNofile: 1024 });
    const idle = [];
    try {
      const limits = L.nofile(svc.proc.pid);
      assert.equal(limits.soft, limits.hard, 'soft open-file limit raised to the hard one');
      // Fifty per address from 127.0.0.2 on, under the per-address cap.
      for (let k = 0; k < crowd; k += 250) {
        const batch = [];
        for (let i = k; i < k + 250; i++) batch.push(L.rawConnect(svc.url, { localAddress: `127.0.0.${2 + Math.floor(i / 50)}` }));
        idle.push(...(await Promise.all(batch)));
      }
      // Accepted, not left waiting in the listen queue: the service holds a descriptor for each.
      const fds = () => fs.readdirSync(`/proc/${svc.proc.pid}/fd`).length;
      assert.ok(await waitFor(() => fds() >= crowd, 15000), `the service holds ${fds()} descriptors`);

      const ms = [];
      for (let k = 0; k < 200; k++) {
        const t0 = process.hrtime.bigint();
        const r = await L.tryGet(svc.url, PROBE, token, false);  // a new connection each time
        ms.push(Number(process.hrtime.bigint() - t0) / 1e6);
        assert.deepEqual(r, { status: 200, code: 0 }, `probe ${k}`);
      }
      ms.sort((a, b) => a - b);
      t.diagnostic(`probe on a new connection beside ${crowd} idle ones: p50 ${percentile(ms, 0.5).toFixed(2)} ms, ` +
        `p99 ${percentile(ms, 0.99).toFixed(2)} ms`);
      const dropped = idle.filter((c) => c.closedAt() !== null || c.text() !== '').length;
      assert.equal(dropped, 0, 'idle connections answered or closed before their timeout');
    } finally {
      for (const c of idle) c.sock.destroy();
      await svc.stop();
    }
  });

  test('connection caps: the next connection gets 429 / 42901 and is closed, a freed slot is taken again; trusted proxies are exempt', async () => {
    const cases = [
      // name, options, addresses held, address of the next connection, refused, an address still served
      ['per address', ['--max-conn-per-addr', '4'], Array(4).fill('127.0.0.9'), '127.0.0.9', true, '127.0.0.10'],
      ['in all', ['--max-connections', '4'], ['127.0.0.21', '127.0.0.22', '127.0.0.23', '127.0.0.24'], '127.0.0.25', true, null],
      ['trusted proxy', ['--max-conn-per-addr', '2', '--trusted-proxy', '127.0.0.11'], Array(4).fill('127.0.0.11'), '127.0.0.11', false, null],
    ];
    for (const [name, args, held, next, refused, other] of cases) {
      const svc = await serve(args);
      const conns = [];
      try {
        for (const a of held) conns.push(await L.rawConnect(svc.url, { localAddress: a }));
        await L.sleep(100);
        const r = await ask(svc.url, next);
        if (!refused) {
          assert.deepEqual([r.reply?.status, r.reply?.code], [200, 0], name);
          continue;
        }
        assert.deepEqual([r.reply?.status, r.reply?.code], [429, 42901], name);
        assert.ok(r.closed, `${name}: the refused connection is closed`);
        if (other) assert.equal((await ask(svc.url, other)).reply?.code, 0, `${name}: another address is served`);
        conns.shift().sock.destroy();
        const freed = await waitFor(async () => (await ask(svc.url, next)).reply?.code === 0, 3000);
        assert.ok(freed, `${name}: a closed connection frees its slot`);
      } finally {
        for (const c of conns) c.sock.destroy();
        await svc.stop();
      }
    }
  });

  test('request size: head over 16 KiB 400 / 40001, body over 16 KiB 413 / 41301 however framed, both closed; up to the limits served', async () => {
    const svc = await serve();
    try {
      const head = (pad) => probeRequest().replace('\r\n\r\n', `\r\nX-Pad: ${'a'.repeat(pad)}\r\n\r\n`);
      // A JSON object of exactly n bytes; its refresh token is too long, so a body read whole is 40002.
      const json = (n) => {
        const start = '{"device_id":"d","refresh_token":"';
        return start + 'r'.repeat(n - start.length - 2) + '"}';
      };
      const postHead = 'POST /api/v1/auth/refresh HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n';
      const sized = (body) => `${postHead}Content-Length: ${body.length}\r\n\r\n${body}`;
      const chunked = (body) => {
        let out = `${postHead}Transfer-Encoding: chunked\r\n\r\n`;
        for (let i = 0; i < body.length; i += 1000) {
          const part = body.slice(i, i + 1000);
          out += `${part.length.toString(16)}\r\n${part}\r\n`;
        }
        return out + '0\r\n\r\n';
      };
      const cases = [
        // name, request, status, code, the connection ends
        ['head of 15 KiB', head(15 * 1024), 200, 0, false],
        ['head of 17 KiB', head(17 * 1024), 400, 40001, true],
        ['body of 16,384 bytes with Content-Length', sized(json(16384)), 400, 40002, false],
        ['body of 16,385 bytes with Content-Length', sized(json(16385)), 413, 41301, true],
        ['body of 16,384 bytes chunked', chunked(json(16384)), 400, 40002, false],
        ['body of 16,385 bytes chunked', chunked(json(16385)), 413, 41301, true],
      ];
      for (const [name, request, status, code, ends] of cases) {
        const c = await L.rawConnect(svc.url);
        try {
          c.sock.write(request);
          const r = await readReply(c);
          assert.deepEqual([r?.status, r?.code], [status, code], name);
          if (ends) {
            assert.notEqual(await within(c.closed, 3000), undefined, `${name}: connection closed`);
          } else {
            // Read to the request's end and no further: the connection serves the next request.
            const served = c.text().length;
            c.sock.write(probeRequest());
            await waitFor(() => c.text().length > served && L.parseReply(c.text().slice(served))?.code !== undefined, 5000);
            assert.equal(L.parseReply(c.text().slice(served))?.code, 0, `${name}: next request on the connection`);
          }
        } finally {
          c.sock.destroy();
        }
      }
    } finally {
      await svc.stop();
    }
  });

  test('a 64 MB chunked body is refused at the limit: 413 / 41301, closed, and the service hardly grows', async (t) => {
    const svc = await serve();
    try {
      const pid = svc.proc.pid;
      const head = 'POST /api/v1/auth/refresh HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n' +
        'Transfer-Encoding: chunked\r\n\r\n';
      // A first refusal of 64 KiB brings the code of that path into memory: not growth to count.
      const first = await L.rawConnect(svc.url);
      first.sock.write(head);
      await L.streamChunked(first, 1);
      await within(first.closed, 10000);
      assert.equal(L.parseReply(first.text())?.code, 41301);
      const rss = L.procStatusKb(pid, 'VmRSS');
      fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');  // the peak starts over from here
      const c = await L.rawConnect(svc.url);
      c.sock.write(head);
      const body = 64 << 20;
      const sent = await L.streamChunked(c, body);
      const ended = await within(c.closed, 10000);
      const peak = L.procStatusKb(pid, 'VmHWM');
      t.diagnostic(`client sent ${(sent / 1048576).toFixed(1)} MB before the reply; service RSS ${rss} kB, peak since ${peak} kB ` +
        `(+${peak - rss} kB)`);
      const r = L.parseReply(c.text());
      assert.deepEqual([r?.status, r?.code], [413, 41301]);
      assert.notEqual(ended, undefined, 'connection closed');
      assert.ok(sent < body, 'the service stopped reading before the end of the body');
      // A sanitizer build: 4 MB, against 64 MB, is room for its bookkeeping.
      assert.ok(peak - rss < 4096, `service grew by ${peak - rss} kB`);
    } finally {
      await svc.stop();
    }
  });

  test('timeouts: idle connections close after --idle-timeout, fresh or kept alive; a request that trickles in is cut off at --request-timeout', async (t) => {
    const svc = await serve(['--idle-timeout', '1', '--request-timeout', '2']);
    try {
      const body = JSON.stringify({ refresh_token: 'rt_slow', device_id: 'd' });
      const cases = [
        // name, sent at once, then trickled a byte per 100 ms, seconds until closed (from the reply if one is awaited)
        ['fresh and silent', '', '', 1],
        ['kept alive after a reply', probeRequest(), '', 1],
        ['request head a byte at a time', '', probeRequest(), 2],
        ['body a byte at a time', `POST /api/v1/auth/refresh HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n` +
          `Content-Length: ${body.length}\r\n\r\n`, body, 2],
      ];
      await Promise.all(cases.map(async ([name, first, trickle, seconds]) => {
        const c = await L.rawConnect(svc.url);
        try {
          let from = Date.now();
          if (first) c.sock.write(first);
          if (first && !trickle) {
            const r = await readReply(c);
            assert.equal(r?.code, 0, `${name}: reply`);
            from = c.dataAt();
          }
          for (let i = 0; i < trickle.length && c.closedAt() === null; i++) {
            c.sock.write(trickle[i]);
            await L.sleep(100);
          }
          await within(c.closed, seconds * 1000 + 5000);
          const after = (c.closedAt() ?? NaN) - from;
          t.diagnostic(`${name}: closed after ${after} ms`);
          assert.ok(after >= seconds * 1000 - 150, `${name}: closed after ${after} ms, before its ${seconds} s`);
          assert.ok(after <= seconds * 1000 + 2500, `${name}: still open ${after} ms on`);
        } finally {
          c.sock.destroy();
        }
      }));
    } finally {
      await svc.stop();
    }
  });
});
