'use strict';
// The administration commands: init and forward migration, CSV import (seen at once by a running
// server), accounts and grants, and refusals.
const { describe, test, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const L = require('./lib');

const run = (db, args, input) => spawnSync(L.BIN, args, { env: { ...process.env, TARSEL_DB: db }, input, encoding: 'utf8' });

describe('administration commands (sqlite)', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarsel-cli-'));
  after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = (name, text) => { const p = path.join(dir, name); fs.writeFileSync(p, text); return p; };

  test('every command answers --help; serve refuses a store without schema', () => {
    for (const args of [['--help'], ['serve', '--help'], ['init', '--help'], ['demo', '--help'], ['import', '--help'], ['user', '--help']]) {
      const r = run('sqlite:' + path.join(dir, 'h.db'), args);
      assert.equal(r.status, 0, args.join(' '));
      assert.match(r.stdout, /用法/);
    }
    const r = run('sqlite:' + path.join(dir, 'empty.db'), ['serve', '--listen', '127.0.0.1:0']);
    assert.equal(r.status, 1);
    assert.match(r.stderr, /尚未初始化/);
    assert.equal(run('sqlite:x', ['serve', '--bogus', '1']).status, 2);
    // The fast commit mode exists for PostgreSQL alone, and contradicts --durable.
    for (const [db, args, message] of [
      ['sqlite:x', ['serve', '--async-commit'], /只适用于 PostgreSQL/],
      ['postgresql://127.0.0.1:1/none', ['serve', '--async-commit', '--durable'], /不能同时使用/],
    ]) {
      const refused = run(db, args);
      assert.deepEqual([refused.status, message.test(refused.stderr)], [2, true], args.join(' ') + ': ' + refused.stderr);
    }
  });

  test('the README\'s table of codes is the service\'s own, code for code and status for status', () => {
    const listed = run('sqlite:x', ['codes']);
    assert.equal(listed.status, 0, listed.stderr);
    const own = listed.stdout.trim().split('\n').map((line) => {
      const [code, status, text] = line.split('\t');
      assert.ok(text && text.length > 1, line);
      return `${code} ${status}`;
    });
    const readme = fs.readFileSync(path.join(__dirname, '..', '..', 'README.md'), 'utf8');
    const documented = [...readme.matchAll(/^\| (\d+) \| (\d{3}) \|/gm)].map((m) => `${m[1]} ${m[2]}`);
    assert.deepEqual(documented, own);
  });

  test('init migrates an older store forward and keeps its data', () => {
    const dbPath = path.join(dir, 'old.db');
    const db = 'sqlite:' + dbPath;
    L.cli(db, ['init']);
    L.cli(db, ['demo', '--password', 'old-store-pass']);
    // Turn it back into a version-1 store: no per-stock version column.
    execFileSync('sqlite3', [dbPath, 'ALTER TABLE stocks DROP COLUMN version; DELETE FROM schema_version WHERE version > 1;']);
    const out = L.cli(db, ['init']);
    assert.match(out, /版本 2/);
    assert.equal(execFileSync('sqlite3', [dbPath, 'SELECT COUNT(*), MIN(version) FROM stocks']).toString().trim(), '4|0');
    assert.match(L.cli(db, ['init']), /已是最新/);
  });

  test('import: rows land, a running server sees them at once, a bad file changes nothing', async () => {
    const db = 'sqlite:' + path.join(dir, 'import.db');
    L.cli(db, ['init']);
    const days = [];
    for (let d = new Date(Date.UTC(2024, 0, 1)); days.length < 30; d.setUTCDate(d.getUTCDate() + 1))
      if (d.getUTCDay() % 6) days.push(d.toISOString().slice(0, 10).replace(/-/g, ''));
    const bars = 'ts_code,trade_date,open,high,low,close,vol\n' +
      days.map((d, i) => `688001.SH,${d},${10 + i},${11 + i},${9 + i},${10.5 + i},1000`).join('\n') + '\n';
    const factors = 'ts_code,trade_date,adj_factor\n688001.SH,' + days[0] + ',1\n688001.SH,' + days[15] + ',1.5\n';
    const out = L.cli(db, ['import', '--bars', file('b.csv', bars), '--factors', file('f.csv', factors),
      '--names', file('n.csv', '\ufeffts_code,name\n688001.SH,"导入样本,甲"\n')]);
    assert.match(out, /日线 30 行，复权因子 2 行，名称 1 行/);
    const user = L.addUser(db, 'importer');
    const svc = await L.startServer(db);
    try {
      const s = await L.signIn(svc.url, user);
      const q = `/bars/daily?ts_code=688001.SH&start_date=${days[0]}&end_date=${days[29]}&format=array&adjust=`;
      const first = await L.get(svc.url, q + 'qfq', s.access);
      assert.equal(first.data.name, '导入样本,甲');
      assert.deepEqual(first.data.bars[0], [days[0], 6.67, 7.33, 6, 7, 1000]);
      assert.deepEqual(first.data.bars[29], [days[29], 39, 40, 38, 39.5, 1000]);
      // A corrected close while serving: the next fetch has it.
      L.cli(db, ['import', '--bars', file('b2.csv', `ts_code,trade_date,open,high,low,close,vol\n688001.SH,${days[29]},39,41,38,40.25,1200\n`)]);
      const second = await L.get(svc.url, q + 'none', s.access);
      assert.deepEqual(second.data.bars[29], [days[29], 39, 41, 38, 40.25, 1200]);
      // A file with one bad row is refused whole.
      const bad = run(db, ['import', '--bars', file('b3.csv', `ts_code,trade_date,open,high,low,close,vol\n688001.SH,${days[0]},1,2,0.5,1.5,1\n688001.SH,20240231,1,2,0.5,1.5,1\n`)]);
      assert.equal(bad.status, 1);
      assert.match(bad.stderr, /第 3 行/);
      const third = await L.get(svc.url, q + 'none', s.access);
      assert.equal(third.data.bars[0][4], 10.5);
      for (const [text, why] of [['ts_code,trade_date\n', /缺少列/], ['ts_code,trade_date,open,high,low,close,vol\n000001.HK,20240102,1,2,0.5,1.5,1\n', /ts_code/],
        ['ts_code,trade_date,open,high,low,close,vol\n000001.SZ,20240102,1,0.9,0.5,1.5,1\n', /最高价/]]) {
        const r = run(db, ['import', '--bars', file('x.csv', text)]);
        assert.equal(r.status, 1);
        assert.match(r.stderr, why);
      }
      // A names file in GBK is refused at its line, not stored as bytes a reply cannot carry.
      const gbk = Buffer.concat([Buffer.from('ts_code,name\n688001.SH,'), Buffer.from([0xb5, 0xbc, 0xc8, 0xeb]), Buffer.from('\n')]);
      const r = run(db, ['import', '--names', file('gbk.csv', gbk)]);
      assert.deepEqual([r.status, /第 2 行/.test(r.stderr)], [1, true], r.stderr);
      assert.equal((await L.get(svc.url, q + 'none', s.access)).data.name, '导入样本,甲');
    } finally {
      await svc.stop();
    }
  });

  test('user add, grant and list', () => {
    const db = 'sqlite:' + path.join(dir, 'users.db');
    L.cli(db, ['init']);
    assert.match(L.cli(db, ['user', 'add', 'zoe', '--password-stdin', '--nickname', '佐伊', '--monthly', '7'], 'long-enough-pw\n'), /用户号 U10001/);
    assert.equal(run(db, ['user', 'add', 'zoe', '--password-stdin'], 'long-enough-pw\n').status, 1);
    assert.equal(run(db, ['user', 'add', 'yan', '--password-stdin'], 'short\n').status, 2);
    // Names are single-line UTF-8 text.
    assert.equal(run(db, ['user', 'add', 'ya\nn', '--password-stdin'], 'long-enough-pw\n').status, 2);
    assert.equal(run(db, ['user', 'add', 'yan', '--password-stdin', '--nickname', 'a\x07'], 'long-enough-pw\n').status, 2);
    L.cli(db, ['user', 'grant', 'zoe', '--grant', '5', '--points', '3', '--daily-limit', '9', '--max-devices', '2']);
    L.cli(db, ['user', 'grant', 'zoe', '--points', '-10']);
    const [u] = JSON.parse(L.cli(db, ['user', 'list']));
    assert.deepEqual([u.account, u.user_no, u.nickname, u.max_devices], ['zoe', 'U10001', '佐伊', 2]);
    assert.deepEqual(u.quota, { subscription_left: 7, grant_left: 5, point_left: 0, used_today: 0, daily_limit: 9 });
    assert.equal(run(db, ['user', 'grant', 'nobody', '--grant', '1']).status, 1);
    // The password is kept only as an Argon2id hash.
    const stored = execFileSync('sqlite3', [db.slice(7), "SELECT pw_hash FROM accounts WHERE account='zoe'"]).toString();
    assert.match(stored, /^\$argon2id\$/);
    assert.ok(!stored.includes('long-enough-pw'));
  });
});
