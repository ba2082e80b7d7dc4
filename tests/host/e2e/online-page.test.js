'use strict';
// The online mode as a user of the window meets it: the real program's shell and page under Xvfb
// against the real data service on loopback. The test plays the user's browser: it takes the
// address that reached the (fake) default browser, signs in on the verification page and approves
// or denies there, over HTTP.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startXvfb, makeHome, Harness, waitFor } = require('./lib');
const svc = require('../../service/lib');

let x, home, h, store, server, apiBase;
const EMPTY = { account: 'empty', password: 'password-empty' };

test.before(async () => {
  store = svc.prepareStore('sqlite');
  svc.addUser(store.db, EMPTY.account, { monthly: 0, nickname: '空额度', password: EMPTY.password });
  server = await svc.startServer(store.db, ['--no-access-log', '--rate-limit', '0']);
  apiBase = server.url + '/api/v1';
  x = await startXvfb();
  // No session bus: the credential key goes to the key file under the temporary HOME. The
  // service address is read at each start, as tests restart the service.
  home = makeHome(() => ({ TARSEL_API_BASE: apiBase, COMPUTERNAME: 'E2E-PAGE', DBUS_SESSION_BUS_ADDRESS: undefined }));
});

test.after(async () => {
  if (h) await h.stop();
  if (x) await x.stop();
  if (server) await server.stop().catch(() => {});
  if (store) store.drop();
  if (home) home.remove();
});

async function startWindow() {
  if (h) await h.stop();
  h = await Harness.start(x.display, home);
  await h.eval(`document.querySelector('#srcSwitch [data-src="online"]').click(); return true;`);
  await waitFor('the sign-in box', () => h.eval(`return !!document.querySelector('#authBox button')`));
}

const box = () => h.eval(`return document.getElementById('authBox').textContent`);
const hint = () => h.eval(`const e = document.getElementById('devHint'); return e ? e.textContent : null`);

// Clicks 扫码登录, takes the address the program handed to the browser and acts on the
// verification page as `user`. Resolves with the address and the time the decision was sent.
async function signInInBrowser(user, action = 'approve') {
  const seen = home.opened().length;
  await h.eval(`document.getElementById('btnLogin').click(); return true;`);
  const address = await waitFor('the browser to be opened', () => home.opened()[seen]);
  const url = new URL(address);
  assert.equal(url.origin, server.url);
  assert.equal(url.pathname, '/device');
  const userCode = url.searchParams.get('user_code');
  assert.match(await h.eval(`return document.querySelector('#authBox .code').textContent`), new RegExp('^' + userCode + '$'));
  const web = new svc.PageClient(server.url);
  await web.req('GET', url.pathname + url.search);
  await web.login(user.account, user.password, userCode);
  const decided = await web.decide(userCode, action);
  assert.match(decided.html, action === 'approve' ? /已授权/ : /已拒绝/);
  return { address, decidedAt: Date.now() };
}

// Fills the form and clicks the button as the user does; resolves once the fetch has ended and
// two frames have been drawn, with what the page then shows.
async function fetchBars(code, start, end, adjust) {
  return h.eval(`
    const $ = (id) => document.getElementById(id);
    $('apiCode').value = ${JSON.stringify(code)};
    $('apiStart').value = ${JSON.stringify(start)};
    $('apiEnd').value = ${JSON.stringify(end)};
    $('apiAdjust').value = ${JSON.stringify(adjust)};
    const t0 = performance.now();
    $('btnFetch').click();
    while ($('btnFetch').disabled) await new Promise((r) => setTimeout(r, 5));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const st = KP.state;
    return {
      ms: Math.round(performance.now() - t0),
      notice: $('notice').hidden ? '' : $('notice').textContent,
      source: st.source, symbol: st.symbol, bars: st.bars.length, first: st.bars.length ? st.bars[0].d : '',
      results: st.results.length, rows: $('tbody').rows.length, title: $('chartTitle').textContent,
      badge: $('adjBadge').hidden ? '' : $('adjBadge').textContent,
      auth: $('authBox').textContent, loggedIn: st.online.loggedIn,
      button: $('btnFetch').textContent,
    };`);
}

const figures = [];

