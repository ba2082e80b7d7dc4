#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need on a fresh Debian machine.
# Usage: tools/deps.sh [apt|npm|all]  (default all). Packages already present are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

# Installed with their recommended packages (Mesa drivers, media and font pieces WebKitGTK and
# Chromium expect), as on the machines the tests were written on.
APT_PACKAGES=(
  # page tests: a real browser and CJK fonts
  chromium fonts-noto-cjk
  # desktop host build
  build-essential cmake pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev
  libsodium-dev libbrotli-dev brotli nlohmann-json3-dev libgtest-dev
  # desktop tests: a real window under Xvfb
  xvfb xauth x11-utils xdotool libgl1-mesa-dri imagemagick
  # online host: keyring store, a headless keyring in a private D-Bus session, test certificates
  libsecret-1-dev gnome-keyring libsecret-tools dbus openssl
  # data service: HTTP server, stores, crypto; PostgreSQL server for its tests; load tool
  libcpp-httplib-dev libssl-dev libsqlite3-dev libpq-dev postgresql wrk
  # run command: asks whether a data service already answers on loopback
  curl
  # Windows edition: cross compiler (posix threads), GoogleTest sources built for the target, wine
  # to run the Windows tests
  g++-mingw-w64-x86-64-posix googletest wine wine64
)

need_apt() {
  local missing=()
  for p in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "deps: installing ${missing[*]}"
    local sudo=""
    [ "$(id -u)" = 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

need_npm() {
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
}

case "${1:-all}" in
  apt) need_apt ;;
  npm) need_npm ;;
  all) need_apt; need_npm ;;
  *) echo "usage: $0 [apt|npm|all]" >&2; exit 2 ;;
esac
