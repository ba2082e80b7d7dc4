'use strict';
// Starts tarsel-service instances for the tests and drives them over real HTTP.
// Backend: a temporary SQLite file, or a fresh database on the PostgreSQL cluster named by
// TARSEL_TEST_PG (a connection URL without database name, e.g. postgresql://tarsel@127.0.0.1:5544).
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const crypto = require('crypto');

const ROOT = path.join(__dirname, '..', '..');
const BIN = process.env.TARSEL_SERVICE_BIN || path.join(ROOT, 'build', 'service', 'tarsel-service');
const CLIENT_ID = 'ivhiwg-hlekb-gvpwqaw';

function backends() {
  const list = ['sqlite'];
  if (process.env.TARSEL_TEST_PG) list.push('postgresql');
  return list;
}

// A new empty store of the given kind; returns its --db value and a remover.
function newStore(kind) {
  if (kind === 'sqlite') {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarsel-svc-'));
    return { db: 'sqlite:' + path.join(dir, 'service.db'), drop: () => fs.rmSync(dir, { recursive: true, force: true }) };
  }
  const base = process.env.TARSEL_TEST_PG.replace(/\/+$/, '');
  const name = 't_' + crypto.randomBytes(6).toString('hex');
  const admin = base + '/postgres';
  execFileSync('psql', [admin, '-qAtc', `CREATE DATABASE ${name}`], { stdio: 'pipe' });
  return {
    db: `${base}/${name}`,
    drop: () => {
      try { execFileSync('psql', [admin, '-qAtc', `DROP DATABASE IF EXISTS ${name} WITH (FORCE)`], { stdio: 'pipe' }); } catch { /* cluster gone */ }
    },
  };
}

function cli(db, args, input) {
  return execFileSync(BIN, args, { env: { ...process.env, TARSEL_DB: db }, input, encoding: 'utf8', stdio: ['pipe', 'pipe', 'pipe'] });
}

// A store with schema, demo data and the demo account (password known to the tests).
const DEMO_PASSWORD = 'demo-pass-123';
function prepareStore(kind) {
  const s = newStore(kind);
  cli(s.db, ['init']);
  cli(s.db, ['demo', '--password', DEMO_PASSWORD]);
  return s;
}

function addUser(db, account, opts = {}) {
  const args = ['user', 'add', account, '--password-stdin', '--nickname', opts.nickname || account,
    '--monthly', String(opts.monthly ?? 100), '--daily-limit', String(opts.daily ?? 0),
    '--max-devices', String(opts.devices ?? 3)];
  cli(db, args, (opts.password || 'password-' + account) + '\n');
  if (opts.grant || opts.points)
    cli(db, ['user', 'grant', account, '--grant', String(opts.grant || 0), '--points', String(opts.points || 0)]);
  return { account, password: opts.password || 'password-' + account };
}

// Starts `serve` on a free loopback port; resolves once it listens.
function startServer(db, extra = []) {
  return new Promise((resolve, reject) => {
    // Every test client comes from 127.0.0.1: the per-address allowance of device codes is
    // raised out of the way unless a test sets it.
    const proc = spawn(BIN, ['serve', '--listen', '127.0.0.1:0', '--poll-interval', '1', '--device-code-limit', '100000', ...extra],
      { env: { ...process.env, TARSEL_DB: db }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let log = '';
    const timer = setTimeout(() => { proc.kill('SIGKILL'); reject(new Error('service did not start: ' + log)); }, 15000);
    proc.stderr.on('data', (d) => { log += d; });
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (http\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({
          url: m[1], proc,
          log: () => log,
          // Resolves once the process has ended cleanly; a sanitizer report or a failed exit rejects.
          stop: () => new Promise((res, rej) => {
            const check = (code) => {
              if (/Sanitizer|runtime error:/.test(log)) rej(new Error('sanitizer report:\n' + log.slice(-4000)));
              else if (code !== 0) rej(new Error(`service exited with ${code}`));
              else res(code);
            };
            if (proc.exitCode !== null) return check(proc.exitCode);
            proc.once('exit', (code) => check(code));
            proc.kill('SIGTERM');
          }),
        });
      }
    });
    proc.once('exit', (code) => { clearTimeout(timer); reject(new Error(`service exited with ${code}: ${log}`)); });
  });
}

