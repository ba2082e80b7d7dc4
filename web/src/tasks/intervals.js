// 95 % intervals of a tile's figures. Both take the samples as independent; days that cluster
// make the true intervals wider, which the tile's tip says.

const Z975 = 1.959963984540054; // the standard normal's 97.5 % point

// The order statistic k (1-based) whose pair k, n + 1 − k holds the median with at least 95 %:
// the largest k with P(B ≤ k − 1) ≤ 2.5 % for B ~ Bin(n, 1/2); 0 when no pair does (n < 6).
function medianRank(n) {
  let k = 0;
  let logPmf = -n * Math.LN2; // log P(B = 0)
  let cdf = 0; // P(B ≤ j − 1) before step j
  for (let j = 0; j <= n; j++) {
    if (cdf > 0.025) break;
    k = j;
    cdf += Math.exp(logPmf);
    logPmf += Math.log((n - j) / (j + 1));
  }
  return k;
}

// The interval of the median of an ascending list, or null.
function medianInterval(sorted) {
  const k = medianRank(sorted.length);
  return k >= 1 ? [sorted[k - 1], sorted[sorted.length - k]] : null;
}

// Wilson's score interval of a share x / n (x need not be whole), or null when n is 0.
function wilson(x, n) {
  if (!(n > 0)) return null;
  const z2 = Z975 * Z975;
  const centre = (x + z2 / 2) / (n + z2);
  const half = (Z975 / (n + z2)) * Math.sqrt((x * (n - x)) / n + z2 / 4);
  return [Math.max(0, centre - half), Math.min(1, centre + half)];
}
