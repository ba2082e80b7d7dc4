#!/usr/bin/env node
// A loopback HTTP(S) server for the host's transport and online tests. It answers each request
// as the test scripted it and records what it received (method, target, header lines in order,
// body). Controlled over stdin/stdout, one JSON document per line:
//   start:   prints {"port":P} (and "tls_port" when --cert/--key are given)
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
const fs = require('node:fs');
const readline = require('node:readline');

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};

let routes = new Map();
let log = [];
const stalled = new Set();

function key(method, path) {
  return `${method} ${path}`;
}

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
    setTimeout(() => answer(req, res, reply), reply.delayMs || 0);
  });
}

function answer(req, res, reply) {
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

async function main() {
  const plain = http.createServer(handle);
  plain.keepAliveTimeout = 1000;
  const out = { port: await listen(plain) };
  if (option('--cert')) {
    const tls = https.createServer({ cert: fs.readFileSync(option('--cert')), key: fs.readFileSync(option('--key')) },
                                   handle);
    out.tls_port = await listen(tls);
  }
  process.stdout.write(JSON.stringify(out) + '\n');

  const rl = readline.createInterface({ input: process.stdin });
  rl.on('line', (line) => {
    const command = JSON.parse(line);
    if (command.op === 'script') {
      routes = new Map();
      for (const r of command.routes) routes.set(key(r.method, r.path), r.replies.slice());
      process.stdout.write('{"ok":true}\n');
    } else if (command.op === 'log') {
      process.stdout.write(JSON.stringify({ requests: log }) + '\n');
    } else if (command.op === 'clear') {
      log = [];
      for (const s of stalled) s.destroy();
      stalled.clear();
      process.stdout.write('{"ok":true}\n');
    }
  });
  rl.on('close', () => process.exit(0));
}

main();
