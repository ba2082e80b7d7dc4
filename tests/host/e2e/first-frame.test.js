'use strict';
// The first frames of the window: read from the screen from the moment X maps the window until the
// page is shown, none may be light (the theme's grey window, or the web view's white before the
// page paints), and each one shows the page's background colour.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const readline = require('node:readline');
const { XTOOL, TITLE, startXvfb, makeHome, Harness, waitFor, sleep } = require('./lib');

// A frame is light when more than this share of it is light (luma above 0.6, the tool's measure):
// the page itself has about 1 % of light pixels (its texts), a light window has them all.
const LIGHT_SHARE = 0.05;

// Starts the screen reader; resolves once it waits for the window. `stop()` ends it and gives the
// frames it read: { t (ms since the map), light, luma, common (the most frequent colour) }.
async function watchFrames(display) {
  const proc = spawn(XTOOL, ['frames', TITLE], { env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'pipe'] });
  const frames = [];
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const ended = new Promise((r) => proc.on('exit', (code) => r(code)));
  await new Promise((resolve, reject) => {
    readline.createInterface({ input: proc.stdout }).on('line', (line) => {
      if (line === 'ready') resolve();
      else frames.push(JSON.parse(line));
    });
    ended.then((code) => reject(new Error(`xtool frames ended (${code}): ${stderr}`)));
  });
  return {
    stop: async () => {
      proc.stdin.end();
      const timer = setTimeout(() => proc.kill('SIGKILL'), 10000);
      const code = await ended;
      clearTimeout(timer);
      assert.equal(code, 0, stderr);
      return frames;
    },
  };
}

test('from the moment the window is mapped until the page is shown, no frame is light and every one has the page\'s background', async () => {
  const x = await startXvfb();
  const home = makeHome();
  let h;
  try {
    const watch = await watchFrames(x.display);
    h = await Harness.start(x.display, home);
    await waitFor('the first chart on screen', () => h.eval('return window.__tarselProbe.firstChartAt || 0'), { timeout: 30000, interval: 20 });
    await sleep(300);  // some frames of the page itself
    const frames = await watch.stop();
    const background = await h.eval(`return getComputedStyle(document.documentElement).getPropertyValue('--bg').trim()`);

    assert.ok(frames.length >= 10, `frames read: ${frames.length}`);
    assert.equal(background, '#0e1317');
    const light = frames.find((f) => f.light > LIGHT_SHARE);
    assert.equal(light, undefined, 'a light frame: ' + JSON.stringify(light));
    const other = frames.find((f) => f.common !== background);
    assert.equal(other, undefined, 'a frame of another colour: ' + JSON.stringify(other));
    // The frames reach the page: its cards and chart lift the mean over the bare background's.
    const first = frames[0];
    const last = frames[frames.length - 1];
    assert.ok(last.luma > first.luma + 0.03, `first ${JSON.stringify(first)}, last ${JSON.stringify(last)}`);
  } finally {
    if (h) await h.stop();
    await x.stop();
    home.remove();
  }
});
