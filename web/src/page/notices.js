// What the page says about the data on show: how a file was read, its basis badge, and the notice
// above the chart.

// Lines of the data line that describe how the file was read.
function formLines() {
  const f = state.fileForm;
  if (state.source !== 'file') return '';
  let html = loadLines();
  if (!f) return html;
  if (f.encoding === 'gb18030') html += '<div class="sm">文件不是 UTF-8 编码，已按 GB18030（GBK）读取</div>';
  if (f.kind === 'title') html += '<div class="sm">标题行：' + esc(shortText(f.title, 60)) + '</div>';
  if (f.kind === 'yahoo') html += '<div class="sm">Yahoo Finance 导出格式（三行表头），已自动识别</div>';
  return html;
}

// A title naming a basis other than the one chosen: { title, chosen } basis names, or null.
function basisClash() {
  const f = state.fileForm;
  if (state.source !== 'file' || !f || !f.titleBasis || f.titleBasis === state.dataAdjust) return null;
  return { title: ADJ_NAME[f.titleBasis], chosen: ADJ_NAME[state.dataAdjust] || '—' };
}

function setAdjBadge() {
  const badge = $('#adjBadge');
  const name = ADJ_NAME[state.dataAdjust] || '—';
  let text = null;
  if (state.source === 'sample') text = '示例数据 · 合成';
  else if (state.source === 'online') text = name + ' · Tarsel数据';
  else if (state.source === 'file') text = name + (state.loadNotes && state.loadNotes.allDay ? ' · .day 日线' : ' · CSV');
  badge.hidden = text === null;
  badge.textContent = text || '';
}

function renderNotice() {
  const msgs = [];
  let kind = null;
  if (state.noticeMsg) {
    msgs.push(state.noticeMsg.html);
    kind = state.noticeMsg.kind || 'info';
  }
  if (state.source === 'file' && state.dataAdjust === 'unknown') {
    msgs.push('<b>未声明复权口径</b>：当前按不复权展示，除权日可能出现异常形态，命中数会与在线前复权数据不同。');
    if (!kind) kind = 'info';
  }
  if (state.mapClash) {
    msgs.push(clashNotice(state.mapClash));
    kind = 'warn';
  }
  const basis = basisClash();
  if (basis) {
    msgs.push('<b>数据口径与文件标题不符</b>：文件标题注明「' + esc(basis.title) + '」，所选数据口径为「' + esc(basis.chosen) +
      '」。请核对后在「数据口径」中改选，命中与统计按所选口径标注。');
    kind = 'warn';
  }
  if (state.source !== 'sample' && state.exGaps.length) {
    let top = state.exGaps[0];
    for (const g of state.exGaps) if (Math.abs(g.pct) > Math.abs(top.pct)) top = g;
    msgs.push('<b>检测到 ' + state.exGaps.length + ' 处疑似除权跳空</b>（最大 ' + (Math.abs(top.pct) * 100).toFixed(2) + '%，' +
      esc(top.d) + '）：相邻两根开盘价相对前收盘的变动超过 ' + esc(state.adv.exGapWarn) + '%，建议改用前复权数据。');
    kind = 'warn';
  }
  const el = $('#notice');
  const cls = 'notice' + (msgs.length && kind === 'warn' ? ' warn' : msgs.length && kind === 'info' ? ' info' : '');
  if (el.className !== cls) el.className = cls;
  setHtml(el, msgs.join('<div class="gap"></div>'));
  if (el.hidden !== !msgs.length) el.hidden = !msgs.length;
}
