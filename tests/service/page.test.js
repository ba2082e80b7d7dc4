'use strict';
// The verification page in real Chromium: sign in, approve, deny, CSRF refusal, lock-out.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch } = require('../lib/browser');
const L = require('./lib');

// The page's state (sessions, lock-out counters) goes through the same store calls the contract
// suite runs on both backends; the browser run takes the embedded store only.
for (const kind of ['sqlite']) {
  describe(`verification page (${kind})`, () => {
    let store, svc, browser, user;
    before(async () => {
      store = L.prepareStore(kind);
      user = L.addUser(store.db, 'ivan', { nickname: '伊万' });
      svc = await L.startServer(store.db, ['--login-limit', '3', '--code-limit', '2']);
      browser = await launch();
    });
    after(async () => {
      await browser?.close();
      await svc?.stop();
      store?.drop();
    });

    async function open(url) {
      const context = await browser.newContext();
      const page = await context.newPage();
      const requests = [];
      page.on('request', (r) => requests.push(r.url()));
      const res = await page.goto(url);
      return { context, page, requests, res };
    }
    async function signIn(page, account, password) {
      await page.fill('#account', account);
      await page.fill('#password', password);
      await Promise.all([page.waitForNavigation(), page.click('#btnLogin')]);
    }

    test('sign in from the complete link and approve; the cookie is HttpOnly and SameSite=Strict', async () => {
      const b = await L.beginDevice(svc.url, 'page-dev-1', 'DESKTOP-7Q2 <b>');
      const { context, page, requests, res } = await open(b.data.verification_uri_complete);
      try {
        assert.match(res.headers()['content-security-policy'], /default-src 'none'/);
        assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN');
        assert.match(await page.textContent('h1'), /登录授权/);
        await signIn(page, user.account, user.password);
        assert.equal(await page.textContent('#deviceName'), 'DESKTOP-7Q2 <b>', 'device name shown as text');
        assert.equal(await page.textContent('#platform'), 'windows');
        assert.match(await page.textContent('main'), new RegExp(b.data.user_code));
        await Promise.all([page.waitForNavigation(), page.click('#btnApprove')]);
        assert.match(await page.textContent('#result'), /已授权/);

        const t = await L.poll(svc.url, b.data.device_code, 'page-dev-1');
        assert.equal(t.data.status, 'authorized');
        assert.equal(t.data.user.nickname, '伊万');

        const [cookie] = await context.cookies();
        assert.equal(cookie.name, 'tarsel_sid');
        assert.equal(cookie.httpOnly, true);
        assert.equal(cookie.sameSite, 'Strict');
        assert.equal(await page.evaluate(() => document.cookie), '');
        const origin = new URL(svc.url).origin;
        assert.ok(requests.every((u) => u.startsWith(origin)), 'no outside resources: ' + requests.join(' '));
      } finally {
        await context.close();
      }
    });

    test('enter the code by hand and deny', async () => {
      const b = await L.beginDevice(svc.url, 'page-dev-2');
      const { context, page } = await open(b.data.verification_uri);
      try {
        await signIn(page, user.account, user.password);
        await page.fill('#user_code', ' ' + b.data.user_code.toLowerCase().replace('-', ' ') + ' ');
        await Promise.all([page.waitForNavigation(), page.click('#btnCode')]);
        await Promise.all([page.waitForNavigation(), page.click('#btnDeny')]);
        assert.match(await page.textContent('#result'), /已拒绝/);
        assert.equal((await L.poll(svc.url, b.data.device_code, 'page-dev-2')).code, 40014);
      } finally {
        await context.close();
      }
    });

    test('forms without the session token are refused', async () => {
      const b = await L.beginDevice(svc.url, 'page-dev-3');
      const { context, page } = await open(svc.url + '/device');
      try {
        await signIn(page, user.account, user.password);
        // A tampered token.
        await page.fill('#user_code', b.data.user_code);
        await page.evaluate(() => { document.querySelector('input[name=csrf]').value = 'forged'; });
        const [r1] = await Promise.all([page.waitForNavigation(), page.click('#btnCode')]);
        assert.equal(r1.status(), 403);
        assert.match(await page.textContent('main'), /页面已过期/);
        // A form posted from another site: no cookie goes along, nothing is approved.
        const other = await context.newPage();
        await other.setContent(`<form method="post" action="${svc.url}/device/confirm">
          <input name="user_code" value="${b.data.user_code}"><input name="action" value="approve">
          <input name="csrf" value="guess"></form>`);
        const [r2] = await Promise.all([other.waitForNavigation(), other.evaluate(() => document.forms[0].submit())]);
        assert.equal(r2.status(), 403);
        const p = await L.poll(svc.url, b.data.device_code, 'page-dev-3');
        assert.equal(p.data.status, 'authorization_pending');
      } finally {
        await context.close();
      }
    });

    test('repeated wrong passwords lock the account, even for the right password', async () => {
      const victim = L.addUser(store.db, 'judy');
      const { context, page } = await open(svc.url + '/device');
      try {
        for (let k = 0; k < 3; k++) {
          await signIn(page, victim.account, 'wrong-password-' + k);
          assert.match(await page.textContent('.err'), /账号或密码错误/);
        }
        await signIn(page, victim.account, victim.password);
        assert.match(await page.textContent('.err'), /尝试次数过多/);
        assert.equal(await page.$('#btnApprove'), null);
        // The lock holds for a fresh browser too: it is kept by account, not by session.
        const fresh = await open(svc.url + '/device');
        await signIn(fresh.page, victim.account, victim.password);
        assert.match(await fresh.page.textContent('.err'), /尝试次数过多/);
        await fresh.context.close();
      } finally {
        await context.close();
      }
    });

    test('repeated wrong codes lock code entry', async () => {
      const b = await L.beginDevice(svc.url, 'page-dev-4');
      const { context, page } = await open(svc.url + '/device');
      try {
        await signIn(page, user.account, user.password);
        for (const wrong of ['BBBB-BBBB', 'CCCC-CCCC']) {
          await page.fill('#user_code', wrong);
          await Promise.all([page.waitForNavigation(), page.click('#btnCode')]);
          assert.match(await page.textContent('.err'), /授权码无效/);
        }
        await page.fill('#user_code', b.data.user_code);
        await Promise.all([page.waitForNavigation(), page.click('#btnCode')]);
        assert.match(await page.textContent('.err'), /尝试次数过多/);
        assert.equal(await page.$('#btnApprove'), null);
      } finally {
        await context.close();
      }
    });
  });
}
