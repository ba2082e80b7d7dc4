// The candlestick rules, one function each, and the hits they make on one bar.

const CATS = Object.freeze({
  hammer: '锤子线 / 上吊线',
  engulf: '吞没形态',
  star: '启明星 / 黄昏星',
  double: '双底 / 双顶',
  doji: '十字星',
  gap: '跳空缺口',
});

// One function per rule: b is the bar the pattern completes on, p the one before it, a the one
// before that; P the thresholds. Each states what the pattern must have, one condition a line,
// every condition written on its accepting side (a NaN fails it). The rules see only bars with
// a range (detectBar skips the others).

// Hammer or hanging man: a range worth a look, a small body, a long lower shadow (twice the
// body and half the range at least), almost no upper shadow.
function isHammer(b, P) {
  const r = range(b);
  const bd = body(b);
  return (
    r / b.c >= P.hammerRangeMin &&
    bd <= r * P.hammerBodyMax &&
    lower(b) >= Math.max(bd * P.hammerShadowTimes, r * P.hammerLowerRange) &&
    upper(b) <= r * P.hammerUpperMax
  );
}

// Doji: a tiny body, a range worth a look, both shadows of some length.
function isDoji(b, P) {
  const r = range(b);
  return (
    body(b) <= r * P.dojiBodyMax &&
    r / b.c >= P.dojiRangeMin &&
    Math.min(upper(b), lower(b)) >= r * P.dojiShadowMin
  );
}

// The two bodies of an engulfing: the first of some size, the second larger by engulfGrowth.
function engulfBodies(p, b, P) {
  const first = body(p);
  return first >= p.c * P.engulfPrevBodyMin && body(b) > first * P.engulfGrowth;
}

// Bullish engulfing: a falling bar of some body, then a rising one whose larger body covers it.
function isBullishEngulfing(p, b, P) {
  return (
    bearish(p) &&
    bullish(b) &&
    engulfBodies(p, b, P) &&
    b.o <= p.c &&
    b.c >= p.o
  );
}

// Bearish engulfing: a rising bar of some body, then a falling one whose larger body covers it.
function isBearishEngulfing(p, b, P) {
  return (
    bullish(p) &&
    bearish(b) &&
    engulfBodies(p, b, P) &&
    b.o >= p.c &&
    b.c <= p.o
  );
}

// The three bodies of a star: a long first one, a small middle one, a long last one.
function starBodies(a, m, b, P) {
  const first = body(a);
  return (
    first >= a.c * P.starFirstBodyMin &&
    first > 0 &&
    body(m) <= first * P.starSmallMax &&
    body(b) >= first * P.starLongMin
  );
}

// Morning star: falling, then rising, star bodies, closing above the middle of the first body.
function isMorningStar(a, m, b, P) {
  return bearish(a) && bullish(b) && starBodies(a, m, b, P) && b.c >= (a.o + a.c) / 2;
}

// Evening star: rising, then falling, star bodies, closing below the middle of the first body.
function isEveningStar(a, m, b, P) {
  return bullish(a) && bearish(b) && starBodies(a, m, b, P) && b.c <= (a.o + a.c) / 2;
}

// Gaps: the low above the previous high (the high below the previous low) by a share of the
// previous close of at least gapMin.
function upGap(p, b) {
  return (b.l - p.h) / p.c;
}
function downGap(p, b) {
  return (p.l - b.h) / p.c;
}
function isGapUp(p, b, P) {
  return b.l > p.h && upGap(p, b) >= P.gapMin;
}
function isGapDown(p, b, P) {
  return b.h < p.l && downGap(p, b) >= P.gapMin;
}

// `at` is the bar on which the pattern is known: its own bar for the candlestick rules, later
// for a formation that needs bars after its extreme to be seen.
function hit(i, cat, label, dir, note, at) {
  return { i, cat, label, dir, note, at: at === undefined ? i : at };
}

function hammerHit(bars, i, m10) {
  const t = trendOf(bars, i, m10);
  if (t.dir === -1) return hit(i, 'hammer', '锤子线', 1, '长下影，出现在下行段末端');
  if (t.dir === 1) return hit(i, 'hammer', '上吊线', -1, '长下影，出现在上行段中');
  return hit(i, 'hammer', '锤子线（趋势中性）', 0, '长下影，趋势方向不明');
}

// The size prints as a dash where its percentage is no finite number (a previous close of 0, or
// one near the smallest double).
function gapNote(gap, from, to) {
  const size = Number.isFinite(gap * 100) ? fixed(gap * 100, 2) + '%' : '\u2014';
  return '缺口 ' + size + '（' + fixed(from, 2) + ' → ' + fixed(to, 2) + '）';
}

// Appends to out every candlestick hit that completes on bar i, in rule order. A bar without a
// range completes none.
function detectBar(bars, i, P, m10, out) {
  out = out || [];
  if (i < 1) return out;
  const b = bars[i];
  const p = bars[i - 1];
  if (range(b) <= 0) return out;
  if (isHammer(b, P)) out.push(hammerHit(bars, i, m10));
  if (isDoji(b, P)) out.push(hit(i, 'doji', '十字星', 0, '实体极小，多空分歧'));
  if (isBullishEngulfing(p, b, P)) out.push(hit(i, 'engulf', '看涨吞没', 1, '阳线实体完全覆盖前一根阴线实体'));
  if (isBearishEngulfing(p, b, P)) out.push(hit(i, 'engulf', '看跌吞没', -1, '阴线实体完全覆盖前一根阳线实体'));
  if (i >= 2) {
    const a = bars[i - 2];
    if (isMorningStar(a, p, b, P)) out.push(hit(i, 'star', '启明星', 1, '长阴 → 小实体 → 长阳，收于首根实体中部上方'));
    if (isEveningStar(a, p, b, P)) out.push(hit(i, 'star', '黄昏星', -1, '长阳 → 小实体 → 长阴，收于首根实体中部下方'));
  }
  if (isGapUp(p, b, P)) out.push(hit(i, 'gap', '向上跳空', 1, gapNote(upGap(p, b), p.h, b.l)));
  if (isGapDown(p, b, P)) out.push(hit(i, 'gap', '向下跳空', -1, gapNote(downGap(p, b), p.l, b.h)));
  return out;
}
