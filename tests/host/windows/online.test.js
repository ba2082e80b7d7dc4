'use strict';
// The command table of the Windows build under wine, end to end against the real data service on
// loopback: sign-in approved on the verification page over HTTP, probe and fetch, a new run that
// refreshes from the DPAPI-sealed auth.bin, an export into the profile's Downloads, sign-out.
// The console driver (command_driver.cpp) builds the same services as the program.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const svc = require('../../service/lib');
const { freePort } = require('../e2e/lib');

const BUILD = process.env.TARSEL_WINDOWS_BUILD || path.join(__dirname, '..', '..', '..', 'build', 'windows');
const DRIVER = path.join(BUILD, 'tarsel-command-driver.exe');
const WINE = fs.existsSync('/usr/bin/wine64') ? '/usr/bin/wine64' : 'wine';

// The build machine's path as the Windows program sees it (wine's Z: drive is the root).
const winPath = (p) => 'Z:' + p.replace(/\//g, '\\');

class Driver {
  constructor(env) {
    this.proc = spawn(WINE, [DRIVER], { env: { ...process.env, LC_ALL: 'C.UTF-8' }, stdio: ['pipe', 'pipe', 'pipe'] });
    this.stderr = '';
    this.proc.stderr.on('data', (d) => { this.stderr += d; });
    this.lines = readline.createInterface({ input: this.proc.stdout });
    this.waiting = [];
    this.lines.on('line', (line) => {
      const waiter = this.waiting.shift();
      if (waiter) waiter(JSON.parse(line));
    });
    this.ready = this.send({ set_env: env });
  }
  send(message) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('driver gave no answer: ' + this.stderr)), 60000);
      this.waiting.push((reply) => { clearTimeout(timer); resolve(reply); });
      this.proc.stdin.write(JSON.stringify(message) + '\n');
    });
  }
  async run(command, args = {}) {
    await this.ready;
    return this.send({ command, args });
  }
  async json(command, args = {}) {
    const r = await this.run(command, args);
    assert.equal(r.kind, 'text', `${command}: ${JSON.stringify(r)}`);
    return JSON.parse(r.text);
  }
  stop() {
    return new Promise((resolve) => {
      if (this.proc.exitCode !== null || this.proc.signalCode !== null) return resolve(this.proc.exitCode);
      this.proc.once('exit', (code) => resolve(code));
      this.proc.stdin.end();
    });
  }
}

let store, server, apiBase, profile, env;

test.before(async () => {
  store = svc.prepareStore('sqlite');
  server = await svc.startServer(store.db, ['--no-access-log']);
  apiBase = server.url + '/api/v1';
  // A profile folder with a Chinese name, and no APPDATA: the roaming folder is the profile's.
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tarsel-用户-'));
  env = { USERPROFILE: winPath(profile), APPDATA: null, COMPUTERNAME: 'WIN-E2E-电脑', TARSEL_API_BASE: apiBase };
});

