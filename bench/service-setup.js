'use strict';
// Prepares a benchmark run against a running tarsel-service: signs in accounts PREFIX1..PREFIXn
// (one device each) and finds the date range that holds exactly 2,500 bars. Prints JSON for
// bench/service.sh.
const L = require('../tests/service/lib');

async function main() {
  const [base, prefix, password, nArg] = process.argv.slice(2);
  const n = Number(nArg || 16);
  const sessions = [];
  for (let k = 1; k <= n; k++) sessions.push(await L.signIn(base, { account: prefix + k, password }, `bench-dev-${k}`));
  const q = 'ts_code=000001.SZ&start_date=20150105&end_date=20241231&adjust=qfq&format=array';
  const all = await L.get(base, '/bars/daily?' + q, sessions[0].access);
  if (all.code !== 0 || all.data.bars.length < 2500) throw new Error('demo data missing: ' + all.msg);
  const end = all.data.bars[2499][0];
  console.log(JSON.stringify({
    access: sessions.map((s) => s.access),
    refresh: sessions.map((s) => ({ token: s.refresh, device: s.deviceId })),
    bars: `/api/v1/bars/daily?ts_code=000001.SZ&start_date=20150105&end_date=${end}&adjust=qfq&format=array`,
    probe: `/api/v1/bars/daily/probe?ts_code=000001.SZ&start_date=20150105&end_date=${end}`,
  }));
}
main().catch((e) => { console.error(e); process.exit(1); });