async function call(base, method, p, { body, token, raw, headers = {} } = {}) {
  const h = { ...headers };
  if (token) h.Authorization = 'Bearer ' + token;
  let payload;
  if (raw !== undefined) payload = raw;
  else if (body !== undefined) { payload = JSON.stringify(body); h['Content-Type'] = 'application/json'; }
  const res = await fetch(base + '/api/v1' + p, { method, headers: h, body: payload });
  const text = await res.text();
  let json;
  try { json = JSON.parse(text); } catch { throw new Error(`not JSON (HTTP ${res.status}): ${text.slice(0, 200)}`); }
  json.httpStatus = res.status;
  json.headers = res.headers;
  return json;
}

const post = (base, p, body, opts = {}) => call(base, 'POST', p, { body, ...opts });
const get = (base, p, token) => call(base, 'GET', p, { token });

function beginDevice(base, deviceId, name = 'TEST-PC') {
  return post(base, '/auth/device/code', { client_id: CLIENT_ID, device_id: deviceId, device_name: name, platform: 'windows' });
}
function poll(base, deviceCode, deviceId) {
  return post(base, '/auth/device/token', { device_code: deviceCode, device_id: deviceId });
}

// The verification page driven with plain HTTP: cookie jar, CSRF token from the forms.
class PageClient {
  constructor(base) { this.base = base; this.cookie = ''; }
  async req(method, p, form) {
    const headers = {};
    if (this.cookie) headers.Cookie = this.cookie;
    let body;
    if (form) { headers['Content-Type'] = 'application/x-www-form-urlencoded'; body = new URLSearchParams(form).toString(); }
    const res = await fetch(this.base + p, { method, headers, body, redirect: 'manual' });
    const sc = res.headers.get('set-cookie');
    if (sc) {
      const m = /^tarsel_sid=([^;]*)/.exec(sc);
      if (m) this.cookie = m[1] ? 'tarsel_sid=' + m[1] : '';
    }
    const html = await res.text();
    const csrf = /name="csrf" value="([^"]+)"/.exec(html);
    if (csrf) this.csrf = csrf[1];
    return { status: res.status, html, location: res.headers.get('location'), setCookie: sc };
  }
  async login(account, password, userCode = '') {
    if (!this.csrf) await this.req('GET', '/device');
    const r = await this.req('POST', '/device/login', { csrf: this.csrf, account, password, user_code: userCode });
    if (r.status === 303) return this.req('GET', r.location);
    return r;
  }
  async decide(userCode, action) {
    const r = await this.req('POST', '/device/code', { csrf: this.csrf, user_code: userCode });
    if (!/btnApprove/.test(r.html)) return r;
    return this.req('POST', '/device/confirm', { csrf: this.csrf, user_code: userCode, action });
  }
}

// The whole device-code sign-in: ask, approve on the page, poll. Returns the tokens.
async function signIn(base, user, deviceId = 'dev-' + crypto.randomBytes(4).toString('hex')) {
  const begin = await beginDevice(base, deviceId);
  if (begin.code !== 0) throw new Error('begin: ' + JSON.stringify(begin));
  const page = new PageClient(base);
  await page.login(user.account, user.password);
  const r = await page.decide(begin.data.user_code, 'approve');
  if (!/已授权/.test(r.html)) throw new Error('approve failed: ' + r.html.slice(0, 400));
  const t = await poll(base, begin.data.device_code, deviceId);
  if (t.code !== 0 || t.data.status !== 'authorized') throw new Error('poll: ' + JSON.stringify(t));
  return { access: t.data.access_token, refresh: t.data.refresh_token, deviceId, reply: t };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

module.exports = {
  BIN, CLIENT_ID, DEMO_PASSWORD, backends, newStore, prepareStore, addUser, cli, startServer, call, post, get,
  beginDevice, poll, PageClient, signIn, sleep,
};
