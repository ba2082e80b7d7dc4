#!/usr/bin/env bash
# Builds the Windows targets with Debian's mingw-w64 into build/windows; installs what it needs first.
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
