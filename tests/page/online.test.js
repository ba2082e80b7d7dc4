'use strict';
// The sign-in box and the online fetch in Chromium against a small fake host bridge, on a fake
// clock: the device-code sign-in in each of its states, the countdown, slow_down, the poll ending
// on every way out, quota texts, the sign-out codes of a failed fetch and two overlapping fetches.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openCustom, text, plainBars, browserSuite } = require('./page-helpers');

const { browser } = browserSuite();

// The fake bridge answers each command from a queue (the last answer repeats): a reply object, or
// { error } for a rejected call, or { hold: true } for an answer the test releases with release().
function fakeHost() {
  window.__calls = [];
  window.__replies = {};
  window.__held = [];
  window.tarselHost = {
    invoke(cmd, args) {
      window.__calls.push([cmd, args]);
      // A data request's answer may be set for its stock ("/bars/daily?ts_code=…") or for its path.
      const key = cmd === 'api_request' ? args.path.split('?')[0] : cmd;
      const own = cmd === 'api_request' ? args.path.split('&')[0] : cmd;
      const q = window.__replies[own] || window.__replies[key] || [];
      const r = q.length > 1 ? q.shift() : q[0];
      if (r && r.hold) return new Promise((resolve, reject) => window.__held.push({ key, resolve, reject }));
      if (r && r.error) return Promise.reject(r.error);
      return Promise.resolve(cmd === 'auth_logout' ? '{}' : JSON.stringify(r === undefined ? null : r));
    },
  };
  window.__replies.auth_status = [{ has_cred: false, device_id: 'dev-1' }];
}

async function openOnline(t, { signedIn = false, permissions } = {}) {
  const { context, page, errors } = await openCustom(browser(), {
    contextOptions: permissions ? { permissions } : {},
    before: async (p) => {
      await p.clock.install({ time: new Date('2025-06-02T08:00:00Z') });
      await p.addInitScript(fakeHost);
    },
  });
  t.after(() => context.close());
  // From here on time moves only when the test moves it.
  await page.clock.pauseAt(new Date('2025-06-02T08:10:00Z'));
  if (signedIn) {
    await page.evaluate(() => {
      __replies.auth_status = [{ has_cred: true, user_no: 'U100', nickname: '小明', device_id: 'dev-1' }];
    });
  }
  await page.click('#srcSwitch [data-src="online"]');
  await page.waitForFunction(() => authBox.querySelector('button'));
  const api = {
    page,
    errors,
    reply: (key, ...list) => page.evaluate(([k, l]) => { __replies[k] = l; }, [key, list]),
    // Releases the oldest held answer of `key`, or the newest with { last: true }.
    release: (key, value, { last = false } = {}) => page.evaluate(([k, v, newest]) => {
      const i = newest ? __held.findLastIndex((h) => h.key === k) : __held.findIndex((h) => h.key === k);
      const h = __held.splice(i, 1)[0];
      if (v && v.error) h.reject(v.error); else h.resolve(JSON.stringify(v));
    }, [key, value, last]),
    calls: (cmd) => page.evaluate((c) => __calls.filter((x) => x[0] === c).map((x) => x[1]), cmd),
    box: () => text(page, '#authBox'),
    online: () => page.evaluate(() => {
      const o = KP.state.online;
      return { loggedIn: o.loggedIn, polling: o.polling, timer: o.timer, interval: o.interval, quota: o.quota };
    }),
    toast: () => text(page, '#toast'),
    run: (ms) => page.clock.runFor(ms),
    // Flushes promise callbacks without moving the clock.
    settle: () => page.evaluate(() => new Promise((r) => queueMicrotask(r))),
  };
  return api;
}

