// Shell helpers: element look-ups, the toast, number texts, escaping, the host bridge and writes
// that leave the page alone when nothing changed.

const $ = (sel) => document.querySelector(sel);
const $$ = (sel) => Array.from(document.querySelectorAll(sel));

let toastTimer = null;
function toast(msg) {
  const el = $('#toast');
  el.textContent = String(msg);
  el.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => el.classList.remove('show'), 2400);
}

function fmtVol(v) {
  if (typeof v !== 'number' || !Number.isFinite(v)) return '—';
  if (v >= 1e8) return (v / 1e8).toFixed(2) + '亿';
  if (v >= 1e4) return (v / 1e4).toFixed(1) + '万';
  return String(Math.round(v));
}

function fmtPrice(v) {
  return Number(v).toFixed(2);
}

const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
function esc(v) {
  if (v === null || v === undefined) return '';
  return String(v).replace(/[&<>"']/g, (ch) => ESC[ch]);
}

function isDesktop() {
  const host = window.tarselHost;
  return !!host && typeof host.invoke === 'function';
}

function hostCall(command, args) {
  return window.tarselHost.invoke(command, args);
}

// Every search rewrites the panels around the table; what did not change is left as it stands,
// so the browser has nothing to lay out again there.
const lastHtml = new WeakMap();
function setHtml(el, html) {
  if (lastHtml.get(el) === html) return;
  el.innerHTML = html;
  lastHtml.set(el, html);
}

function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

// Coloured text for a signed change: rises red, falls green, zero (and NaN) uncoloured.
function signed(v, text) {
  const cls = v > 0 ? 'up' : v < 0 ? 'down' : '';
  return cls ? '<span class="' + cls + '">' + text + '</span>' : text;
}
