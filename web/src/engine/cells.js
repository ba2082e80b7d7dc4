// Cells as text and numbers: white space trimmed alike in every engine, fixed-decimal text, and
// the number a cell holds.

// White space and line breaks that trimming removes, listed explicitly so every JavaScript
// engine trims alike (tab, VT, FF, CR, LF, space, NEL, NBSP, the Unicode spaces, LS, PS,
// the ideographic space and the byte-order mark).
function isWs(c) {
  if (c <= 32) return c === 32 || (c >= 9 && c <= 13);
  if (c < 0x85) return false;
  return (
    c === 0x85 || c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff
  );
}
const WS_RUN = /[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]+/g;

function trim(s) {
  let a = 0;
  let b = s.length;
  while (a < b && isWs(s.charCodeAt(a))) a++;
  while (b > a && isWs(s.charCodeAt(b - 1))) b--;
  return a === 0 && b === s.length ? s : s.slice(a, b);
}

function text(v) {
  return v === undefined || v === null ? '' : String(v);
}

// Fixed-decimal text rounded from the exact stored double, an exact half away from zero;
// negative zero prints unsigned, a tiny negative value as -0.00. toFixed does exactly this
// below 1e21; above, a double is a whole number and BigInt prints it exactly.
function fixed(x, digits) {
  if (!Number.isFinite(x)) return String(x);
  digits = Math.min(100, Math.max(0, Math.trunc(digits) || 0));
  if (Math.abs(x) < 1e21) return x.toFixed(digits);
  const whole = BigInt(x).toString();
  return digits > 0 ? whole + '.' + '0'.repeat(digits) : whole;
}

const NUM_HEAD = /^-?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?/;
const NUM_STRIP = /[,%\uff05+]/g;

function isRadixMark(c) {
  c |= 32;
  return c === 120 || c === 98 || c === 111;
}

// Reads a cell as a number: thousands commas, percent signs and plus signs are dropped, then
// the longest leading decimal number counts and the rest is ignored (1.2万 reads 1.2).
// Powers of ten that are exact doubles.
const POW10 = [1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15];

// The text s[a, b) as a plain decimal such as 12.34 or -5 with at most 15 digits: its digits form
// an exact whole number and one division by an exact power of ten rounds correctly, so this
// equals Number of that text without the runtime call. Anything else gives NaN. The reader of
// large files calls it on the cells of a line in place.
function plainDecimal(s, a, b) {
  let k = a;
  let neg = false;
  if (k < b && s.charCodeAt(k) === 45) {
    neg = true;
    k++;
  }
  let whole = 0;
  let digits = 0;
  let frac = -1;
  for (; k < b; k++) {
    const c = s.charCodeAt(k);
    if (c >= 48 && c <= 57) {
      whole = whole * 10 + (c - 48);
      digits++;
      if (frac >= 0) frac++;
    } else if (c === 46 && frac < 0) {
      frac = 0;
    } else {
      return NaN;
    }
  }
  if (digits === 0 || digits > 15) return NaN;
  const x = frac > 0 ? whole / POW10[frac] : whole;
  return neg ? -x : x;
}

function num(v) {
  if (typeof v === 'number') return v;
  let s = trim(text(v));
  if (s === '') return NaN;
  const plain = plainDecimal(s, 0, s.length);
  if (plain === plain) return plain;
  // Where Number reads the whole text as a finite value it agrees with the rule below,
  // except for the 0x / 0b / 0o prefixes (the rule reads their leading 0).
  const c0 = s.charCodeAt(0);
  if ((c0 >= 48 && c0 <= 57) || c0 === 45 || c0 === 46) {
    const x = Number(s);
    if (x - x === 0 && !(c0 === 48 && s.length > 1 && isRadixMark(s.charCodeAt(1)))) return x;
  }
  s = s.replace(NUM_STRIP, '');
  const m = NUM_HEAD.exec(s);
  if (!m) return NaN;
  const x = Number(m[0]);
  return Number.isFinite(x) ? x : NaN;
}
