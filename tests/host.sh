#!/usr/bin/env bash
# Desktop host: sanitizer build, unit tests (ctest), then the end-to-end tests under Xvfb
# against the same build. Called by tests/run.sh; runs on its own too (after tools/deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/test
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTARSEL_SANITIZE=ON -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" -j "$jobs"

echo "== desktop host: unit tests =="
# GTK and WebKit keep caches for the life of the process; leak reports are left to the unit tests.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$build" --output-on-failure -j "$jobs"

echo "== desktop host: end to end (Xvfb) =="
# The online end-to-end test signs in to the real data service on loopback.
cmake -S service -B build/service -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/service -j "$jobs" >/dev/null
# Each test file starts its own X server; they run one at a time to keep the two cores for WebKit.
TARSEL_BUILD_DIR="$PWD/$build" UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  node --test --test-concurrency=1 tests/host/e2e/
