// The online card's account: the service's error texts, the signed-in box and the quota.

// The code the host answers with when the service could not be reached at all.
const NO_CONNECTION = CONTRACT.unreachable;
// The page's texts for service codes: those of the contract marked for the page, and the host's own.
const API_ERR = Object.freeze(Object.fromEntries([
  [NO_CONNECTION, '无法连接服务器，请检查网络后重试。'],
  ...CONTRACT.codes.filter((c) => c.page).map((c) => [c.code, c.text]),
]));
// Codes after which the page signs out (so does a reply with `reauth`).
const SIGN_IN_CODES = Object.freeze(CONTRACT.codes.filter((c) => (c.client || []).includes('sign_out')).map((c) => c.code));
// A stock code as the service takes it: the digits, then optionally a dot and an exchange, any case.
const STOCK_CODE = new RegExp('^[0-9]{' + CONTRACT.stock_code.digits + '}(\\.(' + CONTRACT.stock_code.exchanges.join('|') + '))?$', 'i');
// Fewer bars than this cannot be drawn: the service answers a probe with `enough` false.
const MIN_BARS = CONTRACT.bars.min;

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
