'use strict';
// The Windows program itself: its resources read back from the built file, and the real program
// under wine (which has no WebView2 runtime) telling the user what is missing and where to get it,
// or refusing a data-service address it cannot use.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startXvfb } = require('../e2e/lib');

const ROOT = path.join(__dirname, '..', '..', '..');
const BUILD = process.env.TARSEL_WINDOWS_BUILD || path.join(ROOT, 'build', 'windows');
const PROGRAM = path.join(BUILD, 'tarsel-kline.exe');
const READER = path.join(BUILD, 'tarsel-window-reader.exe');
// The one version, the contract's.
const { version: VERSION } = JSON.parse(fs.readFileSync(path.join(ROOT, 'contract', 'online.json'), 'utf8'));

// One resource's bytes, through icoutils' wrestool.
function resource(type, name = 1) {
  return execFileSync('wrestool', ['-x', '--raw', `--type=${type}`, `--name=${name}`, PROGRAM], { maxBuffer: 1 << 24 });
}

test('resources: version block, icon group, manifest, graphical subsystem, no mingw DLLs', () => {
  const version = resource(16).toString('utf16le');
  for (const [key, value] of [['CompanyName', 'Velmora'], ['FileDescription', 'TarselK线形态识别'],
    ['ProductName', 'TarselK线形态识别'], ['FileVersion', VERSION], ['ProductVersion', VERSION]])
    assert.ok(version.includes(key + '\0') && version.includes(value + '\0'), `${key} = ${value}`);
  // The fixed part: FILEVERSION as four 16-bit numbers after the signature 0xFEEF04BD.
  const raw = resource(16);
  const at = raw.indexOf(Buffer.from([0xbd, 0x04, 0xef, 0xfe]));
  assert.ok(at > 0);
  const [major, minor, patch] = VERSION.split('.').map(Number);
  assert.deepEqual([raw.readUInt16LE(at + 10), raw.readUInt16LE(at + 8), raw.readUInt16LE(at + 14), raw.readUInt16LE(at + 12)],
                   [major, minor, patch, 0]);

  // The icon group: three images of 16, 32 and 48 pixels (0 would mean 256).
  const group = resource(14);
  assert.equal(group.readUInt16LE(2), 1, 'an icon group');
  const count = group.readUInt16LE(4);
  const sizes = [];
  for (let i = 0; i < count; i++) sizes.push(group[6 + i * 14]);
  assert.deepEqual(sizes.sort((a, b) => a - b), [16, 32, 48]);

  const manifest = resource(24).toString('utf8');
  assert.match(manifest, /name="Microsoft\.Windows\.Common-Controls" version="6\.0\.0\.0"/);
  assert.match(manifest, /PerMonitorV2/);
  assert.match(manifest, /requestedExecutionLevel level="asInvoker"/);

  const headers = execFileSync('x86_64-w64-mingw32-objdump', ['-p', PROGRAM], { encoding: 'utf8', maxBuffer: 1 << 24 });
  assert.match(headers, /Subsystem\s+00000002\s+\(Windows GUI\)/);
  const dlls = [...headers.matchAll(/DLL Name: (\S+)/g)].map((m) => m[1].toLowerCase());
  assert.ok(dlls.includes('winhttp.dll') && dlls.includes('crypt32.dll'));
  for (const dll of dlls) assert.doesNotMatch(dll, /libstdc|libgcc|winpthread|webview2loader/, dll);
  assert.ok(fs.existsSync(path.join(BUILD, 'WebView2Loader.dll')), 'the loader ships beside the program');
});

test('without the WebView2 runtime the program says what is missing and exits non-zero', { timeout: 180000 }, async () => {
  const x = await startXvfb();
  const env = { ...process.env, DISPLAY: x.display, LC_ALL: 'C.UTF-8' };
  try {
    const program = spawn('wine', [PROGRAM], { env, stdio: 'ignore' });
    const exited = new Promise((resolve) => program.once('exit', (code) => resolve(code)));
    // Found by its title; the reader prints the dialog's texts and presses OK.
    const seen = JSON.parse(execFileSync('wine', [READER, 'TarselK线形态识别', '90'], { env, encoding: 'utf8' }).trim());
    assert.equal(seen.found, true);
    const message = seen.texts.find((t) => t.includes('WebView2'));
    assert.ok(message, JSON.stringify(seen.texts));
    assert.match(message, /本机缺少 Microsoft Edge WebView2 运行时/);
    assert.match(message, /常青版/);
    assert.match(message, /https:\/\/developer\.microsoft\.com\/microsoft-edge\/webview2\//);
    assert.equal(await exited, 3);
  } finally {
    await x.stop();
  }
});

test('a TARSEL_API_BASE that is no usable address is refused at start, before anything else', { timeout: 120000 }, async () => {
  // On a display of its own, as every program of this file: a graphical program wine starts without
  // one leaves the prefix's desktop without a display, and later windows never appear.
  const x = await startXvfb();
  try {
    const env = { ...process.env, DISPLAY: x.display, LC_ALL: 'C.UTF-8', TARSEL_API_BASE: '/' };
    const program = spawn('wine', [PROGRAM], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    program.stderr.on('data', (d) => { stderr += d; });
    assert.equal(await new Promise((resolve) => program.once('exit', (code) => resolve(code))), 1);
    assert.equal(stderr, 'TarselK线形态识别启动失败: 环境变量 TARSEL_API_BASE 的值“/”不是可用的服务地址：缺少“://”。' +
      '应写成 协议://主机[:端口][/路径]，例如 http://127.0.0.1:8710/api/v1\r\n');
  } finally {
    await x.stop();
  }
});

test('--version prints the name and version on standard output and opens no window', { timeout: 120000 }, async () => {
  // A display is there (see above), but no window may open on it.
  const x = await startXvfb();
  try {
    const env = { ...process.env, DISPLAY: x.display, LC_ALL: 'C.UTF-8' };
    const program = spawn('wine', [PROGRAM, '--version'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '', stderr = '';
    program.stdout.on('data', (d) => { stdout += d; });
    program.stderr.on('data', (d) => { stderr += d; });
    assert.equal(await new Promise((resolve) => program.once('exit', (code) => resolve(code))), 0);
    assert.deepEqual([stdout, stderr], [`TarselK线形态识别 ${VERSION}\r\n`, '']);
  } finally {
    await x.stop();
  }
});

test('without the loader beside it the program says so instead of crashing', { timeout: 180000 }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarsel-noloader-'));
  fs.copyFileSync(PROGRAM, path.join(dir, 'tarsel-kline.exe'));
  const x = await startXvfb();
  const env = { ...process.env, DISPLAY: x.display, LC_ALL: 'C.UTF-8' };
  try {
    const program = spawn('wine', [path.join(dir, 'tarsel-kline.exe')], { env, stdio: 'ignore' });
    const exited = new Promise((resolve) => program.once('exit', (code) => resolve(code)));
    const seen = JSON.parse(execFileSync('wine', [READER, 'TarselK线形态识别', '90'], { env, encoding: 'utf8' }).trim());
    assert.ok(seen.texts.some((t) => t.includes('缺少 WebView2Loader.dll')), JSON.stringify(seen.texts));
    assert.equal(await exited, 3);
  } finally {
    await x.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
