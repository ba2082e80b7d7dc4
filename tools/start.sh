#!/usr/bin/env bash
# Builds and opens the desktop edition (native window with the embedded page).
# Without a graphical display it says so; the browser edition is web/index.html opened in any browser.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh apt

page="file://$PWD/web/index.html"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "没有可用的图形显示（DISPLAY 与 WAYLAND_DISPLAY 均未设置），无法打开桌面版窗口。" >&2
  echo "请在桌面会话中运行本命令；或用浏览器打开浏览器版（不含在线取数）：$page" >&2
  exit 1
fi

build=build/release
echo "正在构建桌面版（首次需要几分钟）……" >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
exec "$build/tarsel-kline"
