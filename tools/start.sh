#!/usr/bin/env bash
# Builds and opens the desktop edition (native window with the embedded page).
# Without a graphical display it says so; the browser edition is web/index.html opened in any browser.
#
# Online mode: when TARSEL_API_BASE is not set and no data service answers at the local default
# (http://127.0.0.1:8710, or the port TARSEL_SERVICE_PORT), a local data service with the synthetic demo data and the demo account is
# prepared once in the user's data folder, started on loopback for as long as the window is open, and
# stopped when it closes. A TARSEL_API_BASE of the user's own is used as it is.
#
# TARSEL_PROGRAM and TARSEL_SERVICE_BIN name ready-built programs to use instead of building them.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${TARSEL_PROGRAM:-}" ] && [ -n "${TARSEL_SERVICE_BIN:-}" ] || tools/deps.sh apt

page="file://$PWD/web/index.html"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "没有可用的图形显示（DISPLAY 与 WAYLAND_DISPLAY 均未设置），无法打开桌面版窗口。" >&2
  echo "请在桌面会话中运行本命令；或用浏览器打开浏览器版（不含在线取数）：$page" >&2
  exit 1
fi

jobs_n="$(nproc 2>/dev/null || echo 2)"
program="${TARSEL_PROGRAM:-}"
if [ -z "$program" ]; then
  build=build/release
  echo "正在构建桌面版（首次需要几分钟）……" >&2
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" -j "$jobs_n" >/dev/null
  program="$build/tarsel-kline"
fi

local_port="${TARSEL_SERVICE_PORT:-8710}"
local_base="http://127.0.0.1:$local_port"

# True when a data service answers at $1 (a request without sign-in gets the service's JSON refusal).
answers() {
  local body
  body="$(curl -s --max-time 2 --noproxy '*' "$1/api/v1/bars/daily/probe" 2>/dev/null)" || return 1
  case "$body" in *'"code"'*) return 0 ;; *) return 1 ;; esac
}

service_pid=""
service_dir=""
stop_service() {
  if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  service_pid=""
  [ -n "$service_dir" ] && rm -f "$service_dir/serve.out"
}

# Starts `serve` on loopback at port $1 and waits for its first line; sets api_root.
start_serve() {
  local out="$service_dir/serve.out"
  : >"$out"
  # The service stays in its own process group, so a Ctrl+C in the terminal reaches this script,
  # which then stops it in order.
  setsid "$service_bin" serve --db "sqlite:$service_dir/service.db" --listen "127.0.0.1:$1" --no-access-log \
    >"$out" 2>"$service_dir/service.log" </dev/null &
  service_pid=$!
  local i
  for i in $(seq 1 100); do
    if grep -q 'listening on http' "$out" 2>/dev/null; then
      api_root="$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$out" | head -1)"
      return 0
    fi
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
  done
  stop_service
  return 1
}

if [ -n "${TARSEL_API_BASE:-}" ]; then
  echo "在线取数使用 TARSEL_API_BASE=$TARSEL_API_BASE" >&2
elif answers "$local_base"; then
  export TARSEL_API_BASE="$local_base/api/v1"
  echo "在线取数使用本机已在运行的数据服务：$local_base（授权页面：$local_base/device）" >&2
else
  service_bin="${TARSEL_SERVICE_BIN:-}"
  if [ -z "$service_bin" ]; then
    echo "正在构建本机数据服务（首次需要几分钟）……" >&2
    cmake -S service -B build/service-release -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build/service-release -j "$jobs_n" >/dev/null
    service_bin="$PWD/build/service-release/tarsel-service"
  fi
  data_home="${XDG_DATA_HOME:-}"
  [ -n "${data_home// /}" ] || data_home="$HOME/.local/share"
  service_dir="$data_home/TarselVadavPattern/service"
  mkdir -p "$service_dir"
  chmod 700 "$service_dir"
  account_file="$service_dir/demo-account.txt"
  if [ ! -s "$account_file" ]; then
    echo "首次使用：正在准备本机数据服务的演示数据与演示账号……" >&2
    db="sqlite:$service_dir/service.db"
    "$service_bin" init --db "$db" >/dev/null
    demo_out="$("$service_bin" demo --db "$db")"
    password="$(printf '%s\n' "$demo_out" | sed -n 's/^演示密码：//p' | head -1)"
    if [ -z "$password" ]; then
      echo "演示数据准备失败。" >&2
      exit 1
    fi
    (umask 077; printf '%s\n' "$password" >"$account_file.tmp")
    mv "$account_file.tmp" "$account_file"
  fi
  password="$(head -1 "$account_file")"
  trap stop_service EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  api_root=""
  if ! start_serve "$local_port" && ! start_serve 0; then
    echo "本机数据服务启动失败，详见 $service_dir/service.log；在线取数将不可用。" >&2
  else
    export TARSEL_API_BASE="$api_root/api/v1"
    cat >&2 <<EOF
本机数据服务已启动：$api_root（演示数据，窗口关闭时自动停止）
在线取数登录方法：在窗口左侧切换到“在线取数”，点击“扫码登录”，浏览器会打开授权页面
  $api_root/device
用演示账号登录并确认授权码：账号 demo，密码 $password
（密码保存在 $account_file）
可取数的演示代码：000001.SZ、600000.SH、300001.SZ、830001.BJ（2015-01-05 至 2024-12-31）
EOF
  fi
fi

if [ -z "$service_pid" ]; then
  exec "$program"
fi
# The window runs in the foreground; when it closes, the EXIT trap stops the service started above.
status=0
"$program" || status=$?
exit "$status"
