// Date fields: year-month-day text with a small calendar.

// Text fields of the page's own rather than the platform's date inputs, whose order, texts and
// picker follow the system's locale (month/day/year and an English calendar on an English or C
// desktop) and differ between engines. A field takes YYYY-MM-DD as typed, and also 2024/6/3,
// 2024.6.3, 20240603 or 2024年6月3日, written back as YYYY-MM-DD. It tells the page of a new date
// with a change event: as soon as a whole YYYY-MM-DD (or nothing) has been typed, otherwise when
// it is left or Enter is pressed; a text that is no date gives the last date back. Its min and max
// bound the calendar only, as they bound a date input's picker.

const DATE_TOAST = '日期格式为 年-月-日，如 2024-06-03';
const WEEKDAYS = ['一', '二', '三', '四', '五', '六', '日'];
const DAY_FORMS = /^(\d{4})(?:\s*[-/.年]\s*(\d{1,2})\s*[-/.月]\s*(\d{1,2})\s*日?|(\d{2})(\d{2}))$/;

function ymd(y, m, d) {
  return String(y).padStart(4, '0') + '-' + String(m).padStart(2, '0') + '-' + String(d).padStart(2, '0');
}

function monthDays(y, m) {
  if (m === 2) return y % 4 === 0 && (y % 100 !== 0 || y % 400 === 0) ? 29 : 28;
  return m === 4 || m === 6 || m === 9 || m === 11 ? 30 : 31;
}

// YYYY-MM-DD of a typed date, '' for an empty text, null for anything that is no calendar date.
function parseDay(text) {
  const s = text === undefined || text === null ? '' : String(text).trim();
  if (!s) return '';
  const m = DAY_FORMS.exec(s);
  if (!m) return null;
  const y = Number(m[1]), mo = Number(m[2] || m[4]), d = Number(m[3] || m[5]);
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > monthDays(y, mo)) return null;
  return ymd(y, mo, d);
}

// Weekday of the first of a month, Monday 0 … Sunday 6 (any year, unlike Date.UTC).
function firstWeekday(y, m) {
  const t = new Date(0);
  t.setUTCFullYear(y, m - 1, 1);
  return (t.getUTCDay() + 6) % 7;
}

// What a field last told the page, and what it held when it took the focus.
const dayFields = new WeakMap();
const ownChanges = new WeakSet();

function fieldOf(input) {
  let f = dayFields.get(input);
  if (!f) dayFields.set(input, (f = { atFocus: input.value, told: null }));
  return f;
}

// The date the page has from this field: the last one told since it took the focus, else the one
// it held then.
function toldDay(input) {
  const f = fieldOf(input);
  return f.told !== null ? f.told : f.atFocus;
}

function tellDay(input, text) {
  fieldOf(input).told = text;
  const ev = new Event('change', { bubbles: true });
  ownChanges.add(ev);
  input.dispatchEvent(ev);
}

// The field left, or Enter: the text written as YYYY-MM-DD and told, or the last date back.
function settleDay(input) {
  const last = toldDay(input);
  const day = parseDay(input.value);
  if (day === null) {
    input.value = last;
    toast(DATE_TOAST);
    return;
  }
  if (input.value !== day) input.value = day;
  if (day !== last) tellDay(input, day);
}

// One calendar for all fields, opened under the field whose button was pressed.
const datePop = { el: null, input: null, button: null, y: 0, m: 0 };

function renderDatePop() {
  const { el, input, y, m } = datePop;
  const min = parseDay(input.min) || '';
  const max = parseDay(input.max) || '';
  const cur = parseDay(input.value);
  let html = '<div class="dp-head">' +
    '<button type="button" data-step="-12" aria-label="上一年">«</button>' +
    '<button type="button" data-step="-1" aria-label="上个月">‹</button>' +
    '<b>' + y + '年' + m + '月</b>' +
    '<button type="button" data-step="1" aria-label="下个月">›</button>' +
    '<button type="button" data-step="12" aria-label="下一年">»</button></div><div class="dp-grid">';
  for (const w of WEEKDAYS) html += '<span class="dp-wd">' + w + '</span>';
  for (let k = firstWeekday(y, m); k > 0; k--) html += '<span></span>';
  for (let d = 1, n = monthDays(y, m); d <= n; d++) {
    const day = ymd(y, m, d);
    const off = (min && day < min) || (max && day > max);
    html += '<button type="button" class="dp-day' + (day === cur ? ' on' : '') + '" data-day="' + day + '"' +
      (off ? ' disabled' : '') + '>' + d + '</button>';
  }
  el.innerHTML = html + '</div>';
}

