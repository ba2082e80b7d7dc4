#!/usr/bin/env bash
# Data service benchmark on loopback with wrk: the probe and a 2,500-bar fetch at 1, 16 and 64
# connections, and the refresh exchange at 1 and 15, for SQLite and PostgreSQL side by side. Beside
# each probe and fetch run, nginx serves the same reply bytes from a file under the same wrk
# settings. Then the connection cases: the probe at 16 connections while 10,000 idle connections
# are held (service and nginx), and the service's memory growth for a refused 64 MB chunked body.
# On PostgreSQL the probe and the fetch at 64 connections run again with --async-commit, to show
# what answering only once a commit is in the write-ahead log costs.
# Prints requests per second, p50/p99 latency, the server's own CPU time per request (the
# PostgreSQL server's CPU is not in it), and the ratios service/nginx and SQLite/PostgreSQL.
# BENCH_SECONDS (default 5) sets the length of each run; TARSEL_SKIP_PG=1 leaves PostgreSQL out.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${BENCH_SECONDS:-5}

command -v wrk >/dev/null || { echo "wrk not installed (tools/deps.sh)" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx_bin" ] || { echo "nginx not installed (tools/deps.sh)" >&2; exit 1; }
build=build/service
cmake -S service -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 2 >/dev/null
bin="$PWD/$build/tarsel-service"

# The idle-connection case holds 10,000 sockets in the client and in each server.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

source tests/service/pgcluster.sh
work=$(mktemp -d /tmp/tarsel-bench.XXXXXX)
svc_pid=""
nginx_pid=""
hold_pid=""
stop_pid() {
  if [ -n "$1" ]; then kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; fi
}
finish() {
  stop_pid "$hold_pid"
  stop_pid "$svc_pid"
  stop_pid "$nginx_pid"
  pg_stop
  rm -rf "$work"
}
trap finish EXIT

results="$work/results"
: >"$results"
hz=$(getconf CLK_TCK)

# CPU time (user + system, clock ticks) and resident memory (kB) of a set of processes, to show a
# server's own cost apart from what the other processes on the machine take.
cpu_ticks() { for p in "$@"; do awk '{print $14 + $15}' "/proc/$p/stat"; done | awk '{s += $1} END {print s}'; }
rss_kb() { for p in "$@"; do awk '/^VmRSS:/ {print $2}' "/proc/$p/status"; done | awk '{s += $1} END {print s}'; }
nginx_pids() { echo "$nginx_pid" $(pgrep -P "$nginx_pid"); }

# One wrk run, recorded and printed: label url "pids" workload connections threads script [env...]
wrk_run() {
  local label=$1 target=$2 pids=$3 name=$4 c=$5 t=$6 script=$7
  shift 7
  local line before after
  # shellcheck disable=SC2086
  before=$(cpu_ticks $pids)
  line=$(env "$@" wrk -t"$t" -c"$c" -d"${secs}s" --timeout 5s -s "$script" "$target" | grep '^RESULT')
  # shellcheck disable=SC2086
  after=$(cpu_ticks $pids)
  line="${line#RESULT } $(( (after - before) * 1000000 / hz ))"
  echo "$label $name $c $line" >>"$results"
  printf '  %-16s %-10s %3s conn  %s\n' "$label" "$name" "$c" "$(echo "$line" | awk '{printf "%9.0f req/s  p50 %7.2f ms  p99 %7.2f ms  errors %d  server CPU %5.0f us/req", $1, $2, $3, $4, ($5 > 0 ? $6 / $5 : 0)}')"
}

# The peer: nginx with its own prefix, configuration and free loopback port under $work, serving
# the reply bodies captured from the service (probe.json, bars.json) at the same paths.
nginx_start() {
  local dir=$work/nginx port
  port=$(free_port)
  mkdir -p "$dir/tmp"
  # Started as root, nginx runs its workers as an unprivileged user: they must read the files.
  chmod 755 "$work" "$dir"
  chmod 644 "$dir"/*.json
  cat >"$dir/nginx.conf" <<EOF
worker_processes auto;
worker_rlimit_nofile $(ulimit -n);
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 16384; }
http {
  access_log off;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  keepalive_requests 1000000;
  client_header_timeout 600s;
  default_type "application/json; charset=utf-8";
  server {
    listen 127.0.0.1:$port backlog=1024;
    location = /api/v1/bars/daily/probe { alias $dir/probe.json; add_header Cache-Control no-store; }
    location = /api/v1/bars/daily { alias $dir/bars.json; add_header Cache-Control no-store; }
  }
}
EOF
  "$nginx_bin" -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" -g 'daemon off;' &
  nginx_pid=$!
  nginx_url="http://127.0.0.1:$port"
  for _ in $(seq 100); do
    if cmp -s <(curl -s "$nginx_url$1") "$dir/probe.json"; then return 0; fi
    sleep 0.1
  done
  cat "$dir/error.log" >&2
  exit 1
}

# The probe at 16 connections while 10,000 idle connections from other loopback addresses are
# held: label url "pids" tokens probe-path
idle_case() {
  local label=$1 target=$2 pids=$3 tokens=$4 probe=$5 before held
  # shellcheck disable=SC2086
  before=$(rss_kb $pids)
  node bench/service-conns.js hold "$target" 10000 >"$work/hold.out" 2>&1 &
  hold_pid=$!
  for _ in $(seq 600); do
    grep -q '^held' "$work/hold.out" && break
    kill -0 "$hold_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q '^held' "$work/hold.out"; then
    printf '  %-16s could not hold 10,000 idle connections: %s\n' "$label" "$(tail -1 "$work/hold.out")"
    stop_pid "$hold_pid"
    hold_pid=""
    return
  fi
  sleep 0.5  # the last accepts
  # shellcheck disable=SC2086
  held=$(( $(rss_kb $pids) - before ))
  wrk_run "$label" "$target" "$pids" probe+idle 16 2 bench/service-report.lua TARSEL_TOKENS="$tokens" TARSEL_PATH="$probe"
  stop_pid "$hold_pid"
  hold_pid=""
  printf '  %-16s 10,000 idle connections: memory +%d kB (%.1f kB each); %s\n' "$label" "$held" "$(echo "$held" | awk '{print $1 / 10000}')" \
    "$(grep '^closed' "$work/hold.out" || echo 'holder ended early')"
  sleep 1
}

# The service on $TARSEL_DB, with any extra options; sets svc_pid and url.
svc_start() {
  # The per-account limit stays on (its counter is written on every bar request), set out of reach.
  # Idle connections may stay through the whole idle case, however long BENCH_SECONDS makes it.
  # The store connections and request threads are the defaults for the kind of store.
  "$bin" serve --listen 127.0.0.1:0 --no-access-log --rate-limit 1000000000 --idle-timeout 600 "$@" \
    >"$work/serve.out" 2>"$work/serve.err" &
  svc_pid=$!
  url=""
  for _ in $(seq 100); do
    url=$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$work/serve.out")
    [ -n "$url" ] && break
    sleep 0.1
  done
  [ -n "$url" ] || { cat "$work/serve.err" >&2; exit 1; }
}

run_backend() {
  local kind=$1 db=$2
  export TARSEL_DB=$db
  "$bin" init >/dev/null
  "$bin" demo --password bench-demo-pass >/dev/null
  # Sixteen accounts with quota out of reach; requests take their tokens in turn.
  for k in $(seq 16); do
    printf 'bench-password\n' | "$bin" user add "bench$k" --password-stdin --monthly 1000000000 --daily-limit 0 >/dev/null
  done
  svc_start
  node bench/service-setup.js "$url" bench bench-password 16 >"$work/setup.json"
  local tokens probe bars pairs1 pairs16
  tokens=$(node -e "console.log(require('$work/setup.json').access.join(' '))")
  probe=$(node -e "console.log(require('$work/setup.json').probe)")
  bars=$(node -e "console.log(require('$work/setup.json').bars)")
  pairs1=$(node -e "const r=require('$work/setup.json').refresh[0];console.log(r.token+' '+r.device)")

  if [ -z "$nginx_pid" ]; then
    # The exact reply bytes, captured once, for the peer to serve.
    mkdir -p "$work/nginx"
    curl -sf -H "Authorization: Bearer ${tokens%% *}" "$url$probe" -o "$work/nginx/probe.json"
    curl -sf -H "Authorization: Bearer ${tokens%% *}" "$url$bars" -o "$work/nginx/bars.json"
    nginx_start "$probe"
    printf '  (nginx %s serves the captured replies: probe %d bytes, fetch %d bytes)\n' \
      "$("$nginx_bin" -v 2>&1 | sed 's/.*nginx\///')" "$(stat -c %s "$work/nginx/probe.json")" "$(stat -c %s "$work/nginx/bars.json")"
  fi

  # First, while the heap is small: memory freed by the runs below would hide a refused body's growth.
  local big
  big=$(node bench/service-conns.js chunked "$url" "$svc_pid")
  printf '  %-16s 64 MB chunked body: %s\n' "$kind" "$(echo "$big" | node -e "
    const r = JSON.parse(require('fs').readFileSync(0, 'utf8'));
    console.log(\`HTTP \${r.status} / \${r.code}, \${r.closed ? 'closed' : 'left open'}; the client sent \${r.sent_mb} MB before the reply; \` +
      \`service memory \${r.rss_kb} kB, peak +\${r.growth_kb} kB\`)")"

  # Warm-up, not counted: the store's connection pool opens its connections on first use.
  for target in "$url" "$nginx_url"; do
    TARSEL_TOKENS="$tokens" TARSEL_PATH="$probe" wrk -t2 -c64 -d1s --timeout 5s -s bench/service-report.lua "$target" >/dev/null
  done

  for w in probe bars2500; do
    local path=$probe
    [ "$w" = bars2500 ] && path=$bars
    for c in 1 16 64; do
      wrk_run "$kind" "$url" "$svc_pid" "$w" "$c" $((c < 2 ? 1 : 2)) bench/service-report.lua TARSEL_TOKENS="$tokens" TARSEL_PATH="$path"
      wrk_run "nginx:$kind" "$nginx_url" "$(nginx_pids)" "$w" "$c" $((c < 2 ? 1 : 2)) bench/service-report.lua TARSEL_TOKENS="$tokens" TARSEL_PATH="$path"
    done
  done
  wrk_run "$kind" "$url" "$svc_pid" refresh 1 1 bench/service-refresh.lua TARSEL_REFRESH="$pairs1"
  # The first sign-in's chain went on above; the 15-thread run takes the other sign-ins, one each.
  pairs16=$(node -e "const r=require('$work/setup.json').refresh.slice(1);console.log(r.map(p=>p.token+' '+p.device).join(' '))")
  wrk_run "$kind" "$url" "$svc_pid" refresh 15 15 bench/service-refresh.lua TARSEL_REFRESH="$pairs16"

  idle_case "$kind" "$url" "$svc_pid" "$tokens" "$probe"
  idle_case "nginx:$kind" "$nginx_url" "$(nginx_pids)" "$tokens" "$probe"

  stop_pid "$svc_pid"
  svc_pid=""

  if [ "$kind" = postgresql ]; then
    # What waiting for the write-ahead log costs: the same store and tokens, answered before the
    # log is written (--async-commit, which a crash of the database server can undo).
    svc_start --async-commit
    TARSEL_TOKENS="$tokens" TARSEL_PATH="$probe" wrk -t2 -c64 -d1s --timeout 5s -s bench/service-report.lua "$url" >/dev/null
    for w in probe bars2500; do
      local path=$probe
      [ "$w" = bars2500 ] && path=$bars
      wrk_run postgresql-async "$url" "$svc_pid" "$w" 64 2 bench/service-report.lua TARSEL_TOKENS="$tokens" TARSEL_PATH="$path"
    done
    stop_pid "$svc_pid"
    svc_pid=""
  fi
}

echo "== data service benchmark (${secs}s per run, $(nproc) cores, wrk on the same machine, load $(cut -d' ' -f1 /proc/loadavg)) =="
run_backend sqlite "sqlite:$work/bench.db"
if [ "${TARSEL_SKIP_PG:-}" != 1 ]; then
  pg_start
  psql "$TARSEL_TEST_PG/postgres" -qAtc "CREATE DATABASE bench"
  run_backend postgresql "$TARSEL_TEST_PG/bench"
fi
echo "== service / nginx (requests per second; p99 of each; aims at 64 connections on $(nproc) cores: probe >= 0.30x, bars2500 >= 0.15x, p99 <= 10 ms) =="
awk '{k = $2 " " $3; if ($1 ~ /^nginx:/) { n[substr($1, 7) " " k] = $4; np[substr($1, 7) " " k] = $6 } else { s[$1 " " k] = $4; sp[$1 " " k] = $6 } }
  END { for (k in s) if (n[k] > 0) { split(k, f, " "); printf "  %-10s %-10s %3s conn  %5.2fx   p99 %7.2f ms / %7.2f ms\n", f[1], f[2], f[3], s[k] / n[k], sp[k], np[k] } }' \
  "$results" | sort -k1,1 -k2,2 -k3n
if [ "${TARSEL_SKIP_PG:-}" != 1 ]; then
  echo "== PostgreSQL: answered once in the log (default) / --async-commit (requests per second; p99 of each) =="
  awk '{k = $2 " " $3; if ($1 == "postgresql") { d[k] = $4; dp[k] = $6 } else if ($1 == "postgresql-async") { a[k] = $4; ap[k] = $6 } }
    END { for (k in a) if (a[k] > 0 && d[k] > 0) printf "  %-14s %5.2fx   p99 %7.2f ms / %7.2f ms\n", k, d[k] / a[k], dp[k], ap[k] }' "$results" | sort
  echo "== SQLite / PostgreSQL (requests per second) =="
  awk '{k = $2 " " $3; if ($1 == "sqlite") s[k] = $4; else if ($1 == "postgresql") p[k] = $4}
    END {for (k in s) if (p[k] > 0) printf "  %-14s %5.2fx\n", k, s[k] / p[k]}' "$results" | sort -k1,1 -k2n
fi
