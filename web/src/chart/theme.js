// The chart's colours and face; the legend and the exported picture use them too.

const THEME = Object.freeze({
  up: '#e2615f', down: '#2fb894', ma5: '#7f8fa0', ma20: '#8a6fd1',
  // The lines of an indicator, first to third (DIF, DEA; K, D, J; RSI6, 12, 24; BOLL mid, upper, lower).
  ind1: '#d7dee5', ind2: '#e0b341', ind3: '#d06fc8',
  grid: '#232e37', axis: '#708494', text: '#9fb0bf', accent: '#d8a64a',
  upBody: 'rgba(226,97,95,.92)', downBody: 'rgba(47,184,148,.85)',
  upVol: 'rgba(226,97,95,.55)', downVol: 'rgba(47,184,148,.5)',
  mark: 'rgba(216,166,74,.12)', markLine: 'rgba(216,166,74,.62)', markLineSel: 'rgba(216,166,74,.95)',
  cross: 'rgba(159,176,191,.35)', emptyText: 'rgba(139,154,168,.75)',
  family: '-apple-system, "Microsoft YaHei", sans-serif',
  // The page behind the chart (the style sheet's --bg) and the texts on it (--text, --muted):
  // an exported picture is laid on these.
  background: '#0e1317', title: '#e2e9ef', caption: '#8b9aa8',
});
