'use strict';
// The /api/v1 contract over real HTTP, run against every configured backend.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const L = require('./lib');

const Q = (code, start, end, extra = '') => `ts_code=${encodeURIComponent(code)}&start_date=${start}&end_date=${end}${extra}`;
const PROBE = (q) => '/bars/daily/probe?' + q;
const BARS = (q, adjust = 'qfq') => `/bars/daily?${q}&adjust=${adjust}&format=array`;
const SIGN_IN_CODES = [40101, 40102, 40103, 40104, 40105, 40106];

for (const kind of L.backends()) {
  describe(`contract (${kind})`, () => {
    let store, svc, base;
    const secrets = new Set();
    const keep = (...xs) => xs.forEach((x) => x && secrets.add(x));
    const signIn = async (user, deviceId) => {
      const s = await L.signIn(base, user, deviceId);
      keep(s.access, s.refresh);
      return s;
    };
    let users;

    before(async () => {
      store = L.prepareStore(kind);
      users = {
        main: L.addUser(store.db, 'alice', { monthly: 100 }),
        tokens: L.addUser(store.db, 'bob'),
        quota: L.addUser(store.db, 'carol', { monthly: 1, grant: 1, points: 1 }),
        daily: L.addUser(store.db, 'dave', { monthly: 100, daily: 2 }),
        limit: L.addUser(store.db, 'erin', { devices: 1 }),
        race: L.addUser(store.db, 'frank', { monthly: 10 }),
        rate: L.addUser(store.db, 'grace'),
        flow: L.addUser(store.db, 'heidi'),
        exact: L.addUser(store.db, 'ivan'),
        rateFetch: L.addUser(store.db, 'judy'),
      };
      for (const u of Object.values(users)) keep(u.password);
      keep(L.DEMO_PASSWORD);
      // The rate limit has its own test and instance; here it stays out of the way.
      svc = await L.startServer(store.db, ['--rate-limit', '100000']);
      base = svc.url;
    });
    after(async () => {
      await svc?.stop();
      store?.drop();
    });

    describe('device-code sign-in', () => {
      test('a code has the documented shape and can be polled until approved', async () => {
        const b = await L.beginDevice(base, 'dev-shape', 'MY-PC');
        assert.equal(b.code, 0);
        const d = b.data;
        keep(d.device_code, d.user_code);
        assert.ok(d.device_code.length >= 40, 'device_code carries at least 32 random bytes');
        assert.match(d.user_code, /^[BCDFGHJKLMNPQRSTVWXZ]{4}-[BCDFGHJKLMNPQRSTVWXZ]{4}$/);
        assert.equal(d.verification_uri, base + '/device');
        assert.equal(d.verification_uri_complete, base + '/device?user_code=' + d.user_code);
        assert.equal(d.interval, 1);
        assert.equal(d.expires_in, 600);

        const p1 = await L.poll(base, d.device_code, 'dev-shape');
        assert.equal(p1.code, 0);
        assert.equal(p1.data.status, 'authorization_pending');
        // Polled again at once: slow down, interval raised by 5 s.
        const p2 = await L.poll(base, d.device_code, 'dev-shape');
        assert.deepEqual([p2.code, p2.data.status, p2.data.interval], [0, 'slow_down', 6]);
        // Another device cannot collect the code.
        assert.equal((await L.poll(base, d.device_code, 'dev-other')).code, 40013);

        // The user types the code in lower case and without its hyphen.
        const page = new L.PageClient(base);
        await page.login(users.flow.account, users.flow.password);
        const shown = await page.req('POST', '/device/code', { csrf: page.csrf, user_code: d.user_code.replace('-', '').toLowerCase() });
        assert.match(shown.html, /MY-PC/);
        assert.match(shown.html, /windows/);
        const ok = await page.req('POST', '/device/confirm', { csrf: page.csrf, user_code: d.user_code, action: 'approve' });
        assert.match(ok.html, /已授权/);

        const t = await L.poll(base, d.device_code, 'dev-shape');
        keep(t.data.access_token, t.data.refresh_token);
        assert.equal(t.code, 0);
        assert.equal(t.data.status, 'authorized');
        assert.match(t.data.access_token, /^at_/);
        assert.match(t.data.refresh_token, /^rt_/);
        assert.deepEqual(Object.keys(t.data.user).sort(), ['nickname', 'user_no']);
        assert.equal(t.data.user.nickname, 'heidi');
        assert.deepEqual(Object.keys(t.quota).sort(), ['daily_limit', 'grant_left', 'point_left', 'subscription_left', 'used_today']);
        // A code gives one sign-in only.
        assert.equal((await L.poll(base, d.device_code, 'dev-shape')).code, 40013);
      });

      test('denied, unknown and wrongly formed requests', async () => {
        const b = await L.beginDevice(base, 'dev-deny');
        keep(b.data.device_code, b.data.user_code);
        const page = new L.PageClient(base);
        await page.login(users.flow.account, users.flow.password);
        const r = await page.decide(b.data.user_code, 'deny');
        assert.match(r.html, /已拒绝/);
        const p = await L.poll(base, b.data.device_code, 'dev-deny');
        assert.deepEqual([p.code, p.msg, p.data, p.httpStatus], [40014, '你在浏览器中拒绝了本次授权，请重新登录。', null, 400]);
        assert.equal((await L.poll(base, 'no-such-code', 'dev-deny')).code, 40013);

        const cases = [
          [{ client_id: 'someone-else', device_id: 'd', device_name: 'x', platform: 'windows' }, 40010],
          [{ client_id: L.CLIENT_ID, device_name: 'x', platform: 'windows' }, 40002],
          [{ client_id: L.CLIENT_ID, device_id: 42, device_name: 'x', platform: 'windows' }, 40002],
          [{ client_id: L.CLIENT_ID, device_id: 'x'.repeat(129) }, 40002],
          [{ client_id: L.CLIENT_ID, device_id: 'a\nb' }, 40002],
          [[1, 2], 40001],
        ];
        for (const [body, code] of cases) {
          const r2 = await L.post(base, '/auth/device/code', body);
          assert.equal(r2.code, code, JSON.stringify(body));
          assert.equal(r2.data, null);
        }
        assert.equal((await L.post(base, '/auth/device/token', { device_code: 5, device_id: 'd' })).code, 40002);
      });

      test('expired codes: untouched 40012, opened but not confirmed 40015', async () => {
        const short = await L.startServer(store.db, ['--device-ttl', '3']);
        try {
          const page = new L.PageClient(short.url);
          await page.login(users.flow.account, users.flow.password);
          const a = await L.beginDevice(short.url, 'dev-exp-a');
          const b = await L.beginDevice(short.url, 'dev-exp-b');
          const started = Date.now();
          keep(a.data.device_code, a.data.user_code, b.data.device_code, b.data.user_code);
          const seen = await page.req('GET', '/device?user_code=' + b.data.user_code);
          assert.match(seen.html, /btnApprove/);
          await L.sleep(3300 - (Date.now() - started));
          assert.equal((await L.poll(short.url, a.data.device_code, 'dev-exp-a')).code, 40012);
          assert.equal((await L.poll(short.url, b.data.device_code, 'dev-exp-b')).code, 40015);
          // The page no longer offers an expired code.
          const late = await page.decide(b.data.user_code, 'approve');
          assert.match(late.html, /过期|无效/);
        } finally {
          await short.stop();
        }
      });

      test('device limit: a second device is refused with 40301, the same device signs in again', async () => {
        const first = await signIn(users.limit, 'limit-dev-1');
        const b = await L.beginDevice(base, 'limit-dev-2');
        keep(b.data.device_code, b.data.user_code);
        const page = new L.PageClient(base);
        await page.login(users.limit.account, users.limit.password);
        const r = await page.decide(b.data.user_code, 'approve');
        assert.match(r.html, /绑定设备已达上限/);
        const p = await L.poll(base, b.data.device_code, 'limit-dev-2');
        assert.equal(p.code, 40301);
        assert.equal(p.msg, '该账号绑定设备已达上限，请到官网解绑设备后再试。');
        // Signing in again on the same device replaces its sign-in.
        const again = await signIn(users.limit, 'limit-dev-1');
        assert.equal((await L.post(base, '/auth/refresh', { refresh_token: first.refresh, device_id: 'limit-dev-1' })).code, 40105);
        assert.equal((await L.post(base, '/auth/refresh', { refresh_token: again.refresh, device_id: 'limit-dev-1' })).code, 0);
      });

      test('device codes per client address are limited; behind a trusted proxy the forwarded address counts', async () => {
        const edge = await L.startServer(store.db, ['--device-code-limit', '2', '--trusted-proxy', '127.0.0.1']);
        try {
          const ask = (xff) => L.post(edge.url, '/auth/device/code',
            { client_id: L.CLIENT_ID, device_id: 'edge-dev', device_name: 'x', platform: 'windows' },
            { headers: { 'X-Forwarded-For': xff } });
          const a = [];
          for (let k = 0; k < 3; k++) a.push(await ask('198.51.100.7, 203.0.113.9'));
          assert.deepEqual(a.map((r) => r.code), [0, 0, 42901]);
          assert.equal((await ask('203.0.113.10')).code, 0, 'another client has its own allowance');
          a.forEach((r) => keep(r.data?.device_code, r.data?.user_code));
        } finally {
          await edge.stop();
        }
      });
    });

    describe('tokens', () => {
      const refresh = (b, token, deviceId) => L.post(b, '/auth/refresh', { refresh_token: token, device_id: deviceId });

      test('refresh rotates both tokens; the new access token works', async () => {
        const s = await signIn(users.tokens, 'tok-rotate');
        const r = await refresh(base, s.refresh, s.deviceId);
        keep(r.data.access_token, r.data.refresh_token);
        assert.equal(r.code, 0);
        assert.notEqual(r.data.refresh_token, s.refresh);
        assert.notEqual(r.data.access_token, s.access);
        assert.equal((await L.get(base, PROBE(Q('000001.SZ', 20200101, 20201231)), r.data.access_token)).code, 0);
        // Bound to the device of the sign-in.
        const other = await refresh(base, r.data.refresh_token, 'some-other-device');
        assert.deepEqual([other.code, other.reauth, other.httpStatus], [40105, true, 401]);
        assert.equal((await refresh(base, 'rt_unknown', s.deviceId)).code, 40105);
      });

      test('reuse of a retired refresh token ends the whole sign-in', async () => {
        const s = await signIn(users.tokens, 'tok-reuse');
        const r1 = await refresh(base, s.refresh, s.deviceId);
        const r2 = await refresh(base, r1.data.refresh_token, s.deviceId);
        keep(r1.data.access_token, r1.data.refresh_token, r2.data.access_token, r2.data.refresh_token);
        assert.equal(r2.code, 0);
        // s.refresh is two generations old: reuse.
        const reuse = await refresh(base, s.refresh, s.deviceId);
        assert.deepEqual([reuse.code, reuse.msg, reuse.reauth], [40106, '登录凭证已作废，请重新登录。', true]);
        assert.equal((await refresh(base, r2.data.refresh_token, s.deviceId)).code, 40106);
        assert.equal((await L.get(base, PROBE(Q('000001.SZ', 20200101, 20201231)), r2.data.access_token)).code, 40102);
      });

      test('grace: the immediately previous token is taken again once, its unused successor retires', async () => {
        const s = await signIn(users.tokens, 'tok-grace');
        const lost = await refresh(base, s.refresh, s.deviceId); // reply "lost"
        const retry = await refresh(base, s.refresh, s.deviceId);
        keep(lost.data.refresh_token, lost.data.access_token, retry.data.refresh_token, retry.data.access_token);
        assert.equal(retry.code, 0);
        assert.notEqual(retry.data.refresh_token, lost.data.refresh_token);
        assert.equal((await refresh(base, retry.data.refresh_token, s.deviceId)).code, 0);
        // Now the lost one is plainly retired: presenting it is reuse.
        assert.equal((await refresh(base, lost.data.refresh_token, s.deviceId)).code, 40106);
      });

      test('without grace the previous token is reuse at once', async () => {
        const strict = await L.startServer(store.db, ['--refresh-grace', '0']);
        try {
          const s = await signIn(users.tokens, 'tok-strict');
          const r1 = await refresh(strict.url, s.refresh, s.deviceId);
          keep(r1.data.refresh_token, r1.data.access_token);
          assert.equal(r1.code, 0);
          assert.equal((await refresh(strict.url, s.refresh, s.deviceId)).code, 40106);
          assert.equal((await refresh(strict.url, r1.data.refresh_token, s.deviceId)).code, 40106);
        } finally {
          await strict.stop();
        }
      });

      test('expiry: access token 40103 then refresh works; refresh token 40104', async () => {
        const shortLived = await L.startServer(store.db, ['--access-ttl', '1', '--refresh-ttl', '2']);
        try {
          const s = await L.signIn(shortLived.url, users.tokens, 'tok-exp');
          keep(s.access, s.refresh);
          await L.sleep(1200);
          const late = await L.get(shortLived.url, PROBE(Q('000001.SZ', 20200101, 20201231)), s.access);
          assert.deepEqual([late.code, late.reauth], [40103, true]);
          const r = await refresh(shortLived.url, s.refresh, s.deviceId);
          keep(r.data?.refresh_token, r.data?.access_token);
          assert.equal(r.code, 0);
          await L.sleep(2200);
          assert.equal((await refresh(shortLived.url, r.data.refresh_token, s.deviceId)).code, 40104);
        } finally {
          await shortLived.stop();
        }
      });

      test('logout revokes the sign-in; bearer problems are told apart', async () => {
        const s = await signIn(users.tokens, 'tok-logout');
        const q = PROBE(Q('000001.SZ', 20200101, 20201231));
        assert.equal((await L.post(base, '/auth/logout', {}, {})).code, 40101);
        const out = await L.post(base, '/auth/logout', {}, { token: s.access });
        assert.deepEqual([out.code, out.data], [0, {}]);
        assert.equal((await L.get(base, q, s.access)).code, 40102);
        assert.equal((await refresh(base, s.refresh, s.deviceId)).code, 40105);

        const cases = [
          [{}, 40101],
          [{ Authorization: 'Basic abc' }, 40102],
          [{ Authorization: 'Bearer ' }, 40102],
          [{ Authorization: 'Bearer at_forged' }, 40102],
          [{ Authorization: 'Bearer ' + 'x'.repeat(300) }, 40102],
        ];
        for (const [headers, code] of cases) {
          const r = await L.call(base, 'GET', q, { headers });
          assert.deepEqual([r.code, r.reauth, r.httpStatus], [code, true, 401], JSON.stringify(headers));
        }
      });
    });

    describe('bars and quota', () => {
      let token;
      before(async () => { token = (await signIn(users.main, 'bars-dev')).access; });

      test('probe counts, is never charged, and resolves codes', async () => {
        const before = await L.get(base, PROBE(Q('000001.SZ', 20200101, 20201231)), token);
        assert.equal(before.code, 0);
        assert.equal(before.data.count, 262); // weekdays of 2020
        assert.equal(before.data.enough, true);
        const again = await L.get(base, PROBE(Q('000001.sz', 20200106, 20200110)), token);
        assert.deepEqual([again.data.count, again.data.enough, again.data.ts_code], [5, false, '000001.SZ']);
        assert.equal((await L.get(base, PROBE(Q('600000', 20200101, 20200131)), token)).data.ts_code, '600000.SH');
        assert.equal((await L.get(base, PROBE(Q('830001', 20150101, 20151231)), token)).data.count, 0);
        assert.deepEqual(again.quota, before.quota, 'probing changes no quota');
        assert.equal(before.quota.used_today, 0);
      });

      test('bad queries get their codes and cost nothing', async () => {
        const cases = [
          [PROBE(Q('00001', 20200101, 20201231)), 40005],
          [PROBE(Q('000001.HK', 20200101, 20201231)), 40005],
          [PROBE(Q('1234567', 20200101, 20201231)), 40005],
          [PROBE(Q('000001.', 20200101, 20201231)), 40005],
          [PROBE('start_date=20200101&end_date=20201231'), 40005],
          [PROBE(Q('000001.SZ', '2020-01-01', 20201231)), 40004],
          [PROBE(Q('000001.SZ', 20200230, 20201231)), 40004],
          [PROBE(Q('000001.SZ', 20201231, 20200101)), 40004],
          [PROBE(Q('000001.SZ', 20100101, 20201231)), 40007],
          [PROBE(Q('999999.SZ', 20200101, 20201231)), 40402],
          [BARS(Q('000001.SZ', 20200101, 20201231), 'xx'), 40003],
          [`/bars/daily?${Q('000001.SZ', 20200101, 20201231)}`, 40003],
          [`/bars/daily?${Q('000001.SZ', 20200101, 20201231)}&adjust=qfq&format=csv`, 40008],
          [BARS(Q('999999.SZ', 20200101, 20201231)), 40402],
          [BARS(Q('000001.SZ', 20200106, 20200110)), 40006],
          [BARS(Q('830001.BJ', 20150101, 20151231)), 40006],
        ];
        for (const [p, code] of cases) {
          const r = await L.get(base, p, token);
          assert.equal(r.code, code, p);
          assert.equal(r.data, null, p);
          assert.ok(r.httpStatus >= 400, p);
        }
        const q = await L.get(base, PROBE(Q('000001.SZ', 20200101, 20201231)), token);
        assert.equal(q.quota.used_today, 0, 'failed fetches are not charged');
      });

      test('a fetch charges one unit and returns ordered rows rounded to cents', async () => {
        const r = await L.get(base, BARS(Q('000001.SZ', 20200101, 20201231), 'none'), token);
        assert.equal(r.code, 0);
        assert.deepEqual([r.data.ts_code, r.data.name, r.data.bars.length], ['000001.SZ', '合成演示甲', 262]);
        assert.equal(r.quota.used_today, 1);
        assert.equal(r.quota.subscription_left, 99);
        let last = '';
        for (const row of r.data.bars) {
          assert.equal(row.length, 6);
          assert.match(row[0], /^\d{8}$/);
          assert.ok(row[0] > last, 'ascending dates');
          last = row[0];
          for (const v of row.slice(1, 5)) assert.ok(Math.abs(v * 100 - Math.round(v * 100)) < 1e-6, `${v} has 2 decimals`);
          assert.ok(row[2] >= Math.max(row[1], row[4]) && row[3] <= Math.min(row[1], row[4]));
        }
      });

      test('adjustment: the split shows in "none" only; qfq scales to the latest factor, hfq to the first', async () => {
        const q = Q('000001.SZ', 20200601, 20200630);
        const [none, qfq, hfq] = await Promise.all(['none', 'qfq', 'hfq'].map((a) => L.get(base, BARS(q, a), token)));
        const at = (r, d) => r.data.bars.findIndex((row) => row[0] === d);
        const i = at(none, '20200615');
        assert.ok(i > 0);
        const jump = (r) => r.data.bars[i][1] / r.data.bars[i - 1][4];
        assert.ok(jump(none) < 0.6, `raw open falls by half on the split day (${jump(none)})`);
        assert.ok(jump(qfq) > 0.9 && jump(qfq) < 1.1, 'no jump in qfq');
        assert.ok(jump(hfq) > 0.9 && jump(hfq) < 1.1, 'no jump in hfq');
        none.data.bars.forEach((row, k) => {
          const before = row[0] < '20200615';
          for (let c = 1; c <= 4; c++) {
            // Factor 1 before the split, 2 from it on; latest 2, first 1.
            assert.ok(Math.abs(qfq.data.bars[k][c] - (before ? row[c] / 2 : row[c])) <= 0.0051, `qfq ${row[0]}`);
            assert.ok(Math.abs(hfq.data.bars[k][c] - (before ? row[c] : row[c] * 2)) <= 1e-9, `hfq ${row[0]}`);
          }
          assert.equal(qfq.data.bars[k][5], row[5], 'volume is not adjusted');
        });
      });

      test('adjusted prices are exact decimals rounded to cents, half a cent away from zero', async () => {
        // Factors 1.1 (first), 3.3 and 4.4 (latest): qfq multiplies by 1/4, 3/4 or 1 and hfq by 1,
        // 3 or 4, and most of these prices and factors have no exact binary value.
        const cases = [
          // date, price, none, qfq, hfq
          ['20240102', '9.62', 9.62, 2.41, 9.62], // qfq 2.405
          ['20240103', '4.819', 4.82, 1.2, 4.82], // qfq 1.20475: below the half
          ['20240110', '0.835', 0.84, 0.63, 2.51], // none 0.835, hfq 2.505
          ['20240111', '1.015', 1.02, 0.76, 3.05], // none 1.015, hfq 3.045
          ['20240112', '4.62', 4.62, 3.47, 13.86], // qfq 3.465
          ['20240118', '2.405', 2.41, 2.41, 9.62],
          ['20240119', '4.645', 4.65, 4.65, 18.58],
          ['20240122', '2.4049999999', 2.4, 2.4, 9.62], // a hair below half a cent
        ];
        // Plain days after them, so the range holds the 20 bars a fetch needs.
        for (let d = 23; d <= 31; d++) cases.push([`202401${d}`, '10', 10, 10, 40]);
        for (let d = 1; d <= 5; d++) cases.push([`2024020${d}`, '10', 10, 10, 40]);
        const code = '688001.SH';
        const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarsel-exact-'));
        try {
          const bars = path.join(dir, 'bars.csv');
          const factors = path.join(dir, 'factors.csv');
          fs.writeFileSync(bars, ['ts_code,trade_date,open,high,low,close,vol',
            ...cases.map(([d, p]) => `${code},${d},${p},${p},${p},${p},1000`)].join('\n') + '\n');
          fs.writeFileSync(factors, ['ts_code,trade_date,adj_factor',
            `${code},20240102,1.1`, `${code},20240110,3.3`, `${code},20240118,4.4`].join('\n') + '\n');
          L.cli(store.db, ['import', '--bars', bars, '--factors', factors]);
        } finally {
          fs.rmSync(dir, { recursive: true, force: true });
        }
        const t = (await signIn(users.exact, 'exact-dev')).access;
        for (const [k, adjust] of ['none', 'qfq', 'hfq'].entries()) {
          const r = await L.get(base, BARS(Q(code, 20240101, 20240229), adjust), t);
          assert.equal(r.code, 0, adjust);
          const want = cases.map((c) => [c[0], c[2 + k], c[2 + k], c[2 + k], c[2 + k], 1000]);
          assert.deepEqual(r.data.bars, want, adjust);
        }
      });

      test('a suspension leaves a gap in the rows', async () => {
        const r = await L.get(base, BARS(Q('600000.SH', 20190201, 20190531), 'none'), token);
        assert.equal(r.code, 0);
        const inGap = r.data.bars.filter((row) => row[0] >= '20190301' && row[0] <= '20190430');
        assert.equal(inGap.length, 0);
        assert.ok(r.data.bars.some((row) => row[0] < '20190301') && r.data.bars.some((row) => row[0] > '20190430'));
      });

      test('charging order subscription, grant, points; then 40302', async () => {
        const t = (await signIn(users.quota, 'quota-dev')).access;
        const q = BARS(Q('300001.SZ', 20230101, 20231231));
        const seen = [];
        for (let k = 0; k < 4; k++) {
          const r = await L.get(base, q, t);
          seen.push([r.code, r.quota.subscription_left, r.quota.grant_left, r.quota.point_left, r.quota.used_today]);
        }
        assert.deepEqual(seen, [[0, 0, 1, 1, 1], [0, 0, 0, 1, 2], [0, 0, 0, 0, 3], [40302, 0, 0, 0, 3]]);
        const probe = await L.get(base, PROBE(Q('300001.SZ', 20230101, 20231231)), t);
        assert.equal(probe.code, 0, 'the probe still answers with no quota left');
      });

      test('daily limit answers 40303', async () => {
        const t = (await signIn(users.daily, 'daily-dev')).access;
        const q = BARS(Q('600000.SH', 20230101, 20231231));
        const codes = [];
        for (let k = 0; k < 3; k++) codes.push((await L.get(base, q, t)).code);
        assert.deepEqual(codes, [0, 0, 40303]);
        const r = await L.get(base, q, t);
        assert.deepEqual([r.quota.used_today, r.quota.daily_limit, r.quota.subscription_left], [2, 2, 98]);
        assert.equal(r.msg, '今日取数次数已达上限，请明天再试。');
      });

      test('per-account rate limit answers 42901', async () => {
        const limited = await L.startServer(store.db, ['--rate-limit', '3', '--rate-window', '60']);
        try {
          const t = (await L.signIn(limited.url, users.rate, 'rate-dev')).access;
          keep(t);
          const codes = [];
          for (let k = 0; k < 5; k++) codes.push(await L.get(limited.url, PROBE(Q('000001.SZ', 20200101, 20201231)), t));
          assert.deepEqual(codes.map((r) => r.code), [0, 0, 0, 42901, 42901]);
          assert.equal(codes[3].httpStatus, 429);
          assert.equal(codes[3].headers.get('retry-after'), '60');
          assert.equal(codes[3].msg, '请求过于频繁，请等几秒再试。');
        } finally {
          await limited.stop();
        }
      });

      test('a fetch over the rate limit gets 42901 and is not charged', async () => {
        const limited = await L.startServer(store.db, ['--rate-limit', '2', '--rate-window', '60']);
        try {
          const t = (await L.signIn(limited.url, users.rateFetch, 'rate-fetch-dev')).access;
          keep(t);
          const q = BARS(Q('600000.SH', 20230101, 20231231));
          const replies = [];
          for (let k = 0; k < 3; k++) replies.push(await L.get(limited.url, q, t));
          assert.deepEqual(replies.map((r) => r.code), [0, 0, 42901]);
          assert.deepEqual([replies[2].httpStatus, replies[2].headers.get('retry-after'), replies[2].data],
            [429, '60', null]);
          // The main instance's limit is out of reach; the same counters and quota live in the store.
          const after = await L.get(base, PROBE(Q('600000.SH', 20230101, 20231231)), t);
          assert.deepEqual([after.quota.used_today, after.quota.subscription_left], [2, 98]);
        } finally {
          await limited.stop();
        }
      });
    });

    describe('races', () => {
      test('parallel fetches never charge past the quota', async () => {
        const t = (await signIn(users.race, 'race-dev')).access;
        const q = BARS(Q('000001.SZ', 20150101, 20241231).replace('20150101', '20150105'));
        const replies = await Promise.all(Array.from({ length: 24 }, () => L.get(base, q, t)));
        const codes = replies.map((r) => r.code);
        assert.equal(codes.filter((c) => c === 0).length, 10);
        assert.equal(codes.filter((c) => c === 40302).length, 14);
        const after = await L.get(base, PROBE(Q('000001.SZ', 20200101, 20201231)), t);
        assert.deepEqual([after.quota.subscription_left, after.quota.used_today], [0, 10]);
      });

      test('parallel refreshes of one token rotate it once (no grace)', async () => {
        const strict = await L.startServer(store.db, ['--refresh-grace', '0']);
        try {
          const s = await L.signIn(strict.url, users.tokens, 'race-refresh');
          keep(s.access, s.refresh);
          const replies = await Promise.all(Array.from({ length: 12 }, () =>
            L.post(strict.url, '/auth/refresh', { refresh_token: s.refresh, device_id: s.deviceId })));
          replies.forEach((r) => keep(r.data?.refresh_token, r.data?.access_token));
          const codes = replies.map((r) => r.code).sort();
          assert.equal(codes.filter((c) => c === 0).length, 1, JSON.stringify(codes));
          assert.equal(codes.filter((c) => c === 40106).length, 11, JSON.stringify(codes));
        } finally {
          await strict.stop();
        }
      });

      test('parallel refreshes within grace leave exactly one live token', async () => {
        const s = await signIn(users.tokens, 'race-grace');
        const replies = await Promise.all(Array.from({ length: 8 }, () =>
          L.post(base, '/auth/refresh', { refresh_token: s.refresh, device_id: s.deviceId })));
        replies.forEach((r) => keep(r.data?.refresh_token, r.data?.access_token));
        assert.ok(replies.every((r) => r.code === 0), JSON.stringify(replies.map((r) => r.code)));
        const tokens = new Set(replies.map((r) => r.data.refresh_token));
        assert.equal(tokens.size, 8);
      });
    });

    describe('bad input', () => {
      test('malformed bodies, unknown paths, wrong methods and huge bodies get the envelope', async () => {
        const cases = [
          ['POST', '/auth/device/code', '{"client_id":', 40001, 400],
          ['POST', '/auth/device/token', 'null', 40001, 400],
          ['POST', '/auth/refresh', '"text"', 40001, 400],
          ['POST', '/auth/refresh', '{"refresh_token":["a"],"device_id":"d"}', 40002, 400],
          ['POST', '/auth/refresh', '\u0000\u00ff', 40001, 400],
          ['POST', '/auth/refresh', JSON.stringify({ refresh_token: 'x'.repeat(40000), device_id: 'd' }), 41301, 413],
          ['GET', '/auth/refresh', undefined, 40501, 405],
          ['DELETE', '/bars/daily', undefined, 40501, 405],
          ['POST', '/bars/daily/probe', '{}', 40501, 405],
          ['GET', '/no/such/path', undefined, 40401, 404],
          ['GET', '/bars/daily/probe/../../x', undefined, 40401, 404],
          // Other methods are refused by name, with a body or without.
          ['PUT', '/auth/logout', undefined, 40501, 405],
          ['PUT', '/auth/logout', '{}', 40501, 405],
          ['PATCH', '/auth/refresh', undefined, 40501, 405],
          ['PATCH', '/auth/refresh', '{"refresh_token":"a","device_id":"d"}', 40501, 405],
          // Text that is not UTF-8 never reaches the store.
          ['POST', '/auth/device/code', Buffer.from('{"client_id":"\xff\xfe","device_id":"d"}', 'latin1'), 40001, 400],
          ['GET', '/bars/daily/probe?ts_code=%FF%FE&start_date=20240101&end_date=20240201', undefined, 40002, 400],
          // A request head past 16 KiB, in its line or in its fields.
          ['GET', '/bars/daily/probe?ts_code=' + 'a'.repeat(20000), undefined, 40001, 400],
        ];
        for (const [method, p, raw, code, status] of cases) {
          const r = await L.call(base, method, p, { raw, headers: raw ? { 'Content-Type': 'application/json' } : {} });
          assert.deepEqual([r.code, r.httpStatus, r.data], [code, status, null], `${method} ${p.slice(0, 60)}`);
          assert.equal(typeof r.msg, 'string');
        }
        const big = await L.call(base, 'GET', '/bars/daily/probe', { headers: { 'X-Filler': 'a'.repeat(20000) } });
        assert.deepEqual([big.code, big.httpStatus], [40001, 400]);
        // Still serving.
        assert.equal((await L.beginDevice(base, 'after-bad-input')).code, 0);
      });

      test('an account name that is not UTF-8 or holds a control character is a refused sign-in on the verification page', async () => {
        // The demo password is right: only the name's bytes can refuse these (PostgreSQL cuts a text at NUL).
        for (const account of ['%FF%FEdemo', 'demo%00x', 'demo%00', 'de%07mo']) {
          const page = await fetch(base + '/device');
          const cookie = page.headers.get('set-cookie').split(';')[0];
          const csrf = /name="csrf" value="([^"]+)"/.exec(await page.text())[1];
          const res = await fetch(base + '/device/login', {
            method: 'POST', redirect: 'manual',
            headers: { Cookie: cookie, 'Content-Type': 'application/x-www-form-urlencoded' },
            body: `csrf=${encodeURIComponent(csrf)}&account=${account}&password=${L.DEMO_PASSWORD}&user_code=`,
          });
          assert.equal(res.status, 401, account);
          assert.match(await res.text(), /账号或密码错误/);
        }
      });

      test('request logs hold no tokens, passwords or codes', async () => {
        const log = svc.log();
        assert.match(log, /POST \/api\/v1\/auth\/refresh/);
        for (const s of secrets) if (s && s.length >= 8) assert.ok(!log.includes(s), 'secret in log');
        const plain = [...secrets].filter((s) => /^[A-Z]{4}-[A-Z]{4}$/.test(s || ''));
        for (const c of plain) assert.ok(!log.includes(c.replace('-', '')), 'user code in log');
      });
    });

    describe('two instances on one store', () => {
      let other;
      before(async () => { other = await L.startServer(store.db, ['--rate-limit', '100000']); });
      after(async () => { await other?.stop(); });

      test('a code asked of one is approved on the other and polled on the first', async () => {
        const b = await L.beginDevice(base, 'two-dev');
        keep(b.data.device_code, b.data.user_code);
        const page = new L.PageClient(other.url);
        await page.login(users.main.account, users.main.password);
        assert.match((await page.decide(b.data.user_code, 'approve')).html, /已授权/);
        const t = await L.poll(base, b.data.device_code, 'two-dev');
        keep(t.data.access_token, t.data.refresh_token);
        assert.equal(t.data.status, 'authorized');

        // Rotated on one, reused on the other: refused as reuse.
        const r = await L.post(base, '/auth/refresh', { refresh_token: t.data.refresh_token, device_id: 'two-dev' });
        const r2 = await L.post(other.url, '/auth/refresh', { refresh_token: r.data.refresh_token, device_id: 'two-dev' });
        keep(r.data.refresh_token, r.data.access_token, r2.data.refresh_token, r2.data.access_token);
        assert.equal(r2.code, 0);
        assert.equal((await L.post(base, '/auth/refresh', { refresh_token: t.data.refresh_token, device_id: 'two-dev' })).code, 40106);
      });

      test('quota charged on both adds up', async () => {
        const s = await signIn(users.main, 'two-quota');
        const q = BARS(Q('830001.BJ', 20220101, 20221231));
        const before = (await L.get(base, PROBE(Q('830001.BJ', 20220101, 20221231)), s.access)).quota.used_today;
        const replies = await Promise.all([base, other.url, base, other.url, base, other.url].map((u) => L.get(u, q, s.access)));
        assert.deepEqual(replies.map((r) => r.code), [0, 0, 0, 0, 0, 0]);
        const after = await L.get(other.url, PROBE(Q('830001.BJ', 20220101, 20221231)), s.access);
        assert.equal(after.quota.used_today, before + 6);
      });
    });

    if (kind === 'sqlite') {
      test('the write-ahead log is checkpointed and started over while the service runs', async () => {
        // Otherwise it grows by every commit for as long as the service runs, and every page
        // read searches it. Started over, new commits overwrite it from the start: no growth.
        const wal = store.db.replace(/^sqlite:/, '') + '-wal';
        const t = (await signIn(users.main, 'wal-dev')).access;
        const probe = () => L.get(base, PROBE(Q('000001.SZ', 20200101, 20201231)), t);
        for (let k = 0; k < 100; k++) assert.equal((await probe()).code, 0);
        const high = fs.statSync(wal).size;
        await L.sleep(2500);
        for (let k = 0; k < 3; k++) assert.equal((await probe()).code, 0);
        assert.equal(fs.statSync(wal).size, high);
      });
    }

    test('sign-in codes all carry reauth; others do not', async () => {
      const r = await L.get(base, PROBE(Q('000001.SZ', 20200101, 20201231)));
      assert.ok(SIGN_IN_CODES.includes(r.code) && r.reauth === true);
      const bad = await L.post(base, '/auth/device/code', { client_id: 'x', device_id: 'd' });
      assert.equal(bad.reauth, undefined);
    });
  });
}