const BEGIN = {
  code: 0,
  msg: 'ok',
  data: {
    device_code: 'DC-1', user_code: 'BCDF-GHJK', interval: 5, expires_in: 600,
    verification_uri: 'http://127.0.0.1:8710/device', verification_uri_complete: 'http://127.0.0.1:8710/device?user_code=BCDF-GHJK',
  },
};
const begin = (data) => ({ ...BEGIN, data: { ...BEGIN.data, ...data } });
const PENDING = { code: 0, data: { status: 'authorization_pending' } };
const AUTHORIZED = {
  code: 0,
  data: { status: 'authorized', user: { user_no: 'U100', nickname: '<i>小明</i>' } },
  quota: { subscription_left: 30, grant_left: 5, point_left: 2, used_today: 3, daily_limit: 50 },
};

test('device-code sign-in: requesting, the panel, countdown at each step, slow_down, signed in, signed out', async (t) => {
  const s = await openOnline(t);
  assert.equal(await s.box(), '未登录（在线取数需登录官网账号）扫码登录');
  await s.reply('auth_begin', { hold: true });
  await s.page.click('#btnLogin');
  assert.equal(await s.box(), '正在申请授权码…');
  await s.reply('auth_poll', PENDING);
  await s.release('auth_begin', BEGIN);
  await s.page.waitForSelector('#devHint');
  assert.equal(await s.box(),
    '在浏览器打开 http://127.0.0.1:8710/device，登录官网账号后输入授权码：BCDF-GHJK打开浏览器复制授权码取消等待你在浏览器中确认…');
  assert.equal(await s.page.$eval('#authBox .devcode .code', (e) => e.textContent), 'BCDF-GHJK');
  // The browser opens by itself with the complete address.
  assert.deepEqual(await s.calls('open_external'), [{ url: BEGIN.data.verification_uri_complete }]);

  // The first poll comes after the interval, never at once; the countdown moves only at a step.
  await s.run(4900);
  assert.equal((await s.calls('auth_poll')).length, 0);
  await s.run(100);
  assert.deepEqual(await s.calls('auth_poll'), [{ deviceCode: 'DC-1', deviceId: 'dev-1' }]);
  assert.equal(await text(s.page, '#devHint'), '等待你在浏览器中确认… 剩余 9:55');
  await s.run(4000);
  assert.equal(await text(s.page, '#devHint'), '等待你在浏览器中确认… 剩余 9:55');

  // slow_down without an interval: 8 s between polls from then on.
  await s.reply('auth_poll', { code: 0, data: { status: 'slow_down' } }, PENDING);
  await s.run(1000);
  assert.equal((await s.calls('auth_poll')).length, 2);
  assert.equal((await s.online()).interval, 8);
  await s.run(7900);
  assert.equal((await s.calls('auth_poll')).length, 2);
  await s.run(100);
  assert.equal((await s.calls('auth_poll')).length, 3);
  assert.equal(await text(s.page, '#devHint'), '等待你在浏览器中确认… 剩余 9:42');

  // A slow_down that names its interval; then the grant.
  await s.reply('auth_poll', { code: 0, data: { status: 'slow_down', interval: 13 } }, AUTHORIZED);
  await s.run(8000);
  assert.equal((await s.online()).interval, 13);
  await s.run(13000);
  assert.equal((await s.calls('auth_poll')).length, 5);
  await s.page.waitForFunction(() => KP.state.online.loggedIn);
  assert.equal(await s.box(), '已登录：U100（<i>小明</i>）剩余额度：37 次可用 · 今日 3/50退出登录');
  assert.equal(await s.toast(), '登录成功');
  assert.deepEqual((await s.online()).timer, null);
  await s.run(60000);
  assert.equal((await s.calls('auth_poll')).length, 5, 'no poll after the grant');

  // Sign-out: the host is told, even a failing one signs the page out.
  await s.reply('auth_logout', { error: 'disk full' });
  await s.page.click('#btnLogout');
  await s.page.waitForFunction(() => !KP.state.online.loggedIn);
  assert.equal((await s.calls('auth_logout')).length, 1);
  assert.equal(await s.box(), '未登录（在线取数需登录官网账号）扫码登录');
  assert.equal(await s.toast(), '已退出登录');
  assert.equal((await s.online()).quota, null);
  assert.deepEqual(s.errors, []);
});

