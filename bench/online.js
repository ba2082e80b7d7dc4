'use strict';
// Online round trip benchmark. Prints figures; asserts nothing. Run by hand:
//
//   node bench/online.js [--runs N]     (after tools/deps.sh; builds build/bench-online and build/service)
//
// The page's `api_request` through the real bridge of the desktop shell (Release build under Xvfb)
// against the real data service on loopback, for the probe and for a fetch of about 2,500 bars,
// beside the same exchange made by `curl` from the shell with the same headers and a token of the
// same account. Both open a fresh connection per exchange. Reported: median and p95 of the page's
// own round trip (performance.now() around the awaited call; WebKit rounds it to whole
// milliseconds, so the mean is shown too), of curl's time_total (transfer only) and of curl's wall
// time (process start included), and the host's extra time over curl.
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const ROOT = path.resolve(__dirname, '..');
const BUILD = path.join(ROOT, 'build', 'bench-online');
process.env.TARSEL_BUILD_DIR = BUILD;  // read by the end-to-end helpers when they load
const e2e = require('../tests/host/e2e/lib.js');
const svc = require('../tests/service/lib.js');
const RUNS = Number((process.argv.join(' ').match(/--runs[ =](\d+)/) || [])[1] || 30);

const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const p95 = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * 0.95))]; };
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
const f = (x, d = 2) => x.toFixed(d);

function build() {
  const jobs = String(os.cpus().length);
  const quiet = { stdio: ['ignore', 'ignore', 'inherit'] };
  execFileSync('cmake', ['-S', ROOT, '-B', BUILD, '-DCMAKE_BUILD_TYPE=Release', '-DBUILD_TESTING=ON'], quiet);
  execFileSync('cmake', ['--build', BUILD, '-j', jobs, '--target', 'tarsel-e2e-harness'], quiet);
  const service = path.join(ROOT, 'build', 'service');
  execFileSync('cmake', ['-S', path.join(ROOT, 'service'), '-B', service, '-DCMAKE_BUILD_TYPE=Release'], quiet);
  execFileSync('cmake', ['--build', service, '-j', jobs], quiet);
}

function curlOnce(url, token) {
  const start = process.hrtime.bigint();
  const out = execFileSync('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code} %{time_total}', '--noproxy', '*',
    '-A', 'TarselVadavPattern/0.1.2', '-H', 'Accept: application/json', '-H', 'X-Client-Version: desktop/0.1.2',
    '-H', 'Authorization: Bearer ' + token, url]).toString().trim().split(' ');
  const wall = Number(process.hrtime.bigint() - start) / 1e6;
  if (out[0] !== '200') throw new Error('curl got HTTP ' + out[0]);
  return { transfer: Number(out[1]) * 1000, wall };
}

async function main() {
  build();
  const store = svc.prepareStore('sqlite');
  const user = svc.addUser(store.db, 'bench', { monthly: 1000000, daily: 0, devices: 10 });
  const server = await svc.startServer(store.db, ['--no-access-log', '--rate-limit', '0']);
  const apiBase = server.url + '/api/v1';
  const x = await e2e.startXvfb();
  const home = e2e.makeHome();
  const plainEnv = home.env;
  home.env = (display) => {
    const env = { ...plainEnv(display), TARSEL_API_BASE: apiBase };
    delete env.DBUS_SESSION_BUS_ADDRESS;
    for (const p of ['http_proxy', 'https_proxy', 'HTTPS_PROXY', 'ALL_PROXY', 'all_proxy']) delete env[p];
    return env;
  };
  const h = await e2e.Harness.start(x.display, home);
  try {
    const invoke = (command, args) => h.eval(`return await window.tarselHost.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);
    // Sign the host in through its own commands, and get a token of the same account for curl.
    const status = JSON.parse(await invoke('auth_status', {}));
    const begin = JSON.parse(await invoke('auth_begin', {}));
    const page = new svc.PageClient(server.url);
    await page.login(user.account, user.password);
    await page.decide(begin.data.user_code, 'approve');
    const poll = JSON.parse(await invoke('auth_poll', { deviceCode: begin.data.device_code, deviceId: status.device_id }));
    if (poll.data.status !== 'authorized') throw new Error('host sign-in failed: ' + JSON.stringify(poll));
    const { access } = await svc.signIn(server.url, user);

    const cases = [
      ['probe', '/bars/daily/probe?ts_code=600000.SH&start_date=20150101&end_date=20241231'],
      ['2,500-bar fetch', '/bars/daily?ts_code=000001.SZ&start_date=20150501&end_date=20241231&adjust=qfq&format=array'],
    ];
    console.log(`online round trip, ${RUNS} runs each (after 5 warm-up runs), loopback, ms`);
    for (const [label, p] of cases) {
      const host = await h.eval(`
        const args = { method: 'GET', path: ${JSON.stringify(p)}, body: null, needAuth: true };
        const times = [];
        let last;
        for (let i = 0; i < ${RUNS} + 5; i++) {
          const t0 = performance.now();
          last = await window.tarselHost.invoke('api_request', args);
          const t1 = performance.now();
          if (i >= 5) times.push(t1 - t0);
        }
        const reply = JSON.parse(last);
        return { times, code: reply.code, rows: reply.data && (reply.data.bars ? reply.data.bars.length : reply.data.count), bytes: last.length };`);
      if (host.code !== 0) throw new Error(label + ': host got code ' + host.code);
      for (let i = 0; i < 5; i++) curlOnce(apiBase + p, access);
      const curl = Array.from({ length: RUNS }, () => curlOnce(apiBase + p, access));
      const hostMed = median(host.times);
      const transfer = curl.map((c) => c.transfer);
      const wall = curl.map((c) => c.wall);
      console.log(`  ${label} (${host.rows} ${label === 'probe' ? 'bars counted' : 'bars'}, reply ${host.bytes} bytes)`);
      const row = (name, xs) => console.log(`    ${name.padEnd(29)} median ${f(median(xs))}  mean ${f(mean(xs))}  p95 ${f(p95(xs))}`);
      row('host api_request via bridge', host.times);
      row('curl time_total', transfer);
      row('curl wall (process incl.)', wall);
      console.log(`    host − curl time_total        median ${f(hostMed - median(transfer))}  mean ${f(mean(host.times) - mean(transfer))}` +
                  `   ratio of medians ${f(hostMed / median(transfer))}×`);
    }
  } finally {
    await h.stop();
    await x.stop();
    await server.stop();
    store.drop();
    home.remove();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
