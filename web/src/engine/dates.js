// Date cells: YYYY-MM-DD and the other forms files carry, read by rules of our own so that every
// JavaScript engine reads them alike.

// Days from 1970-01-01 to a proleptic Gregorian date. Linear in the day, so a day beyond the
// month's end counts on into the next month; valid for any year, including years before 100.
function daysFromCivil(y, m, d) {
  y -= m <= 2 ? 1 : 0;
  const era = Math.floor(y / 400);
  const yoe = y - era * 400;
  const doy = Math.floor((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5) + d - 1;
  const doe = yoe * 365 + Math.floor(yoe / 4) - Math.floor(yoe / 100) + doy;
  return era * 146097 + doe - 719468;
}

function pad2(n) {
  return n < 10 ? '0' + n : String(n);
}

function dateValue(yearText, m, d) {
  return {
    text: yearText + '-' + pad2(m) + '-' + pad2(d),
    ts: daysFromCivil(Number(yearText), m, d) * 86400000,
  };
}

const MONTHS = {
  jan: 1, feb: 2, mar: 3, apr: 4, may: 5, jun: 6, jul: 7, aug: 8, sep: 9, sept: 9, oct: 10, nov: 11, dec: 12,
  january: 1, february: 2, march: 3, april: 4, june: 6, july: 7, august: 8, september: 9,
  october: 10, november: 11, december: 12,
};
const WEEKDAY = '(?:(?:mon|tue|tues|wed|thu|thur|thurs|fri|sat|sun)(?:day|nesday|sday|urday)?[-,]?\\s+)?';
const NUMERIC_MDY = /^([0-9]{1,2})-([0-9]{1,2})-([0-9]{4})(?:[\sT].*)?$/;
const DAY_MONTH_YEAR = new RegExp('^' + WEEKDAY + '([0-9]{1,2})(?:st|nd|rd|th)?[\\s-]+([a-z]+)-?[\\s,-]+([0-9]{4})(?:[\\sT].*)?$', 'i');
const MONTH_DAY_YEAR = new RegExp('^' + WEEKDAY + '([a-z]+)-?[\\s-]+([0-9]{1,2})(?:st|nd|rd|th)?,?[\\s-]+([0-9]{4})(?:[\\sT].*)?$', 'i');

function daysInMonth(y, m) {
  return daysFromCivil(y, m + 1, 1) - daysFromCivil(y, m, 1);
}

// The general date forms beyond YYYY-MM-DD, ours and alike in every JavaScript engine
// (the built-in Date.parse differs between engines on exactly these):
//   M-D-YYYY, month first, as 1/5/2024 and 1.5.2024 arrive here (1-5-2024 is 5 January 2024);
//   D Month YYYY and D-Mon-YYYY (5 January 2024, 5 Jan 2024, 05-Jan-2024);
//   Month D, YYYY (Jan 5, 2024, January 5 2024, Jan. 5, 2024);
// month names in English, full or three letters (and Sept), any letter case; an optional
// leading weekday; an optional time of day after the year, ignored. The day must exist in its
// month. Anything else is not a date.
function parseGeneralDate(s) {
  let m = NUMERIC_MDY.exec(s);
  let month;
  let day;
  let year;
  if (m) {
    month = Number(m[1]);
    day = Number(m[2]);
    year = m[3];
  } else if ((m = DAY_MONTH_YEAR.exec(s))) {
    month = MONTHS[m[2].toLowerCase()];
    day = Number(m[1]);
    year = m[3];
  } else if ((m = MONTH_DAY_YEAR.exec(s))) {
    month = MONTHS[m[1].toLowerCase()];
    day = Number(m[2]);
    year = m[3];
  } else {
    return null;
  }
  if (!(month >= 1 && month <= 12) || day < 1 || day > daysInMonth(Number(year), month)) return null;
  return dateValue(year, month, day);
}

const ISO_DIGITS = [0, 1, 2, 3, 5, 6, 8, 9];

function isDigit(c) {
  return c >= 48 && c <= 57;
}

// Date cell to { text: 'YYYY-MM-DD', ts: UTC-midnight milliseconds }, or null.
function normalizeDate(v) {
  let s = trim(text(v));
  if (s === '') return null;
  // Fast path for the common YYYY-MM-DD form.
  if (s.length === 10 && s.charCodeAt(4) === 45 && s.charCodeAt(7) === 45) {
    let ok = true;
    for (const k of ISO_DIGITS) if (!isDigit(s.charCodeAt(k))) ok = false;
    if (ok) {
      const mo = (s.charCodeAt(5) - 48) * 10 + s.charCodeAt(6) - 48;
      const dy = (s.charCodeAt(8) - 48) * 10 + s.charCodeAt(9) - 48;
      if (mo >= 1 && mo <= 12 && dy >= 1 && dy <= 31) {
        return { text: s, ts: daysFromCivil(Number(s.slice(0, 4)), mo, dy) * 86400000 };
      }
    }
  }
  s = s.replace(/[年/.]/g, '-').replace('月', '-').replace('日', '');
  if (/^[0-9]{8}$/.test(s)) s = s.slice(0, 4) + '-' + s.slice(4, 6) + '-' + s.slice(6);
  const m = /^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})/.exec(s);
  if (m) {
    const mo = Number(m[2]);
    const dy = Number(m[3]);
    if (mo >= 1 && mo <= 12 && dy >= 1 && dy <= 31) return dateValue(m[1], mo, dy);
  }
  return parseGeneralDate(s);
}
