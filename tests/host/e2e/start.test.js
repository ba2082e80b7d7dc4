'use strict';
// The run command tools/start.sh under Xvfb: without TARSEL_API_BASE it prepares and starts the local
// data service, points the window at it and stops it when the window closes, leaving no process
// behind; a TARSEL_API_BASE of the user's own is left alone and starts no service.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const { ROOT, PROGRAM, XTOOL, TITLE, freePort, startXvfb, makeHome, waitFor, findWindows } = require('./lib');
const svc = require('../../service/lib');

let x, home;

test.before(async () => {
  x = await startXvfb();
  home = makeHome();
});

test.after(async () => {
  if (x) await x.stop();
  if (home) home.remove();
});

const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };
const groupAlive = (pgid) => { try { process.kill(-pgid, 0); return true; } catch { return false; } };
const group = (pgid) => execFileSync('ps', ['-o', 'pid=,comm=', '-g', String(pgid)]).toString().trim().replace(/\s+/g, ' ');
// The web view's helper processes end a moment after the program.
const groupEnds = (pgid, what) => waitFor(what + ' to end', () => !groupAlive(pgid) || null, { timeout: 10000 })
  .catch(() => assert.fail(what + ' left behind: ' + group(pgid)));
const environ = (pid) => Object.fromEntries(fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean)
  .map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]));
const children = (pid) => execFileSync('ps', ['-o', 'pid=,comm=', '--ppid', String(pid)]).toString()
  .split('\n').filter(Boolean).map((l) => { const [p, comm] = l.trim().split(/\s+/); return { pid: Number(p), comm }; });

// Runs the command in a process group of its own; `close()` closes its window and waits for the end.
function runStart(extraEnv) {
  // A desktop session has its bus; without one GLib would start a bus of its own for the display,
  // which outlives the program. A bus address that leads nowhere keeps the run to its own processes.
  const env = {
    ...home.env(x.display), DBUS_SESSION_BUS_ADDRESS: 'unix:path=' + path.join(home.home, 'no-bus'),
    TARSEL_PROGRAM: PROGRAM, TARSEL_SERVICE_BIN: svc.BIN, ...extraEnv,
  };
  if (!('TARSEL_API_BASE' in extraEnv)) delete env.TARSEL_API_BASE;
  const proc = spawn('bash', [path.join(ROOT, 'tools', 'start.sh')], { env, detached: true, stdio: ['ignore', 'ignore', 'pipe'] });
  proc.err = '';
  proc.stderr.on('data', (d) => { proc.err += d; });
  proc.ended = new Promise((r) => proc.on('exit', (code, signal) => r({ code, signal })));
  proc.window = () => waitFor('the window', () => findWindows(x.display, TITLE)[0], { timeout: 90000, interval: 250 })
    .catch((e) => assert.fail(e.message + '; the command said: ' + proc.err));
  proc.close = async (xid) => {
    execFileSync(XTOOL, ['close', xid], { env: { ...process.env, DISPLAY: x.display } });
    const timer = setTimeout(() => { try { process.kill(-proc.pid, 'SIGKILL'); } catch { /* gone */ } }, 20000);
    const end = await proc.ended;
    clearTimeout(timer);
    return end;
  };
  return proc;
}

test('start.sh starts the demo data service for the window and stops only it; a user\'s own address is kept', async () => {
  const port = await freePort();
  const run = runStart({ TARSEL_SERVICE_PORT: String(port) });
  try {
    await waitFor('the service to start', () => run.err.includes('本机数据服务已启动'), { timeout: 60000 });
    const root = `http://127.0.0.1:${port}`;
    assert.match(run.err, new RegExp(`${root}/device`));
    const password = /账号 demo，密码 (\S+)/.exec(run.err)[1];

    const xid = await run.window();
    const kids = children(run.pid);
    const program = kids.find((k) => k.comm === 'tarsel-kline');
    const service = kids.find((k) => k.comm === 'tarsel-service');
    assert.ok(program && service, JSON.stringify(kids));
    assert.equal(environ(program.pid).TARSEL_API_BASE, root + '/api/v1');

    // The service answers the contract on loopback, and the printed demo account signs in.
    const refused = await (await fetch(root + '/api/v1/bars/daily/probe?ts_code=000001.SZ')).json();
    assert.equal(refused.code, 40101);
    const web = new svc.PageClient(root);
    await web.req('GET', '/device');
    const signedIn = await web.req('POST', '/device/login', { csrf: web.csrf, account: 'demo', password, user_code: '' });
    assert.equal(signedIn.status, 303);

    const dir = path.join(home.home, '.local', 'share', 'TarselVadavPattern', 'service');
    assert.equal(fs.statSync(path.join(dir, 'demo-account.txt')).mode & 0o777, 0o600);
    assert.equal(fs.statSync(dir).mode & 0o777, 0o700);

    assert.deepEqual(await run.close(xid), { code: 0, signal: null });
    await waitFor('the service to stop', () => !alive(service.pid), { timeout: 10000 });
    await groupEnds(run.pid, 'the command\'s processes');
    await groupEnds(service.pid, 'the service\'s processes');
  } finally {
    try { process.kill(-run.pid, 'SIGKILL'); } catch { /* ended */ }
  }

  // The user's own address: used as given, no service started, nothing prepared again.
  const before = fs.readFileSync(path.join(home.home, '.local', 'share', 'TarselVadavPattern', 'service', 'demo-account.txt'), 'utf8');
  const own = 'http://127.0.0.1:9/api/v1';
  const second = runStart({ TARSEL_API_BASE: own, TARSEL_SERVICE_PORT: String(port) });
  try {
    const xid = await second.window();
    // The command hands over to the program itself.
    assert.equal(environ(second.pid).TARSEL_API_BASE, own);
    assert.deepEqual(children(second.pid).filter((k) => k.comm === 'tarsel-service'), []);
    assert.doesNotMatch(second.err, /本机数据服务已启动/);
    assert.deepEqual(await second.close(xid), { code: 0, signal: null });
    await groupEnds(second.pid, 'the program\'s processes');
  } finally {
    try { process.kill(-second.pid, 'SIGKILL'); } catch { /* ended */ }
  }
  assert.equal(fs.readFileSync(path.join(home.home, '.local', 'share', 'TarselVadavPattern', 'service', 'demo-account.txt'), 'utf8'), before);
});