test.after(async () => {
  if (server) await server.stop();
  if (store) store.drop();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

const configDir = () => path.join(profile, 'AppData', 'Roaming', 'TarselVadavPattern');
const PROBE = '/bars/daily/probe?ts_code=600000.SH&start_date=20240101&end_date=20240630';
const FETCH = '/bars/daily?ts_code=600000.SH&start_date=20240101&end_date=20240630&adjust=qfq&format=array';

test('sign in, fetch, a new run refreshes from the stored sign-in, export, sign out', { timeout: 300000 }, async () => {
  let d = new Driver(env);
  try {
    const first = await d.json('auth_status');
    assert.equal(first.has_cred, false);
    assert.match(first.device_id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(configDir(), 'state.json'), 'utf8')),
                     { device_id: first.device_id });

    const begin = await d.json('auth_begin');
    assert.equal(begin.code, 0, JSON.stringify(begin));
    const page = new svc.PageClient(server.url);
    await page.login('demo', svc.DEMO_PASSWORD);
    const confirm = await page.req('POST', '/device/code', { csrf: page.csrf, user_code: begin.data.user_code });
    assert.match(confirm.html, /WIN-E2E-电脑/, 'the computer name reached the confirmation page');
    assert.match(confirm.html, /windows/);
    const decided = await page.req('POST', '/device/confirm',
      { csrf: page.csrf, user_code: begin.data.user_code, action: 'approve' });
    assert.match(decided.html, /已授权/);

    const polled = await d.json('auth_poll', { deviceCode: begin.data.device_code, deviceId: first.device_id });
    assert.equal(polled.code, 0, JSON.stringify(polled));
    assert.equal(polled.data.status, 'authorized');
    assert.equal(polled.data.access_token, undefined);
    assert.equal(polled.data.refresh_token, undefined);
    const sealed = fs.readFileSync(path.join(configDir(), 'auth.bin'));
    assert.ok(sealed.length > 100);
    assert.equal(sealed.includes('user_no'), false, 'auth.bin is not the record in the clear');

    const probe = await d.json('api_request', { method: 'GET', path: PROBE, body: null, needAuth: true });
    assert.equal(probe.code, 0, JSON.stringify(probe));
    const fetched = await d.json('api_request', { method: 'GET', path: FETCH, needAuth: true });
    assert.equal(fetched.code, 0, JSON.stringify(fetched));
    assert.equal(fetched.data.bars.length, probe.data.count);
    assert.ok(probe.data.count >= 100, "half a year of bars");
    assert.ok(fetched.quota, 'the quota passes through');

    const status = await d.json('auth_status');
    assert.equal(status.has_cred, true);
    assert.equal(status.device_id, first.device_id);
    assert.equal(await d.stop(), 0);

    // A new run: the token cell is empty, so the first request refreshes from auth.bin.
    d = new Driver(env);
    const again = await d.json('api_request', { method: 'GET', path: PROBE, needAuth: true });
    assert.equal(again.code, 0, JSON.stringify(again));
    assert.notDeepEqual(fs.readFileSync(path.join(configDir(), 'auth.bin')), sealed, 'the rotated token is stored');

    const saved = await d.run('save_export', { name: 'K线:结果.csv', dataBase64: '5pel5pyfLDE=' });
    assert.equal(saved.kind, 'text', JSON.stringify(saved));
    assert.equal(saved.text, winPath(profile) + '\\Downloads\\TarselK线形态识别\\K线_结果.csv');
    assert.equal(fs.readFileSync(path.join(profile, 'Downloads', 'TarselK线形态识别', 'K线_结果.csv'), 'utf8'),
                 '日期,1');
    assert.deepEqual(await d.run('open_external', { url: 'file:///C:/Windows' }),
                     { kind: 'error', text: '仅支持 http/https 链接' });

    assert.equal((await d.run('auth_logout')).text, '{}');
    assert.equal(fs.existsSync(path.join(configDir(), 'auth.bin')), false);
    const after = await d.json('api_request', { method: 'GET', path: PROBE, needAuth: true });
    assert.equal(after.code, 40101);
    assert.equal(after.reauth, true);
  } finally {
    await d.stop();
  }
});

test('the service gone and no user folder: envelopes and error texts, never a crash', { timeout: 120000 }, async () => {
  const d = new Driver({ ...env, TARSEL_API_BASE: 'http://127.0.0.1:' + (await freePort()) + '/api/v1' });
  try {
    const down = await d.json('api_request', { method: 'GET', path: PROBE, needAuth: false });
    assert.deepEqual(down, { code: 59999, msg: '无法连接服务器，请检查网络后重试', data: null, transport: true });
    await d.send({ set_env: { USERPROFILE: null, APPDATA: null } });
    assert.deepEqual(await d.run('auth_begin'), { kind: 'error', text: '无法定位用户配置目录' });
    assert.deepEqual(await d.json('auth_status'), { has_cred: false, device_id: '', user_no: '', nickname: '' });
    assert.deepEqual(await d.run('save_export', { name: 'a.csv', dataBase64: 'QQ==' }),
                     { kind: 'error', text: '无法定位用户目录' });
  } finally {
    await d.stop();
  }
});
