// The online card's account: the service's error texts, the signed-in box and the quota.

// The code the host answers with when the service could not be reached at all.
const NO_CONNECTION = 59999;
const API_ERR = Object.freeze({
  [NO_CONNECTION]: '无法连接服务器，请检查网络后重试。',
  40003: '复权口径不支持，请重新选择。',
  40004: '起止日期不合法，请检查后重试。',
  40005: '股票代码无法识别，请输入 6 位数字或带 .SH / .SZ / .BJ 后缀的代码。',
  40006: '该区间有效交易日不足 20 根，无法绘制K线，请扩大起止日期。',
  40007: '查询区间过长（超过 10 年或 5000 根），请缩短区间。',
  40012: '授权码已过期，请重新获取。',
  40014: '你在浏览器中拒绝了本次授权，请重新登录。',
  40015: '授权等待超时，请重新登录。',
  40101: '请先登录官网账号后再取数。',
  40104: '登录已过期，请重新登录。',
  40105: '登录状态已失效，请重新登录。',
  40106: '登录凭证已作废，请重新登录。',
  40301: '该账号绑定设备已达上限，请到官网解绑设备后再试。',
  40302: '本月免费额度已用完，下月 1 日自动重置。',
  40303: '今日取数次数已达上限，请明天再试。',
  40402: '没有找到这个代码对应的股票，请核对后重试。',
  42901: '请求过于频繁，请等几秒再试。',
  50001: '服务暂时不可用，请稍后重试。',
  50002: '数据服务尚未配置完成，请联系客服。',
  50201: '数据源暂时繁忙，本次不扣额度，请稍后重试。',
  50301: '数据暂未就绪，本次不扣额度，请稍后重试。',
  50401: '数据源响应超时，本次不扣额度，请稍后重试。',
});
const SIGN_IN_CODES = [40101, 40102, 40103, 40104, 40105, 40106];

async function refreshAuthStatus() {
  const box = $('#authBox');
  const btn = $('#btnFetch');
  if (!isDesktop()) {
    box.innerHTML = authLine(false, '在线取数仅桌面版支持，网页版请使用本地 CSV。');
    btn.disabled = true;
    return;
  }
  btn.disabled = false;
  const o = state.online;
  try {
    const st = JSON.parse(await hostCall('auth_status', {}));
    o.loggedIn = !!st.has_cred;
    o.userNo = st.user_no ? String(st.user_no) : '';
    o.nickname = st.nickname ? String(st.nickname) : '';
    o.deviceId = st.device_id ? String(st.device_id) : '';
  } catch (e) {
    o.loggedIn = false;
  }
  renderAuth();
}

// One status line of the sign-in box; `html` is markup already escaped.
function authLine(on, html) {
  return '<div class="auth-line"><span class="dot' + (on ? ' on' : '') + '"></span><span>' + html + '</span></div>';
}

function authButton(id, label) {
  return '<div class="btn-row"><button type="button" class="btn small" id="' + id + '">' + label + '</button></div>';
}

// The signed-in or signed-out box. Left alone while a sign-in waits, so that a status refresh
// never replaces the device-code panel.
function renderAuth() {
  const box = $('#authBox');
  const o = state.online;
  if (!box || !isDesktop() || o.polling) return;
  if (o.loggedIn) {
    box.innerHTML = authLine(true, '已登录：<b>' + esc(o.userNo || '官网账号') + '</b>' + (o.nickname ? '（' + esc(o.nickname) + '）' : '')) +
      '<div class="auth-line"><span>剩余额度：<b>' + esc(quotaText()) + '</b></span></div>' +
      authButton('btnLogout', '退出登录');
    $('#btnLogout').addEventListener('click', doLogout);
  } else {
    box.innerHTML = authLine(false, '未登录（在线取数需登录官网账号）') + authButton('btnLogin', '扫码登录');
    $('#btnLogin').addEventListener('click', startLogin);
  }
}

function quotaText() {
  const q = state.online.quota;
  if (!q) return '取数后显示';
  const part = (v) => {
    const n = Number(v);
    return Number.isFinite(n) && v !== null && v !== '' ? n : 0;
  };
  let text = part(q.subscription_left) + part(q.grant_left) + part(q.point_left) + ' 次可用';
  if (typeof q.used_today === 'number' && typeof q.daily_limit === 'number') text += ' · 今日 ' + q.used_today + '/' + q.daily_limit;
  return text;
}

function applyQuota(q) {
  if (!q) return;
  state.online.quota = q;
  if (state.online.loggedIn) renderAuth();
}

// The user's text for a failed reply: no connection when the service was not reached, else the
// service's own message, else a general one. (A failed fetch prefers the page's own texts:
// handleApiError.)
function apiMsg(r) {
  if (r.transport === true || r.code === NO_CONNECTION) return API_ERR[NO_CONNECTION];
  const msg = r.msg === undefined || r.msg === null ? '' : String(r.msg);
  return msg || API_ERR[50001];
}
