#!/usr/bin/env bash
# Data service: build, then the contract suite, the fault tests and the verification page in
# Chromium, against SQLite and against a throw-away PostgreSQL cluster. Called by tests/run.sh;
# runs on its own too (after tools/deps.sh). TARSEL_SKIP_PG=1 leaves PostgreSQL out.
set -euo pipefail
cd "$(dirname "$0")/.."

# The suites run against a sanitizer build: a memory or undefined-behaviour fault fails the test
# that stops the server. (The release build in build/service is the README's and the benchmark's.)
build=build/service/sanitize
cmake -S service -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARSEL_SANITIZE=ON >/dev/null
cmake --build "$build" -j 2 >/dev/null
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1

source tests/service/pgcluster.sh
trap pg_stop EXIT

if [ "${TARSEL_SKIP_PG:-}" != 1 ]; then
  # Durability is not under test: skip the flushes.
  PG_EXTRA_OPTS="-c fsync=off -c synchronous_commit=off -c full_page_writes=off" pg_start
  echo "== data service: contract, faults and verification page (SQLite, PostgreSQL) =="
else
  echo "== data service: contract, faults and verification page (SQLite) =="
fi

# The fault tests hold 10,000 connections open from this process.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
TARSEL_SERVICE_BIN="$PWD/$build/tarsel-service" node --test --test-concurrency=1 tests/service/
