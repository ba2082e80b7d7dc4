'use strict';
// The five online commands through the page's bridge of the real shell, against the real data
// service on loopback: device sign-in approved over HTTP, probe and fetch, a restart that
// refreshes from the stored sign-in, and sign-out.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startXvfb, makeHome, Harness } = require('./lib');
const svc = require('../../service/lib');

let x, home, h, store, server, apiBase;

test.before(async () => {
  store = svc.prepareStore('sqlite');
  server = await svc.startServer(store.db, ['--no-access-log']);
  apiBase = server.url + '/api/v1';
  x = await startXvfb();
  // No session bus: the credential key goes to the key file under the temporary HOME. The
  // service address is read at each start, as tests restart the service.
  home = makeHome(() => ({ TARSEL_API_BASE: apiBase, COMPUTERNAME: 'E2E-DESK', DBUS_SESSION_BUS_ADDRESS: undefined }));
  h = await Harness.start(x.display, home);
});

test.after(async () => {
  if (h) await h.stop();
  if (x) await x.stop();
  if (server) await server.stop();
  if (store) store.drop();
  if (home) home.remove();
});

const invoke = (command, args) => h.eval(`
  try { return { value: await window.tarselHost.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}) }; }
  catch (e) { return { rejected: e }; }`);
const json = async (command, args = {}) => {
  const r = await invoke(command, args);
  assert.equal(r.rejected, undefined, `${command} rejected: ${r.rejected}`);
  return JSON.parse(r.value);
};

const configDir = () => path.join(home.home, '.config', 'TarselVadavPattern');
const PROBE = '/bars/daily/probe?ts_code=600000.SH&start_date=20240101&end_date=20240630';
const FETCH = '/bars/daily?ts_code=600000.SH&start_date=20240101&end_date=20240630&adjust=qfq&format=array';

test('sign in, fetch, restart with the stored sign-in, sign out', async () => {
  const first = await json('auth_status');
  assert.equal(first.has_cred, false);
  assert.match(first.device_id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

  const begin = await json('auth_begin');
  assert.equal(begin.code, 0, JSON.stringify(begin));
  const page = new svc.PageClient(server.url);
  await page.login('demo', svc.DEMO_PASSWORD);
  const confirm = await page.req('POST', '/device/code', { csrf: page.csrf, user_code: begin.data.user_code });
  assert.match(confirm.html, /E2E-DESK/, 'the device name reached the confirmation page');
  assert.match(confirm.html, /linux/);
  const decided = await page.req('POST', '/device/confirm',
    { csrf: page.csrf, user_code: begin.data.user_code, action: 'approve' });
  assert.match(decided.html, /已授权/);

  const pollRaw = await invoke('auth_poll', { deviceCode: begin.data.device_code, deviceId: first.device_id });
  const poll = JSON.parse(pollRaw.value);
  assert.equal(poll.code, 0);
  assert.equal(poll.data.status, 'authorized');
  assert.equal('access_token' in poll.data || 'refresh_token' in poll.data, false);
  assert.ok(poll.data.user.user_no);
  assert.ok(fs.existsSync(path.join(configDir(), 'auth.bin')));
  assert.equal(fs.statSync(path.join(configDir(), 'auth.bin')).mode & 0o777, 0o600);

  const status = await json('auth_status');
  assert.equal(status.has_cred, true);
  assert.equal(status.user_no, poll.data.user.user_no);

  const probe = await json('api_request', { method: 'GET', path: PROBE, body: null, needAuth: true });
  assert.equal(probe.code, 0, JSON.stringify(probe));
  assert.ok(probe.data.count > 100);
  const bars = await json('api_request', { method: 'GET', path: FETCH, needAuth: true });
  assert.equal(bars.code, 0, JSON.stringify(bars));
  assert.equal(bars.data.bars.length, probe.data.count);
  assert.ok(bars.quota, 'quota passes through');

  // A new run of the program: the first request refreshes from auth.bin, which then changes.
  const sealedBefore = fs.readFileSync(path.join(configDir(), 'auth.bin'));
  await h.stop();
  h = await Harness.start(x.display, home);
  assert.equal((await json('auth_status')).has_cred, true);
  const again = await json('api_request', { method: 'GET', path: PROBE, needAuth: true });
  assert.equal(again.code, 0, JSON.stringify(again));
  assert.notDeepEqual(fs.readFileSync(path.join(configDir(), 'auth.bin')), sealedBefore);

  // Sign-out: the service is told, the local sign-in goes, requests need a sign-in again.
  assert.deepEqual(await invoke('auth_logout', {}), { value: '{}' });
  assert.equal(fs.existsSync(path.join(configDir(), 'auth.bin')), false);
  assert.equal((await json('auth_status')).has_cred, false);
  const after = await json('api_request', { method: 'GET', path: PROBE, needAuth: true });
  assert.deepEqual(after, { code: 40101, msg: '请先登录后再取数', data: null, reauth: true });
  assert.equal(h.stderr.includes('token'), false);
});
