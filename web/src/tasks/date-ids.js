// The dates of a large file as numbers into a table of the distinct texts (id → text, id → time):
// each text is read by the engine once, however many rows carry it. -1 is a cell that is no date.
function dateIds() {
  const text = [];
  const ts = [];
  const byText = new Map();
  const byDigits = new Map();

  function of(cell) {
    let id = byText.get(cell);
    if (id === undefined) {
      const v = normalizeDate(cell);
      id = -1;
      if (v !== null) {
        id = text.length;
        text.push(v.text);
        ts.push(v.ts);
      }
      byText.set(cell, id);
    }
    return id;
  }

  // A YYYY-MM-DD cell at s[a, a + 10), found by its digits without a slice of the line; -2 when
  // the cell has not that shape.
  function isoAt(s, a) {
    let key = 0;
    for (let k = 0; k < 10; k++) {
      const c = s.charCodeAt(a + k);
      if (k === 4 || k === 7) {
        if (c !== 45) return -2;
      } else if (c >= 48 && c <= 57) {
        key = key * 10 + (c - 48);
      } else {
        return -2;
      }
    }
    let id = byDigits.get(key);
    if (id === undefined) {
      id = of(s.slice(a, a + 10));
      byDigits.set(key, id);
    }
    return id;
  }

  // A date given as the integer YYYYMMDD (a terminal file's), as the id its text has; -1 unless it
  // is a day of the calendar (a binary file has no text that could mean something else).
  const byNumber = new Map();
  function ymd(n) {
    let id = byNumber.get(n);
    if (id === undefined) {
      const y = Math.floor(n / 10000);
      const m = Math.floor(n / 100) % 100;
      const d = n % 100;
      const leap = (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
      const days = m === 2 ? (leap ? 29 : 28) : [4, 6, 9, 11].includes(m) ? 30 : 31;
      const real = y >= 1900 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= days;
      id = real ? of(String(n).slice(0, 4) + '-' + String(n).slice(4, 6) + '-' + String(n).slice(6)) : -1;
      byNumber.set(n, id);
    }
    return id;
  }

  return { text, ts, of, isoAt, ymd };
}
