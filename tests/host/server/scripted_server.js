#!/usr/bin/env node
// A loopback HTTP(S) server for the host's transport and online tests. It answers each request
// as the test scripted it and records what it received (method, target, header lines in order,
// body). Controlled over stdin/stdout, one JSON document per line:
//   start:   prints {"port":P} (and "tls_port" when --cert/--key are given)
// With --control it serves many tests instead (a test under wine cannot start node itself): it
// prints {"control_port":C}, and each TCP connection to C gets a server of its own, controlled over
// that connection in the same lines and closed with it.
//   {"op":"script","routes":[{"method":"GET","path":"/x","replies":[reply, ...]}]}  -> {"ok":true}
//       each request takes the next reply of its route (method + path without query); the last repeats
//   {"op":"log"}   -> {"requests":[{"method","target","headers":[[name,value],...],"body"}]}
//   {"op":"clear"} -> {"ok":true}   forgets the log
// A reply: {"status":200,"headers":{},"body":"text"} plus optionally
//   "json": value (sent as the body), "repeat": n (body sent n times), "delayMs": n (before answering),
//   "stall": true (never answer), "stallAfterHeaders": true (status and headers, then silence),
//   "closeAfter": n (send n body bytes of a longer declared length, then drop the connection).
'use strict';
const http = require('node:http');
const https = require('node:https');
const net = require('node:net');
const fs = require('node:fs');
const readline = require('node:readline');

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};

function key(method, path) {
  return `${method} ${path}`;
}

// One scripted server: its routes, its log, the sockets it leaves hanging.
function instance() {
  let routes = new Map();
  let log = [];
  const stalled = new Set();

  function takeReply(method, target) {
    const path = target.split('?')[0];
    const route = routes.get(key(method, path));
    if (!route) return { status: 404, json: { code: 40400, msg: 'no route', data: null } };
    return route.length > 1 ? route.shift() : route[0];
  }

  function handle(req, res) {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const headers = [];
      for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
      log.push({ method: req.method, target: req.url, headers, body: Buffer.concat(chunks).toString('utf8') });
      const reply = takeReply(req.method, req.url);
      setTimeout(() => answer(req, res, reply, stalled), reply.delayMs || 0);
    });
  }

  // Answers one control line.
  function control(line) {
    const command = JSON.parse(line);
    if (command.op === 'script') {
      routes = new Map();
      for (const r of command.routes) routes.set(key(r.method, r.path), r.replies.slice());
      return { ok: true };
    } else if (command.op === 'log') {
      return { requests: log };
    } else if (command.op === 'clear') {
      log = [];
      dropStalled();
      return { ok: true };
    }
    return { error: 'unknown op' };
  }

  function dropStalled() {
    for (const s of stalled) s.destroy();
    stalled.clear();
  }

  return { handle, control, dropStalled };
}

function answer(req, res, reply, stalled) {
  if (reply.stall) {
    stalled.add(req.socket);
    return;
  }
  let body = reply.json !== undefined ? JSON.stringify(reply.json) : reply.body || '';
  let bytes = Buffer.from(body, reply.bodyEncoding || 'utf8');
  if (reply.repeat) bytes = Buffer.alloc(bytes.length * reply.repeat, bytes);
  const headers = Object.assign({ 'Content-Type': 'application/json; charset=utf-8' }, reply.headers || {});
  if (reply.stallAfterHeaders) {
    headers['Content-Length'] = String(bytes.length + 1);
    res.writeHead(reply.status || 200, headers);
    res.flushHeaders();
    res.write(bytes.subarray(0, Math.max(0, bytes.length - 1)));
    stalled.add(req.socket);
    return;
  }
  if (reply.closeAfter !== undefined) {
    headers['Content-Length'] = String(bytes.length);
    res.writeHead(reply.status || 200, headers);
    res.write(bytes.subarray(0, reply.closeAfter), () => req.socket.destroy());
    return;
  }
  headers['Content-Length'] = String(bytes.length);
  res.writeHead(reply.status || 200, headers);
  res.end(bytes);
}

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

// Starts one scripted server, says hello on `write`, then answers the lines of `input`.
async function serve(input, write, onClose) {
  const server = instance();
  const listeners = [http.createServer(server.handle)];
  listeners[0].keepAliveTimeout = 1000;
  const out = { port: await listen(listeners[0]) };
  if (option('--cert')) {
    const tls = https.createServer({ cert: fs.readFileSync(option('--cert')), key: fs.readFileSync(option('--key')) },
                                   server.handle);
    listeners.push(tls);
    out.tls_port = await listen(tls);
  }
  write(JSON.stringify(out) + '\n');
  const rl = readline.createInterface({ input });
  rl.on('line', (line) => write(JSON.stringify(server.control(line)) + '\n'));
  rl.on('close', () => {
    server.dropStalled();
    for (const l of listeners) {
      l.close();
      l.closeAllConnections();
    }
    onClose();
  });
}

async function main() {
  if (!args.includes('--control')) {
    await serve(process.stdin, (text) => process.stdout.write(text), () => process.exit(0));
    return;
  }
  const control = net.createServer((socket) => {
    socket.on('error', () => {});
    serve(socket, (text) => socket.write(text), () => socket.destroy());
  });
  await new Promise((resolve) => control.listen(0, '127.0.0.1', resolve));
  process.stdout.write(JSON.stringify({ control_port: control.address().port }) + '\n');
  process.stdin.on('end', () => process.exit(0));
  process.stdin.resume();
}

main();
