'use strict';
// The per-user installer (tools/windows/installer.nsi) built by make-installer.sh, installed and
// uninstalled silently in a fresh wine prefix of its own, which has no WebView2 runtime.
// Inputs: TARSEL_INSTALLER_PROGRAM (a built tarsel-kline.exe) and TARSEL_INSTALLER_LOADER
// (WebView2Loader.dll); without them the wine part is skipped.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { setTimeout: sleep } = require('node:timers/promises');

const ROOT = path.join(__dirname, '..', '..', '..');
const MAKE = path.join(ROOT, 'tools', 'windows', 'make-installer.sh');
const PRODUCT = 'TarselK线形态识别';
const UNINSTALL_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.velmora.klinepattern';
const WEBVIEW2_CLIENT = 'Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}';
const PROGRAM = process.env.TARSEL_INSTALLER_PROGRAM;
const LOADER = process.env.TARSEL_INSTALLER_LOADER;

const { version: VERSION } = JSON.parse(fs.readFileSync(path.join(ROOT, 'contract', 'online.json'), 'utf8'));

const make = (...args) => spawnSync('bash', [MAKE, ...args], { encoding: 'utf8', timeout: 60000 });

test('make-installer.sh stops on a missing input and writes nothing', () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarsel-make-installer-'));
  try {
    const present = path.join(tmp, 'present.bin');
    fs.writeFileSync(present, 'x');
    const absent = path.join(tmp, 'absent.bin');
    const out = path.join(tmp, 'out');
    const cases = [
      { name: 'program', args: [absent, present, out], says: absent },
      { name: 'loader', args: [present, absent, out], says: absent },
      { name: 'output folder', args: [present, present], says: 'usage' },
    ];
    for (const c of cases) {
      const r = make(...c.args);
      assert.notEqual(r.status, 0, c.name);
      assert.match(r.stderr, new RegExp(c.says.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')), c.name);
      assert.equal(r.stdout, '', c.name);
    }
    assert.equal(fs.existsSync(out), false);
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});

const skip = PROGRAM && LOADER ? false
  : 'TARSEL_INSTALLER_PROGRAM and TARSEL_INSTALLER_LOADER are not set (the built tarsel-kline.exe and WebView2Loader.dll)';

test.describe('the installer under wine', { skip }, () => {
  let tmp, prefix, setup, env, appData, localAppData;

  const wine = (args, timeout = 60000) => {
    const r = spawnSync('wine', args, { env, encoding: 'utf8', timeout });
    assert.equal(r.error, undefined, `wine ${args.join(' ')}: ${r.error}`);
    return r;
  };
  // For what a process of the prefix finishes after the one the test started has returned: the
  // uninstaller run from the Apps entry goes on from its copy in %TEMP%.
  const eventually = async (what, check, ms = 30000) => {
    for (const end = Date.now() + ms; !check();) {
      if (Date.now() > end) assert.fail(`${what}: not so after ${ms / 1000} s`);
      await sleep(100);
    }
  };
  const unixPath = (winPath) => {
    const r = spawnSync('winepath', ['-u', winPath], { env, encoding: 'utf8', timeout: 30000 });
    assert.equal(r.status, 0, r.stderr);
    return r.stdout.trim();
  };
  const unixToWin = (p) => {
    const r = spawnSync('winepath', ['-w', p], { env, encoding: 'utf8', timeout: 30000 });
    assert.equal(r.status, 0, r.stderr);
    return r.stdout.trim();
  };
  const startMenu = () => path.join(appData, 'Microsoft', 'Windows', 'Start Menu', 'Programs');
  const shortcut = () => path.join(startMenu(), `${PRODUCT}.lnk`);
  const opened = () => path.join(prefix, 'drive_c', 'opened-urls.txt');

  // The key's values as reg export writes them (UTF-16).
  const regValues = (key) => {
    const file = path.join(tmp, 'export.reg');
    fs.rmSync(file, { force: true });
    const r = wine(['reg', 'export', key, 'Z:' + file.replace(/\//g, '\\'), '/y']);
    assert.equal(r.status, 0, `reg export ${key}: ${r.stdout}${r.stderr}`);
    const values = {};
    for (const line of fs.readFileSync(file, 'utf16le').split(/\r?\n/)) {
      const m = /^"((?:[^"\\]|\\.)*)"=(?:"((?:[^"\\]|\\.)*)"|dword:([0-9a-f]{8}))$/.exec(line);
      if (!m) continue;
      const unescape = (s) => s.replace(/\\(.)/g, '$1');
      values[unescape(m[1])] = m[3] === undefined ? unescape(m[2]) : parseInt(m[3], 16);
    }
    return values;
  };
  const keyExists = (key, view) => wine(['reg', 'query', key, ...(view ? [view] : [])]).status === 0;

  test.before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarsel-installer-'));
    const built = make(PROGRAM, LOADER, path.join(tmp, 'out'));
    assert.equal(built.status, 0, built.stderr);
    setup = built.stdout.trim();

    prefix = path.join(tmp, 'prefix');
    env = {
      ...process.env, WINEPREFIX: prefix, WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=',
      DISPLAY: '', LC_ALL: 'C.UTF-8',
    };
    const boot = spawnSync('wineboot', ['-i'], { env, encoding: 'utf8', timeout: 120000 });
    assert.equal(boot.status, 0, `wineboot -i: ${boot.error || boot.stderr}`);
    // One server and the prefix's services for the whole run, started apart from any pipe of
    // ours: a wine process whose output is read then returns in a fraction of a second, rather
    // than when the server it started exits.
    spawnSync('wineserver', ['-p'], { env, stdio: 'ignore' });
    spawnSync('wineboot', [], { env, stdio: 'ignore', timeout: 60000 });

    const folders = wine(['cmd', '/c', 'echo %APPDATA%;%LOCALAPPDATA%']).stdout.trim().split(';');
    appData = unixPath(folders[0]);
    localAppData = unixPath(folders[1]);

    // Web links opened in this prefix are written down instead of reaching a browser.
    const record = wine(['reg', 'add', 'HKLM\\Software\\Classes\\https\\shell\\open\\command', '/ve', '/f',
      '/d', 'C:\\windows\\system32\\cmd.exe /c echo %1>> C:\\opened-urls.txt']);
    assert.equal(record.status, 0, record.stderr);
    wine(['start', 'https://example.invalid/probe']);
    await eventually('the link recorder is in place',
      () => fs.existsSync(opened()) && fs.readFileSync(opened(), 'utf8').includes('example.invalid/probe'));
    fs.rmSync(opened());
  });

  test.after(() => {
    if (env) spawnSync('wineserver', ['-k'], { env, timeout: 30000 });
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  test('the setup is named after the project version and asks for no elevation', () => {
    assert.equal(setup, path.join(tmp, 'out', `${PRODUCT}-${VERSION}-setup.exe`));
    assert.match(fs.readFileSync(setup, 'latin1'), /requestedExecutionLevel level="asInvoker"/);
  });

  // Installs silently with `/D=dir` (or the default folder), then checks what a user and the Apps
  // list see; returns the install folder on this side.
  const install = (winDir) => {
    // NSIS takes /D= unquoted, to the end of the line: one wine argument per word keeps wine from
    // quoting it.
    const args = [setup, '/S', ...(winDir ? `/D=${winDir}`.split(' ') : [])];
    const r = wine(args);
    assert.equal(r.status, 0, `installer exit: ${r.stderr}`);

    const expectedWinDir = winDir || unixToWin(path.join(localAppData, 'Programs', PRODUCT));
    const dir = unixPath(expectedWinDir);
    assert.ok(fs.readFileSync(path.join(dir, 'tarsel-kline.exe')).equals(fs.readFileSync(PROGRAM)), 'program');
    assert.ok(fs.readFileSync(path.join(dir, 'WebView2Loader.dll')).equals(fs.readFileSync(LOADER)), 'loader');
    assert.ok(fs.existsSync(path.join(dir, 'Uninstall.exe')), 'uninstaller');

    const exeWin = `${expectedWinDir}\\tarsel-kline.exe`;
    assert.ok(fs.readFileSync(shortcut()).includes(Buffer.from(exeWin, 'utf16le')), 'shortcut targets the program');

    const uninstaller = `"${expectedWinDir}\\Uninstall.exe"`;
    const values = regValues(UNINSTALL_KEY);
    const { EstimatedSize, ...named } = values;
    assert.deepEqual(named, {
      DisplayName: PRODUCT, DisplayVersion: VERSION, Publisher: 'Velmora', DisplayIcon: `${exeWin},0`,
      InstallLocation: expectedWinDir, UninstallString: uninstaller, QuietUninstallString: `${uninstaller} /S`,
      NoModify: 1, NoRepair: 1,
    });
    const kb = (fs.statSync(PROGRAM).size + fs.statSync(LOADER).size) / 1024;
    assert.ok(EstimatedSize >= Math.floor(kb), `EstimatedSize ${EstimatedSize} KB for ${kb} KB of files`);
    return { dir, values };
  };

  // Runs the uninstaller as the Apps list does, quietly, and waits until it has removed itself.
  const uninstall = async (dir, values) => {
    const [, exe, rest] = /^"([^"]+)"\s*(.*)$/.exec(values.QuietUninstallString);
    const r = spawnSync('wine', [exe, ...rest.split(' ')], { env, stdio: 'ignore', timeout: 60000 });
    assert.equal(r.status, 0, `uninstaller exit: ${r.error || r.status}`);
    await eventually('the uninstaller removed itself', () => !fs.existsSync(path.join(dir, 'Uninstall.exe')));
    assert.equal(fs.existsSync(shortcut()), false, 'shortcut left behind');
    assert.equal(keyExists(UNINSTALL_KEY), false, 'uninstall entry left behind');
  };

  test('silent install without the WebView2 runtime, then uninstall beside the user\'s own files', async () => {
    for (const [key, view] of [
      [`HKLM\\SOFTWARE\\${WEBVIEW2_CLIENT}`, '/reg:32'],
      [`HKLM\\SOFTWARE\\${WEBVIEW2_CLIENT}`, '/reg:64'],
      [`HKCU\\Software\\${WEBVIEW2_CLIENT}`],
    ]) {
      assert.equal(keyExists(key, view), false, `fresh prefix has ${key} ${view || ''}`);
    }
    const { dir, values } = install();

    // Uninstall with the user's data and a file of the user's in the program folder.
    const data = path.join(appData, 'TarselVadavPattern', 'settings.json');
    fs.mkdirSync(path.dirname(data), { recursive: true });
    fs.writeFileSync(data, '{"kept":true}');
    fs.writeFileSync(path.join(dir, '笔记.txt'), 'mine');

    await uninstall(dir, values);
    assert.deepEqual(fs.readdirSync(dir), ['笔记.txt']);
    assert.equal(fs.readFileSync(data, 'utf8'), '{"kept":true}');
    // Checked last, to leave time for a page the installer opened on its way out.
    assert.equal(fs.existsSync(opened()), false, 'the silent install opened the download page');
  });

  test('an install into a chosen folder with spaces is removed whole', async () => {
    const { dir, values } = install('C:\\Tarsel 测试\\应用 程序');
    await uninstall(dir, values);
    await eventually(`${dir} removed`, () => !fs.existsSync(dir));
    assert.ok(fs.existsSync(path.dirname(dir)), 'the parent folder is not the uninstaller\'s');
  });
});