test('sign in, fetch with each basis, an unknown code, restart on the stored sign-in, sign out, deny, no quota, service gone', async () => {
  await startWindow();
  assert.equal(await box(), '未登录（在线取数需登录官网账号）扫码登录');

  const { decidedAt } = await signInInBrowser({ account: 'demo', password: svc.DEMO_PASSWORD });
  await waitFor('signed in', async () => /^已登录/.test(await box()), { timeout: 20000, interval: 20 });
  figures.push(`sign-in approved → signed-in shown: ${Date.now() - decidedAt} ms`);
  const signedIn = await box();
  const userNo = await h.eval(`return KP.state.online.userNo`);
  assert.ok(userNo);
  assert.equal(signedIn, `已登录：${userNo}（演示用户）剩余额度：120 次可用 · 今日 0/50退出登录`);

  // Ten years of daily bars, adjusted forward: the chart and the hits of the whole series.
  let r = await fetchBars('000001.SZ', '2015-01-05', '2024-12-31', 'qfq');
  figures.push(`fetch of ten years (${r.bars} bars) → chart drawn: ${r.ms} ms`);
  assert.equal(r.notice, '', r.notice);
  assert.equal(r.source, 'online');
  assert.match(r.symbol, /^000001\.SZ /);
  assert.ok(r.bars > 2500, String(r.bars));
  assert.equal(r.first, '2015-01-05');
  assert.ok(r.results > 0 && r.rows > 0, JSON.stringify(r));
  assert.match(r.title, /^000001\.SZ /);
  assert.match(r.badge, /前复权/);
  assert.match(r.auth, /剩余额度：119 次可用 · 今日 1\/50/);
  assert.equal(r.button, '取数并分析');

  // Unadjusted across the 2:1 split of 2020-06-15: the ex-rights warning.
  r = await fetchBars('000001.sz', '2020-01-01', '2020-12-31', 'none');
  assert.match(r.notice, /检测到 \d+ 处疑似除权跳空/);
  assert.match(r.badge, /不复权/);
  assert.match(r.auth, /118 次可用/);

  r = await fetchBars('999999.SZ', '2020-01-01', '2020-12-31', 'qfq');
  assert.match(r.notice, /^没有找到这个代码对应的股票，请核对后重试。/);
  assert.match(r.symbol, /^000001\.SZ /, 'the previous series stays');
  assert.match(r.auth, /^已登录/);

  // A new run of the program signs in from the stored sign-in and fetches (the refresh path).
  await startWindow();
  assert.match(await box(), new RegExp(`^已登录：${userNo}`));
  r = await fetchBars('600000.SH', '2019-01-01', '2019-12-31', 'qfq');
  assert.equal(r.notice, '');
  assert.match(r.symbol, /^600000\.SH /);
  assert.match(r.auth, /117 次可用/);

  await h.eval(`document.getElementById('btnLogout').click(); return true;`);
  await waitFor('signed out', async () => (await box()) === '未登录（在线取数需登录官网账号）扫码登录');
  r = await fetchBars('600000.SH', '2019-01-01', '2019-12-31', 'qfq');
  assert.match(r.notice, /^请先登录官网账号后再取数。/);

  // Denied in the browser: the page says so, then offers the sign-in again.
  await signInInBrowser({ account: 'demo', password: svc.DEMO_PASSWORD }, 'deny');
  await waitFor('the refusal', async () => (await hint()) === '你在浏览器中拒绝了本次授权，请重新登录。', { timeout: 20000 });
  await waitFor('signed out again', async () => (await box()) === '未登录（在线取数需登录官网账号）扫码登录');

  // An account without quota: signed in, and the fetch is refused for the quota.
  await signInInBrowser(EMPTY);
  await waitFor('signed in', async () => /^已登录：.*（空额度）/.test(await box()), { timeout: 20000 });
  r = await fetchBars('600000.SH', '2019-01-01', '2019-12-31', 'qfq');
  assert.match(r.notice, /^本月免费额度已用完，下月 1 日自动重置。/);
  assert.ok(r.loggedIn);

  // The service goes away mid-session: the network message, still signed in.
  await server.stop();
  server = null;
  r = await fetchBars('600000.SH', '2019-01-01', '2019-12-31', 'qfq');
  assert.match(r.notice, /^无法连接服务器，请检查网络后重试。/);
  assert.ok(r.loggedIn);
  assert.match(r.auth, /^已登录/);
  assert.equal(h.stderr.includes('token'), false);
});

test('an authorisation code that nobody confirms expires in the panel', async () => {
  server = await svc.startServer(store.db, ['--no-access-log', '--device-ttl', '3']);
  apiBase = server.url + '/api/v1';
  await startWindow();
  await h.eval(`document.getElementById('btnLogout') && document.getElementById('btnLogout').click(); return true;`);
  await waitFor('signed out', async () => (await box()) === '未登录（在线取数需登录官网账号）扫码登录');
  await h.eval(`document.getElementById('btnLogin').click(); return true;`);
  await waitFor('the device-code panel', () => hint());
  await waitFor('expiry', async () => /^授权码已过期/.test(await hint()), { timeout: 20000 });
  await waitFor('the sign-in offered again', async () => (await box()) === '未登录（在线取数需登录官网账号）扫码登录');
  assert.equal(await h.eval(`return KP.state.online.polling || KP.state.online.timer !== null`), false);
});

test.after(() => { for (const f of figures) console.log(f); });
