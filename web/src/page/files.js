// The page has its files read through the task client (TASKS.createTaskClient): a small file
// comes back as its text, parsed here whole (loadText); a large one (or a large text) is read by
// the client's runner, off the page's thread where a worker can be made, its rows straight into
// columns: the page gets the file's form and header first, sets up the column map, and asks for
// the build under it, whose bars become records one symbol at a time as the page shows them.
// A change of the column map has the runner read the file again: keeping the text as well as
// the build would cost several times the text in memory.
const tasks = TASKS.createTaskClient(document.currentScript ? document.currentScript.textContent : '');
// The loading side of the data on show: the open or build running for it (the next load cancels
// it), and whether its rows come from the task client (a file or text above BIG_TEXT) rather
// than from the text parsed here.
const loaded = { job: null, byTasks: false };

function cancelLoad() {
  if (loaded.job) loaded.job.cancel();
  loaded.job = null;
}

function showLoading(part) {
  setText($('#dataMeta'), '正在载入… ' + Math.floor(part * 100) + '%');
}

// A file, or a large text, opened through the task client.
function openSource(file, name, basis) {
  cancelLoad();
  const job = tasks.open(file, showLoading);
  loaded.job = job;
  job.then((opened) => {
    if (loaded.job !== job) return;
    loaded.job = null;
    if (opened.text !== undefined) {
      loadText(opened.text, name, 'file', basis, opened.encoding);
      return;
    }
    let parsed;
    try {
      parsed = ENGINE.parseCSV(opened.headerLine);
    } catch (e) {
      setDataError(TASKS.errorOf(e));
      return;
    }
    loaded.byTasks = true;
    beginData(opened.form, parsed, name, 'file', basis);
  }, (e) => {
    if (loaded.job !== job) return;
    loaded.job = null;
    if (!e.unread) setDataError(TASKS.errorOf(e));
  });
}

// The rows of the file the task client opened, under the current column map.
function buildByTasks() {
  cancelLoad();
  const parsed = state.parsed;
  const map = state.map;
  const name = state.fileName;
  const job = tasks.build(map, showLoading);
  loaded.job = job;
  const mine = () => loaded.job === job && state.parsed === parsed && state.map === map;
  job.then((built) => {
    if (!mine()) return;
    loaded.job = null;
    installBuilt(built, true);
  }, (e) => {
    if (!mine()) return;
    loaded.job = null;
    setDataError(e.unread ? '无法再次读取文件「' + name + '」（文件可能已被移动或改动），请重新选择文件' : TASKS.errorOf(e));
  });
}

function refuseNoBasis() {
  toast(BASIS_TOAST);
  $('#csvAdjust').focus();
}

// Reads a chosen or dropped file and loads it with the basis chosen beforehand. A failed read
// shows nothing.
function readFile(file, basis) {
  openSource(file, file.name, basis);
}
