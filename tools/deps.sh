#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need on a fresh Debian machine.
# Usage: tools/deps.sh [apt|npm|windows|all]  (default all). Packages already present are skipped.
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
  # data service: HTTP server (Boost.Beast), stores, crypto; PostgreSQL server for its tests;
  # load tool and the static file server its benchmark compares against
  libboost1.81-dev libssl-dev libsqlite3-dev libpq-dev postgresql wrk nginx-light
  # data service: promtool, which checks the metrics text in its tests
  prometheus
  # packages: the clean root their test installs them into
  debootstrap
  # run command: asks whether a data service already answers on loopback
  curl
  # engine tests: R checks the statistics' arithmetic (wilcox.test, p.adjust, binom.test, pnorm)
  r-base-core
  # Windows edition: cross compiler (posix threads), GoogleTest sources built for the target, wine
  # to run the Windows tests
  g++-mingw-w64-x86-64-posix googletest wine wine64
  # Windows edition: the installer compiler, the resource reader of its tests
  nsis icoutils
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

# The Windows cross build's own sources, into build/deps: Microsoft's WebView2 SDK from NuGet (the
# version pinned in tools/windows/webview2-sdk.csproj) and the Brotli decoder from Debian's source
# package (Debian ships no mingw build of it), fetched through a private source list so that the
# machine's own apt configuration stays as it is. apt checks what it fetches against the signed index.
need_windows() {
  local deps=build/deps
  local version
  version=$(sed -n 's/.*Include="Microsoft.Web.WebView2" Version="\([^"]*\)".*/\1/p' tools/windows/webview2-sdk.csproj)
  if [ ! -f "$deps/nuget/microsoft.web.webview2/$version/build/native/include/WebView2.h" ]; then
    mkdir -p "$deps/webview2-restore"
    cp tools/windows/webview2-sdk.csproj "$deps/webview2-restore/"
    DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 \
      dotnet restore "$deps/webview2-restore/webview2-sdk.csproj" --packages "$deps/nuget" >/dev/null
  fi
  if [ ! -f "$deps/brotli/c/include/brotli/decode.h" ]; then
    local work
    work=$(mktemp -d)
    mkdir -p "$work/lists/partial"
    echo "deb-src http://deb.debian.org/debian bookworm main" > "$work/sources.list"
    local opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
                -o "Dir::State::Lists=$work/lists" -o APT::Sandbox::User=root)
    apt-get "${opts[@]}" update -qq
    (cd "$work" && apt-get "${opts[@]}" source --download-only -qq brotli >/dev/null)
    rm -rf "$deps/brotli"
    mkdir -p "$deps"
    dpkg-source --no-check --no-copy -x "$work"/brotli_*.dsc "$deps/brotli" >/dev/null
    rm -rf "$work"
  fi
}

case "${1:-all}" in
  apt) need_apt ;;
  npm) need_npm ;;
  windows) need_windows ;;
  all) need_apt; need_npm; need_windows ;;
  *) echo "usage: $0 [apt|npm|windows|all]" >&2; exit 2 ;;
esac
