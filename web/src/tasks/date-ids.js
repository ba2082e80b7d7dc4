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

  return { text, ts, of, isoAt };
}
