// Device-code sign-in and sign-out.

// One chain of poll steps per sign-in: each step schedules the next only once its answer is in.
// Every sign-in gets a new number, so that the late answer of a cancelled one never restarts
// polling inside a newer one.

let signInRun = 0;

function stopPolling() {
  const o = state.online;
  o.polling = false;
  clearTimeout(o.timer);
  o.timer = null;
}

function setDevHint(text) {
  const hint = $('#devHint');
  if (hint) hint.textContent = text;
}

function schedulePoll(run) {
  const o = state.online;
  clearTimeout(o.timer);
  o.timer = setTimeout(() => pollStep(run), Math.max(2, o.interval) * 1000);
}

function countdown(seconds) {
  return Math.floor(seconds / 60) + ':' + String(seconds % 60).padStart(2, '0');
}

async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch (e) {
    // The view's clipboard interface may be missing; the editing command is the older way.
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    let ok = false;
    try {
      ok = document.execCommand('copy');
    } catch (err) {
      ok = false;
    }
    area.remove();
    return ok;
  }
}

async function startLogin() {
  const o = state.online;
  if (!isDesktop() || o.polling) return;
  const box = $('#authBox');
  const run = ++signInRun;
  o.polling = true;
  box.innerHTML = authLine(false, '正在申请授权码…');
  let r;
  try {
    r = JSON.parse(await hostCall('auth_begin', {}));
    if (!r || typeof r !== 'object') throw new Error('bad reply');
  } catch (e) {
    if (run !== signInRun) return;
    stopPolling();
    box.innerHTML = authLine(false, '无法连接服务器，请稍后重试');
    return;
  }
  if (run !== signInRun || !o.polling) return;
  if (r.code !== 0) {
    stopPolling();
    box.innerHTML = authLine(false, esc(apiMsg(r))) + authButton('btnLoginRetry', '重新登录');
    $('#btnLoginRetry').addEventListener('click', startLogin);
    return;
  }
  const d = r.data || {};
  o.deviceCode = d.device_code === undefined || d.device_code === null ? '' : String(d.device_code);
  o.interval = Number(d.interval) || 3;
  o.expireTs = Date.now() + (Number(d.expires_in) || 600) * 1000;
  const uri = d.verification_uri === undefined || d.verification_uri === null ? '' : String(d.verification_uri);
  const address = d.verification_uri_complete ? String(d.verification_uri_complete) : uri;
  const userCode = d.user_code === undefined || d.user_code === null ? '' : String(d.user_code);
  box.innerHTML = '<div class="devcode">' +
    '<div>在浏览器打开 <b style="color:var(--text)">' + esc(uri) + '</b>，登录官网账号后输入授权码：</div>' +
    '<div class="code">' + esc(userCode) + '</div>' +
    '<div class="btn-row">' +
    '<button type="button" class="btn small" id="btnOpenDevice">打开浏览器</button>' +
    '<button type="button" class="btn small" id="btnCopyCode">复制授权码</button>' +
    '<button type="button" class="btn small" id="btnCancelLogin">取消</button>' +
    '</div>' +
    '<div class="hint" id="devHint">等待你在浏览器中确认…</div>' +
    '</div>';
  $('#btnOpenDevice').addEventListener('click', () => {
    hostCall('open_external', { url: address }).catch(() => toast('无法打开浏览器，请手动访问 ' + uri));
  });
  $('#btnCopyCode').addEventListener('click', async () => {
    toast((await copyText(userCode)) ? '授权码已复制' : '复制失败，请手动输入');
  });
  $('#btnCancelLogin').addEventListener('click', () => {
    stopPolling();
    renderAuth();
  });
  hostCall('open_external', { url: address }).catch(() => {});
  schedulePoll(run);
}

async function pollStep(run) {
  const o = state.online;
  o.timer = null;
  if (!o.polling || run !== signInRun) return;
  const left = Math.round((o.expireTs - Date.now()) / 1000);
  if (left <= 0) {
    stopPolling();
    setDevHint('授权码已过期，请重新登录');
    setTimeout(renderAuth, 1500);
    return;
  }
  setDevHint('等待你在浏览器中确认… 剩余 ' + countdown(left));
  let r = null;
  try {
    r = JSON.parse(await hostCall('auth_poll', { deviceCode: o.deviceCode, deviceId: o.deviceId }));
  } catch (e) {
    r = null; // a network hiccup: asked again at the next step
  }
  if (r && typeof r === 'object') {
    const d = r.data || {};
    if (r.code !== 0) {
      if (run === signInRun) {
        stopPolling();
        setDevHint(apiMsg(r));
      }
      setTimeout(renderAuth, 1800);
      return;
    }
    if (d.status === 'authorized') {
      // The host has stored the sign-in by now, so it counts even after a cancel.
      stopPolling();
      const user = d.user || {};
      o.loggedIn = true;
      o.userNo = user.user_no === undefined || user.user_no === null ? '' : String(user.user_no);
      o.nickname = user.nickname === undefined || user.nickname === null ? '' : String(user.nickname);
      applyQuota(r.quota);
      toast('登录成功');
      renderAuth();
      return;
    }
    if (d.status === 'slow_down') o.interval = Number(d.interval) || 8;
  }
  if (o.polling && run === signInRun) schedulePoll(run);
}

async function doLogout() {
  try {
    await hostCall('auth_logout', {});
  } catch (e) {
    // signed out here either way
  }
  const o = state.online;
  o.loggedIn = false;
  o.userNo = '';
  o.nickname = '';
  o.quota = null;
  toast('已退出登录');
  renderAuth();
}
