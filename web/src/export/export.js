// Exports: the results as CSV, the chart's picture as PNG.

const EXPORT_APP = 'TarselK线形态识别';
// The picture's heading band above the chart, in CSS pixels; the picture is drawn at twice that.
const PNG_HEAD = 64, PNG_SCALE = 2;

// Quoted when it holds a quote, a comma or a line break; a lone CR counts too, since spreadsheet
// programs end a record there as well.
function csvField(v) {
  const s = v === null || v === undefined ? '' : String(v);
  return /[",\n\r]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
}

function fixed2(x) {
  return typeof x === 'number' && Number.isFinite(x) ? x.toFixed(2) : '';
}

function seriesSpan() {
  const bars = state.bars;
  return [bars[0].d, bars[bars.length - 1].d];
}

function exportCsv() {
  if (!state.bars.length) return;
  const ahead = state.period === 'day' ? '其后N根' : '其后N' + PERIOD_UNIT[state.period];
  const rows = ['日期,形态,类别,所处位置,形态日收盘,' + ahead + ',终值变化%,收涨根数,最大上探%,最大回撤%,备注,标的,确认日'];
  for (const r of state.results) {
    const s = r.stats;
    rows.push([
      r.date, r.label, r.catName, r.position, fixed2(r.close), state.N,
      s && s.full ? fixed2(s.final * 100) : '',
      s ? s.upCount : '',
      s ? fixed2(s.maxUp * 100) : '',
      s ? fixed2(s.maxDown * 100) : '',
      r.note, state.symbol, r.confirmDate,
    ].map(csvField).join(','));
  }
  const [from, to] = seriesSpan();
  const blob = new Blob(['\uFEFF' + rows.join('\r\n')], { type: 'text/csv;charset=utf-8' });
  const mark = periodMark() ? '_' + periodMark() : '';
  saveBlob(EXPORT_APP + '_结果_' + state.symbol + mark + '_' + from + '_' + to + '.csv', blob);
}

// The chart's picture under a heading: symbol and app name, span, hit count, N and the notice
// that this is no advice.
function exportPng() {
  if (!state.bars.length) return;
  const pic = chart.picture();
  const W = pic.width, H = pic.height;
  const img = document.createElement('canvas');
  img.width = W * PNG_SCALE;
  img.height = (H + PNG_HEAD) * PNG_SCALE;
  const g = img.getContext('2d');
  g.scale(PNG_SCALE, PNG_SCALE);
  g.fillStyle = THEME.background;
  g.fillRect(0, 0, W, H + PNG_HEAD);
  const [from, to] = seriesSpan();
  const n = state.results.length;
  g.textAlign = 'left';
  g.fillStyle = THEME.title;
  g.font = '600 15px ' + THEME.family;
  g.fillText(state.symbol + (periodMark() ? ' ' + periodMark() : '') + '  ' + EXPORT_APP, 14, 26);
  g.fillStyle = THEME.caption;
  g.font = '11px ' + THEME.family;
  g.fillText(from + ' — ' + to + ' · 命中 ' + n + ' 个形态 · N=' + state.N + ' · 仅检索与呈现，不构成投资建议', 14, 43);
  if (pic.canvas.width && pic.canvas.height) g.drawImage(pic.canvas, 0, PNG_HEAD, W, H);
  const name = EXPORT_APP + '_图表_' + state.symbol + (periodMark() ? '_' + periodMark() : '') + '_' + n + '个形态.png';
  img.toBlob((blob) => {
    if (blob) saveBlob(name, blob);
    else toast('图表生成失败');
  }, 'image/png');
}
