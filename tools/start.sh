#!/usr/bin/env bash
# Opens the workbench. Until the desktop host exists this is the browser edition in Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh apt
page="file://$PWD/web/index.html"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "没有可用的图形显示（DISPLAY 未设置）。请在桌面会话中运行，或用浏览器打开：$page" >&2
  exit 1
fi
extra=()
[ "$(id -u)" = 0 ] && extra+=(--no-sandbox)
exec chromium "${extra[@]}" --no-first-run --disable-background-networking --app="$page"
