// The scan of the latest patterns as CSV, with the results CSV's conventions: UTF-8 with a BOM,
// commas, CRLF, percentages with two decimals, the app's name first in the file's name.

// p and q as numbers a spreadsheet reads, four decimals (the smallest p of a market-wide run is 0.01).
function fixed4(x) {
  return typeof x === 'number' && Number.isFinite(x) ? x.toFixed(4) : '';
}

function scanCsvText(view, K, N) {
  const rows = ['标的,日期,确认日,形态,类别,所处位置,距末根根数,最近K根,其后N根,本标的样本,本标的终值中位%,本标的收涨占比%,' +
    '全市场样本,全市场终值中位%,任意日终值中位%,全市场收涨占比%,任意日收涨占比%,平移检验p,q'];
  const base = view.base;
  for (const r of view.rows) {
    const m = r.market;
    rows.push([
      r.symbol, r.date, r.confirmDate, r.label, ENGINE.CATS[r.cat], r.position, r.age, K, N,
      r.own.count, fixed2(r.own.medianFinal * 100), fixed2(r.own.upRatio * 100),
      m ? m.count : '', m ? fixed2(m.medianFinal * 100) : '', fixed2(base.medianFinal * 100),
      m ? fixed2(m.upRatio * 100) : '', fixed2(base.upRatio * 100),
      m && m.chance ? fixed4(m.chance.p) : '', m && typeof m.q === 'number' ? fixed4(m.q) : '',
    ].map(csvField).join(','));
  }
  return rows.join('\r\n');
}

function exportScanCsv() {
  const view = scanView;
  if (!view.m || !view.rows.length) return;
  let newest = '';
  for (const r of view.rows) if (r.confirmDate > newest) newest = r.confirmDate;
  const blob = new Blob(['\uFEFF' + scanCsvText(view, state.scanK, view.m.N)], { type: 'text/csv;charset=utf-8' });
  saveBlob(EXPORT_APP + '_扫描_最近' + state.scanK + '根_' + newest + '.csv', blob);
}
