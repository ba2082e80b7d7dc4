'use strict';
// Files (or folders) dragged from another program onto the harness window, as from a file manager: xtool's
// drag source at the top left corner, the pointer moved by XTEST onto `point` (page coordinates)
// and released there. Shared by the drop tests and the desktop benchmark.
const { spawn } = require('node:child_process');
const { XTOOL, sleep, xdotool, xwininfo } = require('./lib');

// Resolves once the button is released, with the time of the release; `end()` stops the source
// (keep it until the page has what it wanted: the drop's data comes from it).
async function dropFile({ x, home, h }, file, point) {
  const win = xwininfo(x.display, (await h.state()).xid);
  const source = spawn(XTOOL, ['drag-source', ...[].concat(file)], { env: home.env(x.display), stdio: ['ignore', 'pipe', 'ignore'] });
  const end = () => source.kill();
  try {
    await new Promise((resolve, reject) => {
      source.stdout.once('data', resolve);
      source.once('exit', (code) => reject(new Error('drag source exited with ' + code)));
    });
    const [tx, ty] = [Math.round(win.x + point.x), Math.round(win.y + point.y)];
    xdotool(x.display, 'mousemove', 60, 60);
    xdotool(x.display, 'mousedown', 1);
    for (let i = 1; i <= 12; i++) {
      xdotool(x.display, 'mousemove', Math.round(60 + ((tx - 60) * i) / 12), Math.round(60 + ((ty - 60) * i) / 12));
      await sleep(60);
    }
    await sleep(300);
    const releasedAt = Date.now();
    xdotool(x.display, 'mouseup', 1);
    return { releasedAt, end };
  } catch (e) {
    end();
    throw e;
  }
}

module.exports = { dropFile };
