#!/usr/bin/env bash
# Every test suite of the project. Installs what it needs first (apt-get, npm ci).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh all

echo "== engine (node) =="
node --test tests/engine/

if [ -d tests/page ]; then
  echo "== page (chromium) =="
  node --test --test-concurrency=1 tests/page/
fi

if [ -x tests/host.sh ]; then
  echo "== desktop host =="
  tests/host.sh
fi

if [ -x tests/windows.sh ]; then
  echo "== windows edition (mingw-w64, wine) =="
  tests/windows.sh
fi

if [ -x tests/service.sh ]; then
  echo "== data service =="
  tests/service.sh
fi

if [ -x tests/packages.sh ]; then
  echo "== Debian packages in a clean root =="
  tests/packages.sh
fi