test('the poll ends on every way out (cancel, expiry, a refused poll) but not on a switch of mode; a late answer starts no second chain', async (t) => {
  const s = await openOnline(t);
  await s.reply('auth_poll', PENDING);
  const waiting = async (reply = begin({ interval: 1 })) => {
    await s.reply('auth_begin', reply);
    await s.page.click('#btnLogin');
    await s.page.waitForSelector('#devHint');
  };
  const pollsAfter = async (ms) => {
    const before = (await s.calls('auth_poll')).length;
    await s.run(ms);
    return (await s.calls('auth_poll')).length - before;
  };
  const assertStopped = async (what) => {
    const o = await s.online();
    assert.deepEqual([o.polling, o.timer], [false, null], what);
    assert.equal(await pollsAfter(120000), 0, what + ': no poll afterwards');
  };

  // interval 1 still polls every 2 s.
  await waiting();
  assert.equal(await pollsAfter(6000), 3);
  await s.page.click('#btnCancelLogin');
  assert.equal(await s.box(), '未登录（在线取数需登录官网账号）扫码登录');
  await assertStopped('cancel');

  await waiting(begin({ interval: 2, expires_in: 4 }));
  await s.run(2000);
  assert.equal(await text(s.page, '#devHint'), '等待你在浏览器中确认… 剩余 0:02');
  await s.run(2000);
  assert.equal(await text(s.page, '#devHint'), '授权码已过期，请重新登录');
  await s.run(1499);
  assert.match(await s.box(), /授权码已过期/);
  await s.run(1);
  assert.equal(await s.box(), '未登录（在线取数需登录官网账号）扫码登录');
  await assertStopped('expiry');

  // A refused poll shows the service's own message.
  await waiting();
  await s.reply('auth_poll', { code: 40014, msg: '用户拒绝授权', data: null });
  await s.run(2000);
  await s.page.waitForFunction(() => !KP.state.online.polling);
  assert.equal(await text(s.page, '#devHint'), '用户拒绝授权');
  await s.run(1800);
  assert.equal(await s.box(), '未登录（在线取数需登录官网账号）扫码登录');
  await assertStopped('denied');

  // A failed poll call is a hiccup: the sign-in goes on. So it does out of sight, in the local
  // mode, and the way back shows the panel as it was, the status asked again but not drawn.
  await s.reply('auth_poll', { error: 'timeout' }, PENDING);
  await waiting();
  assert.equal(await pollsAfter(4000), 2);
  assert.equal((await s.online()).polling, true);
  await s.page.click('#srcSwitch [data-src="csv"]');
  assert.equal(await pollsAfter(4000), 2, 'polls go on in the local mode');
  const panel = await s.box();
  assert.match(panel, /^在浏览器打开 .*BCDF-GHJK打开浏览器复制授权码取消等待你在浏览器中确认… 剩余 9:5\d$/);
  const statusAsked = (await s.calls('auth_status')).length;
  await s.page.click('#srcSwitch [data-src="online"]');
  await s.page.waitForFunction((n) => __calls.filter((c) => c[0] === 'auth_status').length > n, statusAsked);
  await s.settle();
  assert.equal(await s.box(), panel);
  assert.equal((await s.online()).polling, true);
  await s.page.click('#btnCancelLogin');
  await assertStopped('cancel after the way back');

  // Cancel while a poll is out, sign in again at once: the late pending answer does not start a
  // second chain beside the new one, and a late grant still signs the page in.
  await s.reply('auth_poll', { hold: true });
  await waiting();
  await s.run(2000);
  await s.page.click('#btnCancelLogin');
  await s.reply('auth_poll', PENDING);
  await waiting(begin({ interval: 2 }));
  await s.release('auth_poll', PENDING);
  assert.equal(await pollsAfter(10000), 5, 'one poll every 2 s, not two');
  await s.page.click('#btnCancelLogin');
  await assertStopped('second cancel');

  await s.reply('auth_poll', { hold: true });
  await waiting();
  await s.run(2000);
  await s.page.click('#btnCancelLogin');
  await s.release('auth_poll', AUTHORIZED);
  await s.page.waitForFunction(() => KP.state.online.loggedIn);
  assert.match(await s.box(), /^已登录：U100/);
  await assertStopped('late grant');
  assert.deepEqual(s.errors, []);
});

