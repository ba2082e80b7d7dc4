#!/usr/bin/env bash
# Data service: build, then the contract suite (and the verification page in Chromium) against
# SQLite and against a throw-away PostgreSQL cluster. Called by tests/run.sh; runs on its own
# too (after tools/deps.sh). Set TARSEL_SKIP_PG=1 to leave PostgreSQL out.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/service
cmake -S service -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 2 >/dev/null

free_port() {
  node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})"
}

pg_dir=""
pg_user=""
pg_bin=""
cleanup() {
  if [ -n "$pg_dir" ] && [ -f "$pg_dir/data/postmaster.pid" ]; then
    as_pg "$pg_bin/pg_ctl" -D "$pg_dir/data" -m immediate stop >/dev/null 2>&1 || true
  fi
  [ -n "$pg_dir" ] && rm -rf "$pg_dir"
}
trap cleanup EXIT

as_pg() {
  if [ -n "$pg_user" ]; then runuser -u "$pg_user" -- "$@"; else "$@"; fi
}

# A cluster of our own: initdb in a temporary folder, listening on a free loopback port only,
# run by an unprivileged user (PostgreSQL refuses root; CI runs as root).
start_pg() {
  pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
  [ -x "$pg_bin/initdb" ] || { echo "service: PostgreSQL server not installed (tools/deps.sh)" >&2; return 1; }
  if [ "$(id -u)" = 0 ]; then
    pg_user=tarsel-pgtest
    id "$pg_user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$pg_user"
  fi
  pg_dir=$(mktemp -d /tmp/tarsel-pg.XXXXXX)
  chmod 755 "$pg_dir"
  mkdir "$pg_dir/data" "$pg_dir/run"
  [ -n "$pg_user" ] && chown "$pg_user" "$pg_dir/data" "$pg_dir/run"
  as_pg "$pg_bin/initdb" -D "$pg_dir/data" -U tarsel -A trust --no-sync -E UTF8 --locale=C >/dev/null
  local port
  port=$(free_port)
  as_pg "$pg_bin/pg_ctl" -D "$pg_dir/data" -w -l "$pg_dir/run/log" \
    -o "-p $port -k $pg_dir/run -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=300" \
    start >/dev/null
  export TARSEL_TEST_PG="postgresql://tarsel@127.0.0.1:$port"
}

if [ "${TARSEL_SKIP_PG:-}" != 1 ]; then
  start_pg
  echo "== data service: contract (SQLite, PostgreSQL) =="
else
  echo "== data service: contract (SQLite) =="
fi

TARSEL_SERVICE_BIN="$PWD/$build/tarsel-service" node --test --test-concurrency=1 tests/service/
