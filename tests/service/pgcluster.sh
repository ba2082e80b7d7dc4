# Sourced by tests/service.sh and bench/service.sh: a throw-away PostgreSQL cluster of our own,
# made with initdb in a temporary folder, listening on a free loopback port only, and run by an
# unprivileged user (PostgreSQL refuses root; CI runs as root). `pg_start` exports TARSEL_TEST_PG,
# and where the cluster lives (TARSEL_TEST_PG_BIN, _DATA, _USER) so that the fault tests can
# restart it; `pg_stop` removes everything.

pg_dir=""
pg_user=""
pg_bin=""

free_port() {
  node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})"
}

as_pg() {
  if [ -n "$pg_user" ]; then runuser -u "$pg_user" -- "$@"; else "$@"; fi
}

pg_start() {
  pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
  if [ ! -x "$pg_bin/initdb" ]; then
    echo "PostgreSQL server not installed (run tools/deps.sh)" >&2
    return 1
  fi
  if [ "$(id -u)" = 0 ]; then
    pg_user=tarsel-pgtest
    id "$pg_user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$pg_user"
  fi
  pg_dir=$(mktemp -d /tmp/tarsel-pg.XXXXXX)
  chmod 755 "$pg_dir"
  mkdir "$pg_dir/data" "$pg_dir/run"
  if [ -n "$pg_user" ]; then chown "$pg_user" "$pg_dir/data" "$pg_dir/run"; fi
  as_pg "$pg_bin/initdb" -D "$pg_dir/data" -U tarsel -A trust --no-sync -E UTF8 --locale=C >/dev/null
  local port
  port=$(free_port)
  as_pg "$pg_bin/pg_ctl" -D "$pg_dir/data" -w -l "$pg_dir/run/log" \
    -o "-p $port -k $pg_dir/run -c listen_addresses=127.0.0.1 -c max_connections=300 ${PG_EXTRA_OPTS:-}" \
    start >/dev/null
  export TARSEL_TEST_PG="postgresql://tarsel@127.0.0.1:$port"
  export TARSEL_TEST_PG_BIN="$pg_bin" TARSEL_TEST_PG_DATA="$pg_dir/data" TARSEL_TEST_PG_USER="$pg_user"
}

pg_stop() {
  if [ -n "$pg_dir" ] && [ -f "$pg_dir/data/postmaster.pid" ]; then
    as_pg "$pg_bin/pg_ctl" -D "$pg_dir/data" -m immediate stop >/dev/null 2>&1 || true
  fi
  if [ -n "$pg_dir" ]; then rm -rf "$pg_dir"; fi
  pg_dir=""
}