test('sign-in start failures, retry, opening the browser and copying the code', async (t) => {
  const s = await openOnline(t, { permissions: ['clipboard-read', 'clipboard-write'] });
  await s.reply('auth_begin', { error: 'no host' });
  await s.page.click('#btnLogin');
  await s.page.waitForFunction(() => authBox.textContent === '无法连接服务器，请稍后重试');
  assert.equal(await s.page.$('#authBox button'), null);
  assert.equal((await s.online()).polling, false);

  await s.page.click('#srcSwitch [data-src="csv"]');
  await s.page.click('#srcSwitch [data-src="online"]');
  await s.page.waitForSelector('#btnLogin');
  // A refusal shows the service's own message (not the page's text for the code), a blank one the
  // general text, an exchange that never reached the service the no-connection text; each offers
  // 重新登录, and the last try gets the panel.
  const refusals = [
    [{ code: 40301, msg: '账号已绑定 3 台设备，请先在官网解绑', data: null }, '账号已绑定 3 台设备，请先在官网解绑'],
    [{ code: 42901, msg: '', data: null }, '服务暂时不可用，请稍后重试。'],
    [{ code: 59999, transport: true, msg: 'x', data: null }, '无法连接服务器，请检查网络后重试。'],
    [{ code: 59999, msg: 'curl: (7)', data: null }, '无法连接服务器，请检查网络后重试。'],
  ];
  await s.reply('auth_begin', ...refusals.map((r) => r[0]), BEGIN);
  await s.page.click('#btnLogin');
  for (const [reply, want] of refusals) {
    await s.page.waitForFunction((w) => authBox.textContent === w + '重新登录', want)
      .catch(async () => assert.fail(JSON.stringify(reply) + ' shows ' + await s.box()));
    assert.equal((await s.online()).polling, false);
    await s.page.click('#btnLoginRetry');
  }
  await s.page.waitForSelector('#devHint');

  await s.reply('open_external', { error: 'no browser' });
  await s.page.click('#btnOpenDevice');
  await s.page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('无法打开浏览器'));
  assert.equal(await s.toast(), '无法打开浏览器，请手动访问 http://127.0.0.1:8710/device');
  assert.equal((await s.calls('open_external')).at(-1).url, BEGIN.data.verification_uri_complete);

  // Copying: the clipboard interface, else the editing command; only when both refuse the user is
  // told to type the code.
  const copies = [
    ['clipboard', () => {}, '授权码已复制', 'BCDF-GHJK'],
    ['editing command', () => { navigator.clipboard.writeText = () => Promise.reject(new Error('denied')); }, '授权码已复制', 'BCDF-GHJK'],
    ['both refuse', () => { document.execCommand = () => false; }, '复制失败，请手动输入', ''],
    ['the command throws', () => { document.execCommand = () => { throw new Error('no'); }; }, '复制失败，请手动输入', ''],
  ];
  for (const [how, setUp, toast, copied] of copies) {
    await s.page.evaluate(() => {
      document.getElementById('toast').textContent = '';
      return Clipboard.prototype.writeText.call(navigator.clipboard, '');
    });
    await s.page.evaluate(`(${setUp})()`);
    await s.page.click('#btnCopyCode');
    await s.page.waitForFunction(() => document.getElementById('toast').textContent !== '');
    assert.equal(await s.toast(), toast, how);
    assert.equal(await s.page.evaluate(() => Clipboard.prototype.readText.call(navigator.clipboard)), copied, how);
  }
  await s.page.click('#btnCancelLogin');
  assert.deepEqual(s.errors, []);
});

