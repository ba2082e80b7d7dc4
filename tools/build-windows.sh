#!/usr/bin/env bash
# Builds the Windows program with Debian's mingw-w64 into build/windows and, for Release, its
# installer into dist/; installs what it needs first.
# Usage: tools/build-windows.sh [Release|Debug] [more CMake settings]  (default Release)
set -euo pipefail
cd "$(dirname "$0")/.."
type="${1:-Release}"
shift || true
tools/deps.sh apt
tools/deps.sh windows
cmake -S . -B build/windows --toolchain cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE="$type" \
  -DBUILD_TESTING=ON "$@" >/dev/null
cmake --build build/windows -j "$(nproc 2>/dev/null || echo 2)"
# The installer (dist/), from a Release build only: the one that ships.
if [ "$type" = Release ]; then
  bash tools/windows/make-installer.sh build/windows/tarsel-kline.exe build/windows/WebView2Loader.dll dist
fi
