'use strict';
// The shipped program itself: its window as X11 reports it, closing, a second instance, and the
// starts it refuses (no display, a data-service address it cannot use).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const { ROOT, PROGRAM, XTOOL, TITLE, startXvfb, makeHome, waitFor, xprop, xwininfo, findWindows } = require('./lib');

let x, home;
const running = new Set();

test.before(async () => {
  x = await startXvfb();
  home = makeHome();
});

test.afterEach(() => {
  for (const proc of running) proc.kill('SIGKILL');
  running.clear();
});

test.after(async () => {
  if (x) await x.stop();
  if (home) home.remove();
});

function startProgram(env = home.env(x.display)) {
  const proc = spawn(PROGRAM, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  proc.stderrText = '';
  proc.stderr.on('data', (d) => { proc.stderrText += d; });
  proc.ended = new Promise((r) => proc.on('exit', (code, signal) => { running.delete(proc); r({ code, signal }); }));
  running.add(proc);
  return proc;
}

async function closeAndWait(proc, xid) {
  execFileSync(XTOOL, ['close', xid], { env: { ...process.env, DISPLAY: x.display } });
  const timer = setTimeout(() => proc.kill('SIGKILL'), 15000);
  const end = await proc.ended;
  clearTimeout(timer);
  return end;
}

test('one centred window with the title, size, minimum size and icon; closing it ends the process', async () => {
  const proc = startProgram();
  const [xid] = await waitFor('the main window', () => {
    const ids = findWindows(x.display, TITLE);
    return ids.length ? ids : null;
  });
  const geometry = await waitFor('the window on screen', () => {
    const g = xwininfo(x.display, xid);
    return g.viewable ? g : null;
  });
  assert.deepEqual(geometry, { x: (1920 - 1280) / 2, y: (1080 - 880) / 2, width: 1280, height: 880, viewable: true });

  const hints = xprop(x.display, xid, 'WM_NORMAL_HINTS');
  assert.match(hints, /program specified minimum size: 900 by 620/);
  assert.doesNotMatch(hints, /maximum size/);
  const props = xprop(x.display, xid, 'WM_CLASS', 'WM_WINDOW_ROLE', '_NET_WM_ICON');
  assert.match(props, /WM_CLASS\(STRING\) = "com\.velmora\.klinepattern"/);
  assert.match(props, /WM_WINDOW_ROLE\(STRING\) = "main"/);
  const iconSizes = [...props.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => m[1] + 'x' + m[2]).sort();
  assert.deepEqual(iconSizes, ['16x16', '32x32', '48x48']);

  // The page draws: look for the dark theme and some rise-red pixels once the first chart is up.
  const shot = path.join(ROOT, 'tests', 'out', 'desktop-window.png');
  fs.mkdirSync(path.dirname(shot), { recursive: true });
  await waitFor('the first chart on screen', () => {
    execFileSync('import', ['-window', xid, shot], { env: { ...process.env, DISPLAY: x.display } });
    const stats = execFileSync('convert', [shot, '-fill', 'white', '+opaque', '#e2615f', '-fill', 'black', '-opaque', '#e2615f',
      '-format', '%[fx:mean]', 'info:']).toString();
    return Number(stats) < 0.999;  // some pixels of the rise colour
  }, { timeout: 20000, interval: 500 });

  assert.equal(proc.exitCode, null, 'still running');
  const end = await closeAndWait(proc, xid);
  assert.deepEqual(end, { code: 0, signal: null });
  assert.equal(proc.stderrText, '');
  assert.deepEqual(findWindows(x.display, TITLE), []);
});

test('a second start opens a second, independent window', async () => {
  const first = startProgram();
  const second = startProgram();
  const ids = await waitFor('two windows', () => {
    const found = findWindows(x.display, TITLE);
    return found.length === 2 ? found : null;
  });
  for (const id of ids) execFileSync(XTOOL, ['close', id], { env: { ...process.env, DISPLAY: x.display } });
  const timer = setTimeout(() => { first.kill('SIGKILL'); second.kill('SIGKILL'); }, 15000);
  const ends = await Promise.all([first.ended, second.ended]);
  clearTimeout(timer);
  for (const end of ends) assert.deepEqual(end, { code: 0, signal: null });
});

test('without a display the start-up failure is reported on standard error', async () => {
  const env = home.env(x.display);
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const proc = startProgram(env);
  const end = await proc.ended;
  assert.notEqual(end.code, 0);
  assert.match(proc.stderrText, /^TarselK线形态识别启动失败: \S/);
});

test('--version prints the name and version and opens nothing, even without a display or a home', async () => {
  const { version } = JSON.parse(fs.readFileSync(path.join(ROOT, 'contract', 'online.json'), 'utf8'));
  const run = spawnSync(PROGRAM, ['--version'], { env: { PATH: process.env.PATH }, encoding: 'utf8' });
  assert.deepEqual([run.status, run.stdout, run.stderr], [0, `TarselK线形态识别 ${version}\n`, '']);
  assert.deepEqual(findWindows(x.display, TITLE), []);
});

test('a TARSEL_API_BASE that is no usable address is refused at start, before any window', async () => {
  const table = [
    ['/', '缺少“://”'],  // the trailing "/" removed, the page's paths would name the host
    ['127.0.0.1:8710/api/v1', '缺少“://”'],
    ['http://', '主机名为空'],
    ['http://127.0.0.1:99999/api/v1', '端口应为 0 到 65535 之间的整数'],
  ];
  for (const [value, problem] of table) {
    const proc = startProgram({ ...home.env(x.display), TARSEL_API_BASE: value });
    assert.deepEqual(await proc.ended, { code: 1, signal: null }, value);
    assert.equal(proc.stderrText, `TarselK线形态识别启动失败: 环境变量 TARSEL_API_BASE 的值“${value}”不是可用的服务地址：` +
      `${problem}。应写成 协议://主机[:端口][/路径]，例如 http://127.0.0.1:8710/api/v1\n`);
  }
  assert.deepEqual(findWindows(x.display, TITLE), []);
});