function openDatePop(input, button) {
  if (!datePop.el) {
    const el = document.createElement('div');
    el.className = 'datepop';
    el.setAttribute('role', 'dialog');
    el.hidden = true;
    el.addEventListener('click', datePopClick);
    document.body.appendChild(el);
    datePop.el = el;
  }
  closeDatePop(false);
  // The month of the field's date, else of its latest allowed date, else of today.
  const start = parseDay(input.value) || parseDay(input.max) || new Date().toISOString().slice(0, 10);
  datePop.input = input;
  datePop.button = button;
  datePop.y = Number(start.slice(0, 4));
  datePop.m = Number(start.slice(5, 7));
  const el = datePop.el;
  el.setAttribute('aria-label', input.getAttribute('aria-label') || '选择日期');
  renderDatePop();
  el.hidden = false;
  button.setAttribute('aria-expanded', 'true');
  const r = input.getBoundingClientRect();
  const w = el.offsetWidth, h = el.offsetHeight;
  el.style.left = Math.max(8, Math.min(window.innerWidth - w - 8, r.left)) + 'px';
  el.style.top = (r.bottom + 4 + h <= window.innerHeight || r.top - 4 - h < 0 ? r.bottom + 4 : r.top - 4 - h) + 'px';
}

function closeDatePop(refocus) {
  const { el, input, button } = datePop;
  if (!el || el.hidden) return;
  el.hidden = true;
  if (button) button.setAttribute('aria-expanded', 'false');
  if (refocus && input) input.focus();
}

function datePopClick(e) {
  const step = e.target.closest('[data-step]');
  if (step) {
    const at = datePop.y * 12 + datePop.m - 1 + Number(step.dataset.step);
    if (at >= 12 && at < 120000) {
      datePop.y = Math.floor(at / 12);
      datePop.m = (at % 12) + 1;
      renderDatePop();
    }
    return;
  }
  const day = e.target.closest('[data-day]');
  if (!day || day.disabled) return;
  const input = datePop.input;
  const before = input.value;
  closeDatePop(false);
  input.value = day.dataset.day;
  if (day.dataset.day !== before) tellDay(input, day.dataset.day);
  input.focus();
}

function dateField(input) {
  const wrap = input.parentElement;
  const button = wrap.querySelector('.date-pick');
  input.addEventListener('focus', () => {
    const f = fieldOf(input);
    f.atFocus = input.value;
    f.told = null;
  });
  // A whole date typed, or the text cleared, is told at once (as a date input does).
  input.addEventListener('input', () => {
    const v = input.value;
    // Told as soon as it is a whole date as shown (or empty): parseDay gives back nothing else unchanged.
    if (parseDay(v) === v && v !== toldDay(input)) tellDay(input, v);
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') settleDay(input);
  });
  // The browser's own change event (the field left) is settled here, before the page's
  // listeners see it; they hear only the events the field sends itself.
  wrap.addEventListener('change', (e) => {
    if (ownChanges.has(e)) return;
    e.stopPropagation();
    settleDay(input);
  }, true);
  button.addEventListener('click', () => {
    if (datePop.input === input && datePop.el && !datePop.el.hidden) closeDatePop(true);
    else openDatePop(input, button);
  });
}

// The calendar closes on Escape, on a press anywhere else, and when the page scrolls or the window
// resizes.
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && datePop.el && !datePop.el.hidden) closeDatePop(true);
});
document.addEventListener('pointerdown', (e) => {
  if (datePop.el && !datePop.el.hidden && !datePop.el.contains(e.target) && e.target !== datePop.button) closeDatePop(false);
}, true);
window.addEventListener('scroll', () => closeDatePop(false), true);
window.addEventListener('resize', () => closeDatePop(false));
