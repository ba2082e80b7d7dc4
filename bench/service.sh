#!/usr/bin/env bash
# Data service benchmark on loopback with wrk: the probe and a 2,500-bar fetch at 1, 16 and 64
# connections, and the refresh exchange at 1 and 16, for SQLite and PostgreSQL side by side.
# Prints requests per second, p50/p99 latency and the service's own CPU time per request (the
# PostgreSQL server's CPU is not in it), and the SQLite/PostgreSQL ratios.
# BENCH_SECONDS (default 5) sets the length of each run; TARSEL_SKIP_PG=1 leaves PostgreSQL out.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${BENCH_SECONDS:-5}

command -v wrk >/dev/null || { echo "wrk not installed (tools/deps.sh)" >&2; exit 1; }
build=build/service
cmake -S service -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 2 >/dev/null
bin="$PWD/$build/tarsel-service"

source tests/service/pgcluster.sh
work=$(mktemp -d /tmp/tarsel-bench.XXXXXX)
svc_pid=""
finish() {
  if [ -n "$svc_pid" ]; then kill "$svc_pid" 2>/dev/null || true; wait "$svc_pid" 2>/dev/null || true; fi
  pg_stop
  rm -rf "$work"
}
trap finish EXIT

results="$work/results"
: >"$results"

run_backend() {
  local kind=$1 db=$2
  export TARSEL_DB=$db
  "$bin" init >/dev/null
  "$bin" demo --password bench-demo-pass >/dev/null
  # Sixteen accounts with quota out of reach; requests take their tokens in turn.
  for k in $(seq 16); do
    printf 'bench-password\n' | "$bin" user add "bench$k" --password-stdin --monthly 1000000000 --daily-limit 0 >/dev/null
  done
  # The per-account limit stays on (its counter is written on every bar request), set out of reach.
  "$bin" serve --listen 127.0.0.1:0 --no-access-log --rate-limit 1000000000 --threads 64 --pool 16 \
    >"$work/serve.out" 2>"$work/serve.err" &
  svc_pid=$!
  local url=""
  for _ in $(seq 100); do
    url=$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$work/serve.out")
    [ -n "$url" ] && break
    sleep 0.1
  done
  [ -n "$url" ] || { cat "$work/serve.err" >&2; exit 1; }
  node bench/service-setup.js "$url" bench bench-password 16 >"$work/setup.json"
  local tokens probe bars pairs1 pairs16
  tokens=$(node -e "console.log(require('$work/setup.json').access.join(' '))")
  probe=$(node -e "console.log(require('$work/setup.json').probe)")
  bars=$(node -e "console.log(require('$work/setup.json').bars)")
  pairs1=$(node -e "const r=require('$work/setup.json').refresh[0];console.log(r.token+' '+r.device)")

  # CPU time of the service process (user + system, clock ticks), to show the cost per request
  # apart from what the other processes on the machine take.
  cpu_ticks() { awk '{print $14 + $15}' "/proc/$svc_pid/stat"; }
  local hz
  hz=$(getconf CLK_TCK)

  one() {  # workload connections threads script [env...]
    local name=$1 c=$2 t=$3 script=$4
    shift 4
    local line before after
    before=$(cpu_ticks)
    line=$(env "$@" wrk -t"$t" -c"$c" -d"${secs}s" --timeout 5s -s "$script" "$url" | grep '^RESULT')
    after=$(cpu_ticks)
    line="${line#RESULT } $(( (after - before) * 1000000 / hz ))"
    echo "$kind $name $c $line" >>"$results"
    printf '  %-10s %-8s %3s conn  %s\n' "$kind" "$name" "$c" "$(echo "$line" | awk '{printf "%9.0f req/s  p50 %7.2f ms  p99 %7.2f ms  errors %d  service CPU %5.0f us/req", $1, $2, $3, $4, ($5 > 0 ? $6 / $5 : 0)}')"
  }
  for c in 1 16 64; do
    one probe "$c" $((c < 2 ? 1 : 2)) bench/service-report.lua TARSEL_TOKENS="$tokens" TARSEL_PATH="$probe"
  done
  for c in 1 16 64; do
    one bars2500 "$c" $((c < 2 ? 1 : 2)) bench/service-report.lua TARSEL_TOKENS="$tokens" TARSEL_PATH="$bars"
  done
  one refresh 1 1 bench/service-refresh.lua TARSEL_REFRESH="$pairs1"
  # The first sign-in's chain went on above; the 15-thread run takes the other sign-ins, one each.
  pairs16=$(node -e "const r=require('$work/setup.json').refresh.slice(1);console.log(r.map(p=>p.token+' '+p.device).join(' '))")
  one refresh 15 15 bench/service-refresh.lua TARSEL_REFRESH="$pairs16"

  kill "$svc_pid"
  wait "$svc_pid" 2>/dev/null || true
  svc_pid=""
}

echo "== data service benchmark (${secs}s per run, $(nproc) cores, wrk on the same machine, load $(cut -d' ' -f1 /proc/loadavg)) =="
run_backend sqlite "sqlite:$work/bench.db"
if [ "${TARSEL_SKIP_PG:-}" != 1 ]; then
  pg_start
  psql "$TARSEL_TEST_PG/postgres" -qAtc "CREATE DATABASE bench"
  run_backend postgresql "$TARSEL_TEST_PG/bench"
  echo "== SQLite / PostgreSQL (requests per second) =="
  awk '{k=$2" "$3; if ($1=="sqlite") s[k]=$4; else p[k]=$4} END {for (k in s) if (p[k] > 0) printf "  %-14s %5.2fx\n", k, s[k]/p[k]}' "$results" | sort
fi
