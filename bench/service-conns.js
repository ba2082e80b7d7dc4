'use strict';
// Connection cases of bench/service.sh, against any HTTP server on loopback:
//   hold URL N          opens N idle connections (50 per address from 127.0.0.2 on, under the
//                       service's per-address cap), prints "held N" once all are open, and on
//                       SIGTERM prints how many the server closed meanwhile
//   chunked URL PID...  sends a 64 MB chunked body to /api/v1/auth/refresh (reading while it
//                       sends) and prints, as JSON, the reply, how much was sent before it, and the
//                       growth of the resident memory of the processes PID... (peak since the start)
const fs = require('fs');
const L = require('../tests/service/lib');

const [mode, base, ...rest] = process.argv.slice(2);

async function hold(n) {
  const conns = [];
  for (let k = 0; k < n; k += 250) {
    const batch = [];
    for (let i = k; i < Math.min(n, k + 250); i++) batch.push(L.rawConnect(base, { localAddress: `127.0.0.${2 + Math.floor(i / 50)}` }));
    conns.push(...(await Promise.all(batch)));
  }
  console.log(`held ${conns.length}`);
  process.once('SIGTERM', () => {
    console.log(`closed by the server ${conns.filter((c) => c.closedAt() !== null).length}`);
    process.exit(0);
  });
  setInterval(() => {}, 1 << 30);
}

async function chunked(pids) {
  const rss = pids.reduce((sum, p) => sum + L.procStatusKb(p, 'VmRSS'), 0);
  for (const p of pids) fs.writeFileSync(`/proc/${p}/clear_refs`, '5');  // the peak starts over from here
  const c = await L.rawConnect(base);
  c.sock.write('POST /api/v1/auth/refresh HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n' +
    'Transfer-Encoding: chunked\r\n\r\n');
  const sent = await L.streamChunked(c, 64 << 20);
  const ended = await Promise.race([c.closed.then(() => true), L.sleep(10000).then(() => false)]);
  const peak = pids.reduce((sum, p) => sum + L.procStatusKb(p, 'VmHWM'), 0);
  const r = L.parseReply(c.text());
  console.log(JSON.stringify({
    status: r?.status ?? null,
    code: r?.code ?? null,
    closed: ended,
    sent_mb: +(sent / 1048576).toFixed(1),
    rss_kb: rss,
    growth_kb: peak - rss,
  }));
  c.sock.destroy();
}

if (mode === 'hold') hold(Number(rest[0] || 10000)).catch((e) => { console.error(e.message); process.exit(1); });
else if (mode === 'chunked') chunked(rest.map(Number)).catch((e) => { console.error(e.message); process.exit(1); });
else { console.error('usage: service-conns.js hold URL N | chunked URL PID...'); process.exit(2); }
