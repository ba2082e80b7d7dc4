'use strict';
// Shared pieces of the desktop end-to-end tests: a private X server, the harness (the
// program's own shell driven over stdin/stdout), the real program, X11 queries and a fake
// default link handler.
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const net = require('node:net');
const path = require('node:path');
const readline = require('node:readline');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const BUILD = process.env.TARSEL_BUILD_DIR || path.join(ROOT, 'build', 'test');
const PROGRAM = path.join(BUILD, 'tarsel-kline');
const HARNESS = path.join(BUILD, 'tests', 'host', 'tarsel-e2e-harness');
const XTOOL = path.join(BUILD, 'tests', 'host', 'tarsel-e2e-xtool');
const EXPORT_DIR_NAME = 'TarselK线形态识别';
// The main window's title, as the window manager sees it.
const TITLE = 'TarselK线形态识别 · 本地离线 / 在线取数';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(what, fn, { timeout = 15000, interval = 100 } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(interval);
  }
}

// An X server of our own, so nothing depends on the caller's display.
// A loopback port that was free a moment ago (nothing listens on it once this resolves).
function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function startXvfb() {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await new Promise((resolve, reject) => {
    let buf = '';
    proc.stdio[3].on('data', (d) => {
      buf += d;
      if (buf.includes('\n')) resolve(':' + buf.trim());
    });
    proc.on('exit', (code) => reject(new Error('Xvfb exited with ' + code)));
  });
  return {
    display,
    stop: () => new Promise((r) => { if (proc.exitCode !== null) return r(); proc.once('exit', r); proc.kill(); }),
  };
}

// A temporary home with a fake `xdg-open` first on PATH that records every address it gets.
// `extra` (an object, or a function giving one at each start) adds to the program's environment;
// a variable given as undefined is left out (DBUS_SESSION_BUS_ADDRESS, say, for no session bus).
function makeHome(extra = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tarsel-e2e-'));
  const bin = path.join(home, 'bin');
  fs.mkdirSync(bin);
  const log = path.join(home, 'opened.log');
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  return {
    home,
    exportDir: path.join(home, 'Downloads', EXPORT_DIR_NAME),
    opened: () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
    env: (display) => withExtra({
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_DATA_HOME: path.join(home, '.local', 'share'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
      PATH: bin + ':' + process.env.PATH,
      DISPLAY: display,
      NO_AT_BRIDGE: '1',
      LC_ALL: 'C.UTF-8',
      // The data service, unless a test starts one: a loopback port where nothing listens, so
      // no test reaches any other address.
      TARSEL_API_BASE: 'http://127.0.0.1:1/api/v1',
      http_proxy: '', https_proxy: '', HTTPS_PROXY: '', ALL_PROXY: '', all_proxy: '',
      ASAN_OPTIONS: 'detect_leaks=0',
    }, extra),
    remove: () => fs.rmSync(home, { recursive: true, force: true }),
  };
}

function withExtra(env, extra) {
  for (const [k, v] of Object.entries(typeof extra === 'function' ? extra() : extra)) {
    if (v === undefined) delete env[k];
    else env[k] = v;
  }
  return env;
}

class Harness {
  // `harness` names another build's harness (the desktop benchmark compares two builds).
  static async start(display, home, harness = HARNESS) {
    const h = new Harness();
    h.proc = spawn(harness, [], { env: home.env(display), stdio: ['pipe', 'pipe', 'pipe'] });
    h.stderr = '';
    h.console = [];
    h.proc.stderr.on('data', (d) => { h.stderr += d; });
    h.pending = new Map();
    h.events = [];
    h.nextId = 1;
    h.exited = new Promise((r) => h.proc.on('exit', (code, signal) => r({ code, signal })));
    readline.createInterface({ input: h.proc.stdout }).on('line', (line) => {
      if (!line.startsWith('@@')) { h.console.push(line); return; }
      const msg = JSON.parse(line.slice(2));
      if (msg.id && h.pending.has(msg.id)) {
        const { resolve, reject } = h.pending.get(msg.id);
        h.pending.delete(msg.id);
        msg.ok ? resolve(msg.value) : reject(new Error(msg.error));
      } else if (msg.event) {
        h.events.push(msg);
      }
    });
    await waitFor('the page to load', () => h.events.some((e) => e.event === 'loaded'), { timeout: 30000 });
    return h;
  }

  request(op, extra = {}) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.proc.stdin.write(JSON.stringify({ id, op, ...extra }) + '\n');
    });
  }

  // Runs `js` as the body of an async function in the page and returns its (JSON) value.
  eval(js) { return this.request('eval', { js }); }
  state() { return this.request('state'); }

  async stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      this.proc.stdin.end();
      const t = setTimeout(() => this.proc.kill('SIGKILL'), 10000);
      await this.exited;
      clearTimeout(t);
    }
  }
}

// X11 query tools; their complaints end up in the thrown error, not on the test output.
const x11 = (display) => ({ env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'pipe'] });

function xprop(display, xid, ...props) {
  return execFileSync('xprop', ['-id', String(xid), ...props], x11(display)).toString();
}

function xwininfo(display, xid) {
  const out = execFileSync('xwininfo', ['-id', String(xid)], x11(display)).toString();
  const num = (label) => Number(new RegExp(label + ':\\s+(-?\\d+)').exec(out)[1]);
  return {
    x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height'),
    viewable: /Map State: IsViewable/.test(out),
  };
}

// Top-level windows whose title is `title`, as X reports them.
function findWindows(display, title) {
  const out = execFileSync('xwininfo', ['-root', '-children'], x11(display)).toString();
  const ids = [];
  for (const line of out.split('\n')) {
    const m = /^\s+(0x[0-9a-f]+) "(.*)":/.exec(line);
    if (m && m[2] === title) ids.push(m[1]);
  }
  return ids;
}

function xdotool(display, ...args) {
  return execFileSync('xdotool', args.map(String), {
    env: { ...process.env, DISPLAY: display },
    stdio: ['ignore', 'pipe', 'ignore'],  // it warns about focus on a display without a window manager
  }).toString();
}

// The usual setting of a test file: Xvfb, a temporary HOME and the harness window on it, as
// { x, home, h }. What was started is stopped again if a later step fails.
async function openWindow(homeExtra) {
  const w = {};
  try {
    w.x = await startXvfb();
    w.home = makeHome(homeExtra);
    w.h = await Harness.start(w.x.display, w.home);
    return w;
  } catch (e) {
    await closeWindow(w);
    throw e;
  }
}

async function closeWindow(w) {
  if (!w) return;
  if (w.h) await w.h.stop();
  if (w.x) await w.x.stop();
  if (w.home) w.home.remove();
}

module.exports = {
  ROOT, BUILD, PROGRAM, HARNESS, XTOOL, EXPORT_DIR_NAME, TITLE,
  sleep, waitFor, freePort, startXvfb, makeHome, Harness, openWindow, closeWindow, xprop, xwininfo, findWindows, xdotool,
};
