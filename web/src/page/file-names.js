// The files of a many-file load: which of those chosen or dropped are read, the symbol a file's
// name gives its rows, and the files of a dropped folder.

// Files read: CSV and text exports, and terminal .day files. Hidden files are skipped.
const LOAD_EXT = /\.(csv|txt|day)$/i;

function isDayName(name) {
  return /\.day$/i.test(name);
}

function wantedName(path) {
  return LOAD_EXT.test(path) && !String(path).split('/').some((part) => part.startsWith('.'));
}

// The exchange of a bare code, by its longest matching prefix as the exchanges hand out codes:
// Shanghai 6 (shares), 9 (B shares), 5 (funds), 10 and 11 (bonds); Beijing 4, 8 and 92;
// Shenzhen the rest (0, 2, 3, and 1 for its funds and bonds). 000001 is then the Shenzhen bank:
// a name that means the Shanghai index says so (sh000001, 000001.SH).
const CODE_EXCHANGE = [['6', 'SH'], ['9', 'SH'], ['5', 'SH'], ['10', 'SH'], ['11', 'SH'], ['4', 'BJ'], ['8', 'BJ'], ['92', 'BJ']];

function exchangeOf(code) {
  let best = '';
  let ex = 'SZ';
  for (const [prefix, x] of CODE_EXCHANGE) {
    if (prefix.length > best.length && code.startsWith(prefix)) {
      best = prefix;
      ex = x;
    }
  }
  return ex;
}

// The symbol a file's name gives (600000.SH.csv, SH#600000.txt, sh600000.day, 600000.csv, all
// 600000.SH), as the online card's codes are written (STOCK_CODE); any other name is its own
// symbol, without the extension.
function symbolFromName(name) {
  const base = String(name).replace(/^.*\//, '').replace(/\.[^.]*$/, '');
  const digits = CONTRACT.stock_code.digits;
  const exchanges = CONTRACT.stock_code.exchanges.join('|');
  const forms = [
    [new RegExp('^(\\d{' + digits + '})\\.(' + exchanges + ')$', 'i'), 1, 2],
    [new RegExp('^(' + exchanges + ')[#_]?(\\d{' + digits + '})$', 'i'), 2, 1],
  ];
  for (const [re, c, x] of forms) {
    const m = re.exec(base);
    if (m) return m[c] + '.' + m[x].toUpperCase();
  }
  if (STOCK_CODE.test(base)) return base + '.' + exchangeOf(base);
  return base.trim() || String(name);
}

// The files of a drop, as { file, path } (a folder walked through, its hidden entries left out
// and counted), and { path, message } for an entry that cannot be read. The entries are taken
// while the drop event runs: its list is empty after.
function dropEntries(dt) {
  const items = dt && dt.items ? Array.from(dt.items) : [];
  const walked = hostWalk(dt);
  const entries = walked ? [] : items.map((it) => (it.kind === 'file' && it.webkitGetAsEntry ? it.webkitGetAsEntry() : null)).filter(Boolean);
  const files = entries.length ? null : Array.from((dt && dt.files) || []);
  return async () => {
    const out = { files: [], failed: [], hidden: 0 };
    if (walked && walked.names.length === files.length) {
      files.forEach((file, i) => out.files.push({ file, path: String(walked.names[i]) }));
      out.hidden = Number(walked.hidden) || 0;
      for (const f of walked.failed || []) out.failed.push({ path: String(f.path), message: String(f.message) });
      return out;
    }
    if (files) {
      for (const file of files) out.files.push({ file, path: file.name });
      return out;
    }
    const walk = async (entry, path) => {
      if (entry.name.startsWith('.')) {
        out.hidden++;
        return;
      }
      try {
        if (entry.isDirectory) {
          const reader = entry.createReader();
          for (;;) {
            const batch = await new Promise((ok, no) => reader.readEntries(ok, no));
            if (!batch.length) break;
            for (const e of batch) await walk(e, path + '/' + e.name);
          }
        } else {
          out.files.push({ file: await new Promise((ok, no) => entry.file(ok, no)), path });
        }
      } catch (e) {
        out.failed.push({ path, message: '文件无法读取' });
      }
    };
    for (const e of entries) await walk(e, e.name);
    return out;
  };
}

// The desktop host cannot hand the page a folder: it walks a dropped one itself and sends its
// files with, as text of this type, their paths under the drop (in the files' order), the hidden
// entries it left out and the entries it could not read. Which files are read stays the page's.
const HOST_WALK_TYPE = 'application/x-tarsel-walk';

// Only the desktop host sends it: in a browser any page dragged from could write this type.
function hostWalk(dt) {
  if (!isDesktop() || !dt || !dt.types || !Array.from(dt.types).includes(HOST_WALK_TYPE)) return null;
  try {
    const walk = JSON.parse(dt.getData(HOST_WALK_TYPE));
    return walk && Array.isArray(walk.names) ? walk : null;
  } catch (e) {
    return null;
  }
}
