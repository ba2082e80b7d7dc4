// The page's constants, its one state record, and the data source mode (local CSV or online).

const ADJ_NAME = Object.freeze({ none: '不复权', qfq: '前复权', hfq: '后复权', unknown: '不确定' });
// The threshold inputs and the factor from the engine's value to the one the user sees:
// percentages, except the engulfing multiple. Their defaults are the engine's.
const ADV_UNIT = Object.freeze({
  dojiBodyMax: 100, hammerBodyMax: 100, engulfGrowth: 1, doubleTolerance: 100, doubleNeckline: 100, gapMin: 100, exGapWarn: 100,
});
// The page starts from the engine's own fallbacks: N = 5 bars ahead and a 15 % ex-rights jump.
// The engine's public surface is fixed, so these two are restated here (tests hold them equal).
const PAGE_DEFAULT_N = 5;
const ENGINE_LEVEL = Object.assign({ exGapWarn: 0.15 }, ENGINE.DEFAULTS);
const ADV_DEFAULT = Object.freeze(Object.fromEntries(Object.keys(ADV_UNIT).map((key) => [key, ENGINE_LEVEL[key] * ADV_UNIT[key]])));
// A typical A-share round trip, in percent (as of 2023-08-28): commission 0.025 % each way (a
// common online rate; brokers differ, the 5-yuan minimum left out), stamp duty 0.05 % on the
// sale (halved on 2023-08-28), transfer fee 0.001 % each way (since 2022-04-29).
const A_SHARE_COST_PCT = 0.025 * 2 + 0.05 + 0.001 * 2;
const SAMPLE_NAME = '内置示例数据（合成）';
const BASIS_TOAST = '请先选择数据口径（不复权 / 前复权 / 后复权 / 不确定）';
const SAMPLE = ($('#sampleCsv') ? $('#sampleCsv').textContent : '').trim();

const state = {
  source: 'sample',
  mode: 'csv',
  dataAdjust: '',
  exGaps: [],
  noticeMsg: null, // { kind: 'warn' | 'info', html } from the online flow
  fileForm: null, // how the loaded file was read (encoding, title line, Yahoo header); see fileForm
  loadNotes: null, // what a many-file load read, skipped and refused (see loadLines)
  mapClash: null, // price keys of the loaded file mapped to one column (see priceClash)
  fileName: '',
  sets: [],
  symbol: '',
  bars: [],
  map: null,
  headers: [],
  parsed: null,
  range: { fromTs: -Infinity, toTs: Infinity },
  cats: new Set(Object.keys(ENGINE.CATS)),
  adv: Object.assign({}, ADV_DEFAULT),
  trade: { entry: 'close', costPct: 0 }, // entry at the signal day's close or the next open; round-trip cost in %
  N: PAGE_DEFAULT_N,
  indicators: { pane: 'none', boll: false }, // the chart's indicator pane and BOLL (see setIndicators)
  period: 'day', // the series on show and searched: daily, weekly or monthly bars (see seriesOf)
  results: [],
  scope: 'symbol', // statistics over the current symbol, every loaded symbol ('market'), or the scan ('scan')
  market: null, // the last finished market-wide statistics (see marketJob)
  workers: null, // the workers a market-wide run is shared among, or null for the machine's count
  scanK: 3, // the scan of the latest patterns lists the hits of each symbol's last scanK bars
  scanSort: null, // its order: { key, dir } of a column, or null for newest first (SCAN_SORT)
  selected: null, // position of the selected hit in results
  online: {
    loggedIn: false, userNo: '', nickname: '', deviceId: '', quota: null,
    polling: false, timer: null, expireTs: 0, interval: 3, deviceCode: '',
  },
};

function setMode(mode) {
  state.mode = mode;
  for (const b of $$('#srcSwitch [data-src]')) {
    const on = b.dataset.src === mode;
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
  }
  $('#cardCsv').hidden = mode !== 'csv';
  $('#cardOnline').hidden = mode !== 'online';
  $('#srcHint').textContent = mode === 'csv'
    ? '本地 CSV 模式不联网、不登录、不扣额度；数据只在你的电脑上解析。'
    : '在线取数从Tarsel数据接口拉取行情，需登录官网账号；成功取数计 1 次额度。';
  // A sign-in in progress goes on out of sight: its panel is still there on the way back.
  if (mode === 'online') refreshAuthStatus();
  renderNotice();
}
