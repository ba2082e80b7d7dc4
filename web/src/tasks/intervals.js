// 95 % intervals of a tile's figures. Both take the samples as independent; days that cluster
// make the true intervals wider, which the tile's tip says.

const Z975 = 1.959963984540054; // the standard normal's 97.5 % point

// The order statistic k (1-based) whose pair k, n + 1 − k holds the median with at least 95 %:
// the largest k with P(B ≤ k − 1) ≤ 2.5 % for B ~ Bin(n, 1/2); 0 when no pair does (n < 6).
// The sum starts where its terms stop being below the least double (a market's group has a
// million samples, and each step costs a logarithm and an exponential): P(B = j) < e^-750 below
// n/2 − √(375 n), by Hoeffding's bound.
function medianRank(n) {
  let j = Math.max(0, Math.floor(n / 2 - Math.sqrt(375 * n)));
  let k = j;
  let logPmf = (j ? logChoose(n, j) : 0) - n * Math.LN2; // log P(B = j)
  let cdf = 0; // P(B ≤ j − 1) before step j
  for (; j <= n; j++) {
    if (cdf > 0.025) break;
    k = j;
    cdf += Math.exp(logPmf);
    logPmf += Math.log((n - j) / (j + 1));
  }
  return k;
}

// log of n choose j, by Stirling's series (j and n − j far from 0 where medianRank asks).
function logChoose(n, j) {
  const lf = (x) => x * Math.log(x) - x + 0.5 * Math.log(2 * Math.PI * x) + 1 / (12 * x) - 1 / (360 * x * x * x) + 1 / (1260 * x ** 5);
  return lf(n) - lf(j) - lf(n - j);
}

// The interval of the median of an ascending list, or null.
function medianInterval(sorted) {
  return medianIntervalAt(sorted.length, (k) => sorted[k]);
}

// The same of n sorted values read through at(k).
function medianIntervalAt(n, at) {
  const k = medianRank(n);
  return k >= 1 ? [at(k - 1), at(n - k)] : null;
}

// Wilson's score interval of a share x / n (x need not be whole), or null when n is 0.
function wilson(x, n) {
  if (!(n > 0)) return null;
  const z2 = Z975 * Z975;
  const centre = (x + z2 / 2) / (n + z2);
  const half = (Z975 / (n + z2)) * Math.sqrt((x * (n - x)) / n + z2 / 4);
  return [Math.max(0, centre - half), Math.min(1, centre + half)];
}