test('quota texts and the failed-fetch codes that sign the page out', async (t) => {
  const s = await openOnline(t, { signedIn: true });
  assert.equal(await s.box(), '已登录：U100（小明）剩余额度：取数后显示退出登录');
  const quota = async (q) => {
    await s.reply('/x', { code: 0, data: null, quota: q });
    await s.page.evaluate(() => KP.apiGet('/x'));
    return /剩余额度：(.*)退出登录/.exec(await s.box())[1];
  };
  for (const [q, want] of [
    [{ subscription_left: '5', grant_left: 2, point_left: null }, '7 次可用'],
    [{ subscription_left: '5', grant_left: 2, point_left: null, used_today: 1, daily_limit: 20 }, '7 次可用 · 今日 1/20'],
    [{ subscription_left: 5, grant_left: 2, point_left: 0, used_today: '1', daily_limit: 20 }, '7 次可用'],
    [{ subscription_left: 'x', grant_left: '', point_left: 4.5 }, '4.5 次可用'],
    [{}, '0 次可用'],
  ]) assert.equal(await quota(q), want, JSON.stringify(q));

  await s.page.fill('#apiStart', '2024-01-01');
  await s.page.fill('#apiEnd', '2024-06-30');
  await s.page.fill('#apiCode', '600000.SH');
  const fail = async (reply) => {
    await s.page.evaluate(() => {
      KP.state.online.loggedIn = true;
      KP.state.online.quota = { subscription_left: 1 };
    });
    await s.reply('/bars/daily/probe', reply);
    await s.page.evaluate(() => KP.fetchOnline());
    const o = await s.online();
    return [o.loggedIn, o.quota === null, await text(s.page, '#notice')];
  };
  for (const [reply, want] of [
    [{ code: 40101, msg: '请先登录', data: null, reauth: true }, [false, true, '请先登录官网账号后再取数。']],
    [{ code: 40102, msg: '令牌无效', data: null }, [false, true, '令牌无效']],
    [{ code: 40103, msg: '', data: null }, [false, true, '服务暂时不可用，请稍后重试。']],
    [{ code: 40104, msg: 'm', data: null }, [false, true, '登录已过期，请重新登录。']],
    [{ code: 40105, msg: 'm', data: null }, [false, true, '登录状态已失效，请重新登录。']],
    [{ code: 40106, msg: 'm', data: null }, [false, true, '登录凭证已作废，请重新登录。']],
    [{ code: 50001, msg: '', data: null, reauth: true }, [false, true, '服务暂时不可用，请稍后重试。']],
    [{ code: 59999, msg: 'curl', data: null, transport: true }, [true, false, '无法连接服务器，请检查网络后重试。']],
    [{ code: 40302, msg: 'm', data: null }, [true, false, '本月免费额度已用完，下月 1 日自动重置。']],
    [{ code: 40402, msg: 'm', data: null }, [true, false, '没有找到这个代码对应的股票，请核对后重试。']],
  ]) assert.deepEqual(await fail(reply), want, JSON.stringify(reply));
  assert.equal(await s.box(), '未登录（在线取数需登录官网账号）扫码登录');
  assert.deepEqual(s.errors, []);
});

