'use strict';
// The date fields of the desktop edition under a C locale: the view speaks the page's language
// (zh-CN), the fields show year-month-day, take dates typed with the keyboard (reached with a click,
// not only with Tab), and their calendar is in Chinese.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { openWindow, closeWindow, waitFor, xdotool, xwininfo } = require('./lib');

let w;
test.before(async () => { w = await openWindow({ LANG: 'C', LC_ALL: 'C', LANGUAGE: undefined }); });
test.after(() => closeWindow(w));

// Screen position of the middle of the first element matching `selector`.
async function centre(selector) {
  const { xid } = await w.h.state();
  const win = xwininfo(w.x.display, xid);
  // Scrolled into view first: the side column may reach below the window.
  const r = await w.h.eval(`const e = document.querySelector(${JSON.stringify(selector)});
    e.scrollIntoView({ block: 'nearest' });
    const r = e.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`);
  return { x: Math.round(win.x + r.x), y: Math.round(win.y + r.y) };
}

async function click(selector) {
  const p = await centre(selector);
  xdotool(w.x.display, 'mousemove', p.x, p.y, 'click', 1);
}

const fromTs = () => w.h.eval('return KP.state.range.fromTs');

test('under LC_ALL=C the fields show and take year-month-day, typed or picked from a Chinese calendar', async () => {
  const env = fs.readFileSync(`/proc/${w.h.proc.pid}/environ`, 'utf8').split('\0');
  assert.ok(env.includes('LC_ALL=C') && env.includes('LANG=C'), 'the program runs under the C locale');

  const start = await w.h.eval(`return {
    language: navigator.language,
    intl: new Intl.DateTimeFormat().resolvedOptions().locale,
    fields: ['startDate', 'endDate', 'apiStart', 'apiEnd'].map((id) => [document.getElementById(id).type, document.getElementById(id).value]),
    placeholder: startDate.placeholder,
  }`);
  assert.equal(start.language, 'zh-CN');
  assert.match(start.intl, /^zh/);
  assert.equal(start.placeholder, '年-月-日');
  for (const [type, value] of start.fields) {
    assert.equal(type, 'text');
    assert.match(value, /^\d{4}-\d{2}-\d{2}$/);
  }

  // Reached with the pointer, then typed: the whole date counts, another form is written back.
  for (const [keys, end, want] of [['2025-01-02', 'Tab', '2025-01-02'], ['2025/1/3', 'Return', '2025-01-03']]) {
    await click('#startDate');
    xdotool(w.x.display, 'key', 'ctrl+a');
    xdotool(w.x.display, 'type', '--delay', '20', keys);
    xdotool(w.x.display, 'key', end);
    await waitFor(`${keys} taken`, async () => (await fromTs()) === Date.parse(want + 'T00:00:00Z'));
    assert.equal(await w.h.eval('return startDate.value'), want);
  }

  // The calendar: Chinese month and weekdays, Monday first; a day picked with the pointer.
  await click('#startDate + .date-pick');
  await waitFor('the calendar', () => w.h.eval(`const p = document.querySelector('.datepop'); return !!p && !p.hidden`));
  const pop = await w.h.eval(`const p = document.querySelector('.datepop');
    return [p.querySelector('.dp-head b').textContent, [...p.querySelectorAll('.dp-wd')].map((e) => e.textContent).join('')]`);
  assert.deepEqual(pop, ['2025年1月', '一二三四五六日']);
  await click('.datepop [data-day="2025-01-08"]');
  await waitFor('the picked day', async () => (await fromTs()) === Date.UTC(2025, 0, 8));
  assert.deepEqual(await w.h.eval(`return [startDate.value, document.querySelector('.datepop').hidden]`), ['2025-01-08', true]);
});
