'use strict';
// The desktop edition's page, bridge and view policy, through the program's own shell under Xvfb.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { openWindow, closeWindow, sleep, waitFor, xdotool, xwininfo, findWindows, XTOOL } = require('./lib');

let x, home, h, server, port;
const hits = [];

test.before(async () => {
  server = http.createServer((req, res) => { hits.push(req.url); res.end('<p>foreign</p>'); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  port = server.address().port;
  ({ x, home, h } = await openWindow());
});

test.after(async () => {
  await closeWindow({ x, home, h });
  if (server) server.close();
});

// Calls a command through the page's bridge; a rejection comes back as {rejected: <value>}.
const invoke = (command, args) => h.eval(`
  try { return { value: await window.tarselHost.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}) }; }
  catch (e) { return { rejected: e, type: typeof e }; }`);

test('the page boots as the desktop edition with the bridge in place before its script', async () => {
  const st = await h.state();
  assert.equal(st.uri, 'tarsel://app/index.html');
  const page = await h.eval(`return {
    probe: window.__tarselProbe,
    desc: (({ writable, configurable }) => ({ writable, configurable }))(Object.getOwnPropertyDescriptor(window, 'tarselHost')),
    frozen: Object.isFrozen(window.tarselHost),
    keys: Object.keys(window.tarselHost),
    booted: !!(window.KP && KP.state.results.length),
    fetchEnabled: !!document.getElementById('btnFetch') && !document.getElementById('btnFetch').disabled,
  }`);
  assert.equal(page.probe.bridgeAtStart, true);
  assert.equal(page.desc.writable, false);
  assert.equal(page.desc.configurable, false);
  assert.equal(page.frozen, true);
  assert.deepEqual(page.keys, ['invoke']);
  assert.equal(page.booted, true, 'the first search ran on the sample');
  assert.equal(page.fetchEnabled, true, 'online fetch is offered only in the desktop edition');

  const tampered = await h.eval(`
    try { window.tarselHost = { invoke: () => 'fake' }; } catch (e) {}
    try { window.tarselHost.invoke = () => 'fake'; } catch (e) {}
    return await window.tarselHost.invoke('auth_status', {});`);
  assert.equal(JSON.parse(tampered).has_cred, false, 'the real bridge still answers');
});

test('save_export writes the exact bytes into the Downloads folder and replaces a same-named file', async () => {
  const bytes = Buffer.concat([Buffer.from('\ufeff日期,形态\r\n', 'utf8'), Buffer.from([0, 1, 2, 254, 255])]);
  const first = await invoke('save_export', { name: ' a/b:c.csv\u3000', dataBase64: bytes.toString('base64') });
  const expected = path.join(home.exportDir, 'a_b_c.csv');
  assert.deepEqual(first, { value: expected });
  assert.deepEqual(fs.readFileSync(expected), bytes);

  const second = await invoke('save_export', { name: 'a_b_c.csv', dataBase64: 'QQ==' });
  assert.deepEqual(second, { value: expected });
  assert.equal(fs.readFileSync(expected, 'utf8'), 'A');
});

test('rejections are plain texts: argument errors, command errors and unknown names', async () => {
  const cases = [
    ['save_export', { name: 5, dataBase64: '!!' }, /save_export.*name/],
    ['save_export', { name: 'x.csv', dataBase64: 'QQ -' }, /^base64 数据无效$/],
    ['api_request', { method: 'GET', path: '/bars/daily', needAuth: 'true' }, /api_request.*needAuth/],
    ['auth_poll', {}, /auth_poll.*deviceCode/],
    ['open_external', { url: 'ftp://example.com/' }, /^仅支持 http\/https 链接$/],
    ['Save_Export', { name: 'x.csv', dataBase64: 'QQ==' }, /Save_Export/],
  ];
  for (const [command, args, pattern] of cases) {
    const out = await invoke(command, args);
    assert.equal(out.type, 'string', `${command} rejects with a string`);
    assert.match(out.rejected, pattern);
  }
  assert.equal(fs.existsSync(path.join(home.exportDir, 'x.csv')), false);

  const cyclic = await h.eval(`const a = { name: 'c.csv', dataBase64: 'QQ==' }; a.self = a;
    try { await window.tarselHost.invoke('save_export', a); return 'resolved'; } catch (e) { return e; }`);
  assert.match(cyclic, /save_export/);
  assert.equal(fs.existsSync(path.join(home.exportDir, 'c.csv')), false);
});

// Values a careless script passes. Each call settles with a plain text, and nothing runs.
test('every call settles: arguments that cannot be passed, deep nesting and odd command names', async () => {
  const out = await h.eval(`
    const body = (extra) => Object.assign({ name: 'odd.csv', dataBase64: 'QQ==' }, extra);
    let deep = {};
    for (let i = 0; i < 100000; i++) deep = { a: deep };
    let forty = {};
    for (let i = 0; i < 40; i++) forty = { a: forty };
    const cases = {
      func: ['save_export', body({ extra: () => 1 })],
      symbol: ['save_export', body({ name: Symbol('n') })],
      domNode: ['save_export', body({ extra: document.body })],
      throwingGetter: ['save_export', Object.defineProperty(body({}), 'name', { get() { throw new Error('x'); }, enumerable: true })],
      proxy: ['save_export', new Proxy(body({}), {})],
      bigint: ['save_export', body({ extra: 1n })],
      date: ['save_export', body({ extra: new Date(0) })],
      nested100k: ['save_export', body({ extra: deep })],
      nested40: ['save_export', body({ extra: forty })],
      nameThrows: [{ toString() { throw new Error('x'); } }, {}],
      nulName: ['auth_status\\u0000junk', {}],
      trailingNul: ['auth_status\\u0000', {}],
    };
    const results = {};
    for (const [label, [command, args]] of Object.entries(cases)) {
      const timeout = new Promise((r) => setTimeout(() => r({ pending: true }), 5000));
      let call;
      try { call = window.tarselHost.invoke(command, args).then((v) => ({ value: v }), (e) => ({ rejected: e, type: typeof e })); }
      catch (e) { call = Promise.resolve({ threw: String(e) }); }
      results[label] = await Promise.race([call, timeout]);
    }
    return results;`);
  const cannot = { rejected: '参数无法传给本程序', type: 'string' };
  const tooDeep = { rejected: '命令 save_export 的参数嵌套过深', type: 'string' };
  assert.deepEqual(out, {
    func: cannot, symbol: cannot, domNode: cannot, throwingGetter: cannot, proxy: cannot, bigint: cannot, date: cannot,
    nested100k: cannot, nested40: tooDeep, nameThrows: cannot,
    nulName: { rejected: '未注册的命令：auth_status\u0000junk', type: 'string' },
    trailingNul: { rejected: '未注册的命令：auth_status\u0000', type: 'string' },
  });
  assert.equal(fs.existsSync(path.join(home.exportDir, 'odd.csv')), false);
});

test('operating-system failures reach the page in Chinese with their number', async () => {
  const longName = await invoke('save_export', { name: 'x'.repeat(300) + '.csv', dataBase64: 'QQ==' });
  assert.deepEqual(longName, { rejected: '文件名过长 (os error 36)', type: 'string' });
  // One argument longer than the kernel takes for a new program.
  const longUrl = await invoke('open_external', { url: 'https://example.com/?q=' + 'a'.repeat(200000) });
  assert.deepEqual(longUrl, { rejected: '参数过长 (os error 7)', type: 'string' });
});

test('a clicked link that cannot be handed to the browser is reported in a message window', async () => {
  const before = home.opened().length;
  await h.eval(`
    const a = Object.assign(document.createElement('a'), { href: 'https://example.com/?q=' + 'b'.repeat(200000) });
    document.body.appendChild(a);
    a.click();
    a.remove();
    return 1;`);
  const [dialog] = await waitFor('the message window', () => {
    const ids = findWindows(x.display, '无法打开链接');
    return ids.length ? ids : null;
  });
  execFileSync(XTOOL, ['close', dialog], { env: { ...process.env, DISPLAY: x.display } });
  await waitFor('the message window to close', () => findWindows(x.display, '无法打开链接').length === 0);
  assert.equal(home.opened().length, before, 'nothing reached the handler');
  assert.equal((await h.state()).uri, 'tarsel://app/index.html');
});

test('online commands resolve while the service cannot be reached, and overlapping tasks each complete', async () => {
  const [a, b, begin, logout, status] = await h.eval(`return await Promise.all([
    window.tarselHost.invoke('api_request', { method: 'GET', path: '/bars/daily/probe', needAuth: true }),
    window.tarselHost.invoke('api_request', { method: 'GET', path: '/x', body: null, needAuth: false }),
    window.tarselHost.invoke('auth_begin', { unrelated: 1 }),
    window.tarselHost.invoke('auth_logout'),
    window.tarselHost.invoke('auth_status', {}),
  ])`);
  // Signed out: the request that needs a sign-in asks for one; the others fail as an exchange.
  assert.deepEqual(JSON.parse(a), { code: 40101, msg: '请先登录后再取数', data: null, reauth: true });
  for (const reply of [b, begin]) assert.equal(JSON.parse(reply).code, 59999);
  assert.equal(logout, '{}');
  const st = JSON.parse(status);
  assert.equal(st.has_cred, false);
  assert.match(st.device_id, /^[0-9a-f-]{36}$/);
});

test('open_external hands http(s) addresses to the default handler and nothing else', async () => {
  const before = home.opened().length;
  assert.deepEqual(await invoke('open_external', { url: 'https://example.com/verify?code=AB CD' }), { value: null });
  assert.deepEqual(await invoke('open_external', { url: 'http://' }), { value: null });
  for (const url of ['HTTPS://example.com', ' https://example.com', 'file:///etc/passwd', 'javascript:1'])
    assert.equal((await invoke('open_external', { url })).rejected, '仅支持 http/https 链接');
  await waitFor('the handler to record both', () => home.opened().length === before + 2);
  // The two handlers run side by side, so their records may come in either order.
  assert.deepEqual(home.opened().slice(before).sort(), ['http://', 'https://example.com/verify?code=AB CD']);
});

test('a caller without this run\'s key reaches no command and hears nothing back', async () => {
  // What a foreign frame could do: post to the raw channel directly. No answer of the host's: WebKit
  // settles each post with undefined once the host lets its reply go.
  const out = await h.eval(`
    const channel = window.webkit.messageHandlers.tarselBridge;
    const tries = [
      JSON.stringify({ c: 'save_export', a: { name: 'forged.csv', dataBase64: 'QQ==' } }),
      JSON.stringify({ k: '0'.repeat(64), c: 'save_export', a: { name: 'forged.csv', dataBase64: 'QQ==' } }),
      JSON.stringify({ k: '', c: 'open_external', a: { url: 'https://forged.example/' } }),
      { k: 'x', c: 'open_external', a: { url: 'https://forged.example/' } },
    ];
    const results = [];
    for (const t of tries) results.push(typeof (await channel.postMessage(t)));
    return results;`);
  assert.deepEqual(out, ['undefined', 'undefined', 'undefined', 'undefined']);
  await sleep(300);
  assert.equal(fs.existsSync(path.join(home.exportDir, 'forged.csv')), false);
  assert.ok(!home.opened().some((u) => u.includes('forged')));
});

test('frames and pages of other origins never load, and the view stays on the app', async () => {
  const foreign = `http://127.0.0.1:${port}`;
  const result = await h.eval(`
    const messages = [];
    window.addEventListener('message', (e) => messages.push(String(e.data)));
    const frames = [
      Object.assign(document.createElement('iframe'), { src: '${foreign}/frame' }),
      Object.assign(document.createElement('iframe'), { src: 'data:text/html,<script>parent.postMessage(typeof window.webkit, "*")<\\/script>' }),
      Object.assign(document.createElement('iframe'), { sandbox: 'allow-scripts', srcdoc: '<script>parent.postMessage("srcdoc:" + typeof window.tarselHost, "*")<\\/script>' }),
    ];
    for (const f of frames) document.body.appendChild(f);
    location.href = '${foreign}/top';
    await new Promise((r) => setTimeout(r, 1500));
    for (const f of frames) f.remove();
    return { messages, href: location.href };`);
  assert.deepEqual(result.messages, [], 'no foreign frame ran any script');
  assert.equal(result.href, 'tarsel://app/index.html');
  assert.equal((await h.state()).uri, 'tarsel://app/index.html');
  assert.deepEqual(hits, [], 'nothing was requested from the foreign server');
  assert.ok(!home.opened().some((u) => u.startsWith(foreign)), 'script navigation is not sent to the browser');
});

test('a link the user activates opens in the default browser; the view does not follow it', async () => {
  const before = home.opened().length;
  const href = await h.eval(`
    for (const [url, target] of [['https://example.com/help', ''], ['http://example.com/new', '_blank']]) {
      const a = Object.assign(document.createElement('a'), { href: url, target });
      document.body.appendChild(a);
      a.click();
      a.remove();
    }
    await new Promise((r) => setTimeout(r, 800));
    return location.href;`);
  assert.equal(href, 'tarsel://app/index.html');
  await waitFor('both links to reach the handler', () => home.opened().length === before + 2);
  assert.deepEqual(home.opened().slice(before).sort(), ['http://example.com/new', 'https://example.com/help']);
  assert.deepEqual(hits, []);
});

test('only the page is served from the app origin', async () => {
  const out = await h.eval(`
    const get = async (u) => { try { const r = await fetch(u); return r.status + ':' + (await r.text()).length; } catch (e) { return 'failed'; } };
    return [await get('tarsel://app/index.html'), await get('tarsel://app/'), await get('tarsel://app/favicon.ico'), await get('tarsel://other/index.html')];`);
  assert.match(out[0], /^200:\d{4,}$/);
  assert.deepEqual(out.slice(1), ['failed', 'failed', 'failed']);
});

test('zoom hot keys do not zoom the view', async () => {
  const { xid } = await h.state();
  await h.eval(`window.__keys = []; window.addEventListener('keydown', (e) => e.ctrlKey && window.__keys.push(e.key), true); return 1`);
  const win = xwininfo(x.display, xid);
  xdotool(x.display, 'mousemove', win.x + win.width / 2, win.y + 12, 'click', 1);  // focus: the page header
  xdotool(x.display, 'key', 'ctrl+plus', 'ctrl+equal', 'ctrl+minus');
  await waitFor('the keys to reach the page', () => h.eval(`return ['+', '=', '-'].every((k) => window.__keys.includes(k))`));
  assert.equal((await h.state()).zoom, 1);
  assert.equal(await h.eval('return devicePixelRatio'), 1);
});
