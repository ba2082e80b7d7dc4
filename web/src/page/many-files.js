// Many files at once (several chosen, a folder, a drop): every file read through the task
// client into one build, each file's symbol from its name where it has no symbol column; what
// was skipped or refused is said in the data line. One CSV file alone is read as before.

// The data line's lines about a many-file load: files read, files skipped, files refused.
const NOTES_SHOWN = 8;

// A choice or a drop of files ({ file, path } each, `failed` those already unreadable, `hidden`
// entries already left out). A single CSV file takes the one-file way.
function loadChosen(entries, basis, failed, hidden) {
  failed = failed || [];
  const wanted = entries.filter((x) => wantedName(x.path));
  const skipped = entries.length - wanted.length + (hidden || 0);
  if (entries.length === 1 && !failed.length && !hidden && !isDayName(entries[0].file.name)) {
    if (!basis) {
      refuseNoBasis();
      return;
    }
    readFile(entries[0].file, basis);
    return;
  }
  if (!wanted.length) {
    setDataError('没有可载入的文件（支持 .csv、.txt 与 .day 文件）');
    return;
  }
  const allDay = wanted.every((x) => isDayName(x.file.name));
  if (!allDay && !basis) {
    refuseNoBasis();
    return;
  }
  wanted.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
  loadMany(wanted, basis, { skipped, failed: failed.map((x) => ({ name: x.path, message: x.message })), allDay });
}

function loadMany(wanted, basis, info) {
  cancelLoad();
  const list = wanted.map((x) => ({ file: x.file, name: x.file.name, symbol: symbolFromName(x.file.name) }));
  const job = tasks.files(list, showFilesLoading);
  loaded.job = job;
  $('#btnCancelLoad').hidden = false;
  const settle = () => {
    loaded.job = null;
    $('#btnCancelLoad').hidden = true;
  };
  const anyDay = wanted.some((x) => isDayName(x.file.name));
  const name = wanted.length === 1 ? wanted[0].file.name : wanted.length + ' 个文件';
  job.then((built) => {
    if (loaded.job !== job) return;
    settle();
    const notes = info.failed.concat(built.notes || []);
    state.fileForm = null;
    state.parsed = null;
    state.headers = [];
    state.map = null;
    state.fileName = name;
    state.source = 'file';
    // Terminal files hold unadjusted prices, whatever was chosen.
    const basisSet = anyDay && basis !== 'none';
    state.dataAdjust = anyDay ? 'none' : basis;
    if (anyDay) $('#csvAdjust').value = 'none';
    state.noticeMsg = null;
    state.loadNotes = { files: wanted.length + info.failed.length, notes, skipped: info.skipped, basisSet, allDay: info.allDay };
    loaded.byTasks = false;
    $('#mapBox').hidden = true;
    installBuilt(built, true);
    setAdjBadge();
  }, (e) => {
    if (loaded.job !== job) return;
    settle();
    const notes = info.failed.concat(e.notes || []);
    setDataError(TASKS.errorOf(e));
    $('#dataMeta').insertAdjacentHTML('beforeend', noteLines(notes));
  });
}

function showFilesLoading(p) {
  setText($('#dataMeta'), '正在载入… ' + p.files + ' / ' + p.of + ' 个文件 · ' + p.rows + ' 行');
}

function noteLines(notes) {
  let html = '';
  for (const n of notes.slice(0, NOTES_SHOWN)) {
    html += '<div class="sm"><span class="err">「' + esc(n.name) + '」' + esc(n.message) + '</span></div>';
  }
  if (notes.length > NOTES_SHOWN) html += '<div class="sm">另有 ' + (notes.length - NOTES_SHOWN) + ' 条未列出</div>';
  return html;
}

// The data line's lines of a many-file load (see formLines).
function loadLines() {
  const n = state.loadNotes;
  if (state.source !== 'file' || !n) return '';
  let html = '<div class="sm">共 ' + n.files + ' 个文件</div>';
  if (n.skipped > 0) html += '<div class="sm">已跳过 ' + n.skipped + ' 个隐藏文件或其他类型的文件</div>';
  if (n.basisSet) html += '<div class="sm">终端 .day 文件为不复权数据，数据口径已设为不复权</div>';
  return html + noteLines(n.notes);
}

function cancelFiles() {
  if (!loaded.job) return;
  cancelLoad();
  $('#btnCancelLoad').hidden = true;
  setText($('#dataMeta'), '已取消载入');
}
