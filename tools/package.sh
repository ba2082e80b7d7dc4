#!/usr/bin/env bash
# Builds the two Debian packages into dist/: tarsel-kline (the desktop program) and tarsel-service
# (the data service with its systemd unit). Uses the release builds build/release and build/service,
# building them first when needed (tools/deps.sh installs what they take).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p dist

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/release -j "$jobs" >/dev/null
cmake -S service -B build/service -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/service -j "$jobs" >/dev/null

for build in build/release build/service; do
  (cd "$build" && cpack -G DEB -B "$OLDPWD/dist" >/dev/null)
done
rm -rf dist/_CPack_Packages
ls dist/*.deb
