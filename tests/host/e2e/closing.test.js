'use strict';
// Closing the window while online commands wait on a service that never answers: the exchanges
// under way are abandoned, so the program ends without waiting out their time-outs (its workers
// are joined, and drop their replies), and the calls still queued never run.
const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { openWindow, closeWindow, waitFor } = require('./lib');

let w, server;
const sockets = [];

test.before(async () => {
  // Takes every connection and never answers.
  server = net.createServer((socket) => { sockets.push(socket); socket.on('error', () => {}); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  w = await openWindow({ TARSEL_API_BASE: `http://127.0.0.1:${server.address().port}/api/v1` });
});

test.after(async () => {
  await closeWindow(w);
  for (const s of sockets) s.destroy();
  if (server) server.close();
});

test('closing during exchanges that never end abandons them, and the queued calls never run', async () => {
  // Six calls for the four workers: two wait in the queue.
  await w.h.eval(`
    for (let i = 0; i < 6; i++)
      window.tarselHost.invoke('api_request', { method: 'GET', path: '/stalled/' + i, needAuth: false });
    return 1;`);
  await waitFor('four exchanges to reach the server', () => sockets.length === 4);
  const closedAt = Date.now();
  await w.h.request('close');
  const end = await w.h.exited;
  const waited = Date.now() - closedAt;
  assert.deepEqual(end, { code: 0, signal: null }, w.h.stderr);
  // The receive time-out of such a path is 10 s: a program that waited for its exchanges would
  // end after that.
  assert.ok(waited < 8000, `ended after ${waited} ms: it waited for the stalled exchanges`);
  assert.ok(w.h.events.some((e) => e.event === 'exited'));
  assert.equal(sockets.length, 4, 'the queued calls were dropped, not run');
  assert.doesNotMatch(w.h.stderr, /runtime error|AddressSanitizer/);
});