test('fetched rows that break the bar rules are skipped; two overlapping fetches both finish and free the button', async (t) => {
  const s = await openOnline(t, { signedIn: true });
  const rows = (n, from) => plainBars(n).map((b, i) => [String(from + i), ...b, 1000]);
  await s.page.fill('#apiStart', '2024-01-01');
  await s.page.fill('#apiEnd', '2024-06-30');

  // 22 good rows with 4 impossible ones among them: 18 are left, too few to draw.
  const bad = rows(22, 20240102);
  bad[3] = ['20240105', 10, 9, 8, 9.5, 1];          // high below the open
  bad[5] = ['20240107', 10, 12, 10.5, 11, 1];       // low above the open
  bad[7] = ['20240109', 10, 'Infinity', 9, 10, 1];  // not finite
  bad[9] = ['20240111', 10, 11, 9, null, 1];        // close missing
  await s.reply('/bars/daily/probe', { code: 0, data: { count: 22, enough: true } });
  await s.reply('/bars/daily', { code: 0, data: { ts_code: '600000.SH', name: '乙', bars: bad } });
  await s.page.fill('#apiCode', '600000.SH');
  await s.page.evaluate(() => KP.fetchOnline());
  assert.equal(await text(s.page, '#notice'), '返回数据只有 18 根，不足 20 根，无法绘制 K 线。请扩大起止日期后重试。');
  assert.equal(await s.page.evaluate(() => KP.state.source), 'sample');

  // Two fetches at once: the button, then Enter in the code field; the later one is answered
  // first. Each installs its own stock when its answer comes, and the button ends free.
  await s.reply('/bars/daily/probe', { hold: true });
  await s.reply('/bars/daily?ts_code=000001.SZ', { code: 0, data: { ts_code: '000001.SZ', name: '甲', bars: rows(30, 20240102) } });
  await s.reply('/bars/daily?ts_code=600000.SH', { code: 0, data: { ts_code: '600000.SH', name: '乙', bars: rows(25, 20240102) } });
  await s.page.fill('#apiCode', '600000.SH');
  await s.page.click('#btnFetch');
  assert.deepEqual(await s.page.evaluate(() => [btnFetch.disabled, btnFetch.textContent]), [true, '取数中…']);
  await s.page.fill('#apiCode', '000001.SZ');
  await s.page.press('#apiCode', 'Enter');
  await s.page.waitForFunction(() => __held.length === 2);
  await s.release('/bars/daily/probe', { code: 0, data: { count: 30, enough: true } }, { last: true });
  await s.page.waitForFunction(() => KP.state.symbol === '000001.SZ 甲');
  await s.release('/bars/daily/probe', { code: 0, data: { count: 25, enough: true } });
  await s.page.waitForFunction(() => KP.state.symbol === '600000.SH 乙');
  const end = await s.page.evaluate(() => ({
    button: [btnFetch.disabled, btnFetch.textContent],
    bars: KP.state.bars.length,
    notice: notice.hidden,
    fetched: __calls.filter((c) => c[0] === 'api_request' && c[1].path.startsWith('/bars/daily?')).map((c) => c[1].path.split('&')[0]),
  }));
  assert.deepEqual(end.button, [false, '取数并分析']);
  assert.equal(end.bars, 25);
  assert.equal(end.notice, true);
  assert.deepEqual(end.fetched, ['/bars/daily?ts_code=600000.SH', '/bars/daily?ts_code=000001.SZ', '/bars/daily?ts_code=600000.SH']);

  // Dates typed in another form and not yet written back are read as the field would write them;
  // one that is no calendar date counts as missing.
  const probes = async () => (await s.calls('api_request')).filter((c) => c.path.startsWith('/bars/daily/probe')).map((c) => c.path);
  await s.reply('/bars/daily/probe', { code: 0, data: { count: 3, enough: false } });
  await s.page.fill('#apiStart', '2024/1/2');
  await s.page.fill('#apiEnd', '20240628');
  await s.page.evaluate(() => KP.fetchOnline());
  assert.equal((await probes()).at(-1), '/bars/daily/probe?ts_code=000001.SZ&start_date=20240102&end_date=20240628');
  const asked = (await probes()).length;
  await s.page.fill('#apiStart', '2024-02-30');
  await s.page.evaluate(() => KP.fetchOnline());
  assert.equal(await s.toast(), '请选择起止日期');
  assert.equal((await probes()).length, asked);
  assert.deepEqual(s.errors, []);
});
