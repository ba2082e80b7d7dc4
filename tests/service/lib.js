'use strict';
// Starts tarsel-service instances for the tests and drives them over real HTTP.
// Backend: a temporary SQLite file, or a fresh database on the PostgreSQL cluster named by
// TARSEL_TEST_PG (a connection URL without database name, e.g. postgresql://tarsel@127.0.0.1:5544).
const { spawn, execFile, execFileSync } = require('child_process');
const fs = require('fs');
const http = require('http');
const net = require('net');
const os = require('os');
const path = require('path');
const crypto = require('crypto');

const ROOT = path.join(__dirname, '..', '..');
const BIN = process.env.TARSEL_SERVICE_BIN || path.join(ROOT, 'build', 'service', 'tarsel-service');
const CLIENT_ID = require('../../contract/online.json').client_id;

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

// Starts `serve` on a free loopback port; resolves once it listens. `softNofile` starts it with
// that soft open-file limit (the hard one unchanged), as a service manager might.
function startServer(db, extra = [], { softNofile } = {}) {
  return new Promise((resolve, reject) => {
    // Every test client comes from 127.0.0.1: the per-address allowance of device codes is
    // raised out of the way unless a test sets it.
    const args = ['serve', '--listen', '127.0.0.1:0', '--poll-interval', '1', '--device-code-limit', '100000', ...extra];
    const [file, argv] = softNofile
      ? ['/bin/sh', ['-c', `ulimit -Sn ${Number(softNofile)} && exec "$0" "$@"`, BIN, ...args]]
      : [BIN, args];
    const proc = spawn(file, argv, { env: { ...process.env, TARSEL_DB: db }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let log = '';
    const timer = setTimeout(() => { proc.kill('SIGKILL'); reject(new Error('service did not start: ' + log)); }, 15000);
    proc.stderr.on('data', (d) => { log += d; });
    const wantMetrics = args.includes('--metrics-listen');
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (http\S+)/.exec(out);
      const metrics = /metrics on (http\S+)/.exec(out);
      if (m && (metrics || !wantMetrics)) {
        clearTimeout(timer);
        resolve({
          url: m[1], proc,
          metricsUrl: metrics && metrics[1],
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

// One GET that tells a reply from a request the server never answered: { status, code } for a
// reply, { error } with the socket's error code otherwise (ECONNREFUSED: it never reached the
// server; ECONNRESET and the like: it may have). No retries, so no request is sent twice.
function tryGet(base, p, token, agent) {
  return new Promise((resolve) => {
    const req = http.get(base + '/api/v1' + p, { agent, headers: token ? { Authorization: 'Bearer ' + token } : {} }, (res) => {
      const chunks = [];
      res.on('data', (d) => chunks.push(d));
      res.on('error', (e) => resolve({ error: e.code || 'ECONNRESET' }));
      res.on('end', () => {
        let code;
        try { code = JSON.parse(Buffer.concat(chunks).toString()).code; } catch { code = 'not JSON'; }
        resolve({ status: res.statusCode, code });
      });
    });
    req.on('error', (e) => resolve({ error: e.code || e.message }));
  });
}

// A bare TCP connection to the server at `base`, for the limits of the server core, where an
// HTTP client would hide the bytes and the timing. `text()` is what arrived so far, `dataAt()`
// when the last of it came; `closed` resolves with all of it once the server ends the connection
// (a reset counts as an end).
function rawConnect(base, { localAddress } = {}) {
  const u = new URL(base);
  return new Promise((resolve, reject) => {
    const sock = net.connect({ host: u.hostname, port: Number(u.port), localAddress });
    const chunks = [];
    const text = () => Buffer.concat(chunks).toString('latin1');
    let closedAt = null;
    let dataAt = null;
    const closed = new Promise((res) => sock.once('close', () => { closedAt = Date.now(); res(text()); }));
    sock.on('data', (d) => { chunks.push(d); dataAt = Date.now(); });
    sock.on('error', () => {});
    sock.once('error', reject);
    sock.once('connect', () => resolve({ sock, closed, text, closedAt: () => closedAt, dataAt: () => dataAt }));
  });
}

// Streams a chunked request body of `total` bytes (4 KiB chunks) on a rawConnect connection, as
// a client that reads while it sends: between writes the event loop gets to read, and sending
// stops at the first byte of a reply, at the end of the connection or after 20 s without
// progress. Returns the bytes handed to the socket.
async function streamChunked(c, total) {
  const chunk = Buffer.concat([Buffer.from('1000\r\n'), Buffer.alloc(4096, 'a'), Buffer.from('\r\n')]);
  const piece = Buffer.concat(Array(16).fill(chunk));
  const stalled = sleep(20000).then(() => 'stalled');
  let sent = 0;
  while (sent < total && c.closedAt() === null && c.text() === '') {
    const more = c.sock.write(piece);
    sent += 16 * 4096;
    await new Promise((r) => setImmediate(r));
    if (!more && (await Promise.race([new Promise((r) => c.sock.once('drain', () => r('drain'))), c.closed, stalled])) !== 'drain') break;
  }
  return sent;
}

// The first HTTP reply in raw bytes: status, headers (lower-case names), body and its JSON code.
function parseReply(raw) {
  const m = /^HTTP\/1\.[01] (\d{3})[^\r\n]*\r\n([\s\S]*?)\r\n\r\n/.exec(raw);
  if (!m) return null;
  const headers = {};
  for (const line of m[2].split('\r\n')) {
    const i = line.indexOf(':');
    if (i > 0) headers[line.slice(0, i).trim().toLowerCase()] = line.slice(i + 1).trim();
  }
  let body = raw.slice(m[0].length);
  if (headers['content-length'] !== undefined) body = body.slice(0, Number(headers['content-length']));
  let code;
  try { code = JSON.parse(Buffer.from(body, 'latin1').toString()).code; } catch { /* not an envelope */ }
  return { status: Number(m[1]), headers, body, code };
}

// A figure from /proc/PID/status, in kB (VmRSS, VmHWM, ...).
function procStatusKb(pid, field) {
  const m = new RegExp('^' + field + ':\\s+(\\d+) kB', 'm').exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : NaN;
}

// The open-file limits of a process: { soft, hard }.
function nofile(pid = 'self') {
  const m = /^Max open files\s+(\d+|unlimited)\s+(\d+|unlimited)/m.exec(fs.readFileSync(`/proc/${pid}/limits`, 'utf8'));
  const n = (v) => (v === 'unlimited' ? Infinity : Number(v));
  return { soft: n(m[1]), hard: n(m[2]) };
}

// pg_ctl on the test cluster of tests/service/pgcluster.sh (which exports where it is), or null
// when the cluster is not ours to restart. `ctl('stop', 'immediate')` is a crash of the server:
// no checkpoint, its processes ended at once. `restart` also starts a stopped cluster, with the
// options it last ran with.
function pgCtl() {
  const { TARSEL_TEST_PG_BIN: bin, TARSEL_TEST_PG_DATA: data, TARSEL_TEST_PG_USER: user } = process.env;
  if (!bin || !data) return null;
  return (action, mode = 'fast') => new Promise((resolve, reject) => {
    const args = [path.join(bin, 'pg_ctl'), '-D', data, '-w', '-m', mode, '-l', path.join(data, '..', 'run', 'log'), action];
    const [file, argv] = user ? ['runuser', ['-u', user, '--', ...args]] : [args[0], args.slice(1)];
    execFile(file, argv, (err, stdout, stderr) => (err ? reject(new Error(stderr || err.message)) : resolve()));
  });
}

module.exports = {
  BIN, CLIENT_ID, DEMO_PASSWORD, backends, newStore, prepareStore, addUser, cli, startServer, call, post, get,
  beginDevice, poll, PageClient, signIn, sleep, tryGet, rawConnect, streamChunked, parseReply, procStatusKb, nofile, pgCtl,
};
