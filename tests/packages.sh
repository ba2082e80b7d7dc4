#!/usr/bin/env bash
# The Debian packages in a clean root: tools/package.sh builds them (reusing the release builds),
# debootstrap makes a minimal Debian of this machine's release in a temporary folder, apt installs
# both packages there with what they depend on, and then: the desktop program answers --version,
# its desktop entry and icons are in place, systemd-analyze accepts the service's unit, the service
# has its system user, and `init`, `demo` and `serve` run as that user with the unit's environment
# file, serving a signed-in probe to a client outside the root. Called by tests/run.sh (as root).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" != 0 ]; then
  echo "packages: skipped (making a root needs root)"
  exit 0
fi
bash tools/package.sh >/dev/null
root=$(mktemp -d /tmp/tarsel-root.XXXXXX)
chmod 755 "$root"  # apt's download user reads the lists under it
serve_pid=""
# Every process still running inside the root is this test's: the service outlives a signal to
# the job that started it (runuser does not pass one on), so it is found by its root and stopped.
in_root_pids() {
  local p
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ]; then echo "${p#/proc/}"; fi
  done
}
cleanup() {
  if [ -n "$serve_pid" ]; then kill "$serve_pid" 2>/dev/null || true; fi
  local pids
  pids=$(in_root_pids)
  if [ -n "$pids" ]; then
    # shellcheck disable=SC2086
    kill $pids 2>/dev/null || true
    for _ in $(seq 50); do [ -z "$(in_root_pids)" ] && break; sleep 0.1; done
    pids=$(in_root_pids)
    # shellcheck disable=SC2086
    if [ -n "$pids" ]; then kill -9 $pids 2>/dev/null || true; fi
  fi
  if [ -n "$serve_pid" ]; then wait "$serve_pid" 2>/dev/null || true; fi
  rm -rf "$root" "$root.log"
}
trap cleanup EXIT
fail() { echo "packages: $*" >&2; exit 1; }

suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
echo "== packages: a clean $suite root (debootstrap, minbase) =="
debootstrap --variant=minbase "$suite" "$root" "${mirror:-http://deb.debian.org/debian}" >/dev/null
cp /etc/resolv.conf "$root/etc/resolv.conf"
debs=$(cd dist && ls tarsel-kline_*.deb tarsel-service_*.deb)
for deb in $debs; do cp "dist/$deb" "$root/tmp/"; done
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
echo "== packages: installing" $debs "=="
log="$root.log"
apt_in_root() { in_root apt-get -o APT::Sandbox::User=root "$@" >>"$log" 2>&1 || { cat "$log" >&2; fail "apt-get $*"; }; }
apt_in_root update -qq
# systemd only for systemd-analyze to check the unit against (no init runs in the root).
# shellcheck disable=SC2046
apt_in_root install -y -qq --no-install-recommends $(for deb in $debs; do echo "/tmp/$deb"; done) systemd

version=$(node -p "require('./contract/online.json').version")
got=$(in_root tarsel-kline --version)
[ "$got" = "TarselK线形态识别 $version" ] || fail "tarsel-kline --version said: $got"
desktop=$(ls "$root"/usr/share/applications/*.desktop)
grep -qx 'Name=TarselK线形态识别' "$desktop" || fail "the desktop entry has no Chinese name: $desktop"
icon=$(sed -n 's/^Icon=//p' "$desktop")
for size in 16 32 48; do
  [ -f "$root/usr/share/icons/hicolor/${size}x$size/apps/$icon.png" ] || fail "icon $size missing"
done
echo "packages: tarsel-kline $version installed: --version, desktop entry, icons"

verify=$(systemd-analyze verify --man=no --root="$root" tarsel-service.service 2>&1) || fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify warned: $verify"
user=$(in_root getent passwd tarsel-service) || fail "no tarsel-service user"
uid=$(echo "$user" | cut -d: -f3)
[ "$uid" -lt 1000 ] && [ "$(echo "$user" | cut -d: -f7)" = /usr/sbin/nologin ] || fail "not a system user: $user"
echo "packages: the unit verifies; system user $user"

# What StateDirectory= makes before the unit's first start.
mkdir -p "$root/var/lib/tarsel-service"
in_root chown tarsel-service:tarsel-service /var/lib/tarsel-service
as_service() {
  in_root runuser -u tarsel-service -- sh -c 'set -a; . /etc/default/tarsel-service; set +a; cd /var/lib/tarsel-service; exec "$@"' sh "$@"
}
as_service tarsel-service init | grep -q '数据库结构版本' || fail "init"
as_service tarsel-service demo --password package-demo-pass >/dev/null || fail "demo"
# The root shares this machine's loopback; a free port instead of the file's 8710.
out="$root/tmp/serve.out"
as_service env TARSEL_LISTEN=127.0.0.1:0 tarsel-service serve >"$out" 2>"$root/tmp/serve.err" &
serve_pid=$!
url=""
for _ in $(seq 100); do
  url=$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$out")
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || fail "serve did not start: $(cat "$root/tmp/serve.err")"
node -e '
  const L = require("./tests/service/lib");
  (async () => {
    const s = await L.signIn(process.argv[1], { account: "demo", password: "package-demo-pass" });
    const r = await L.get(process.argv[1], "/bars/daily/probe?ts_code=000001.SZ&start_date=20240101&end_date=20241231", s.access);
    if (r.code !== 0 || !(r.data.count > 200)) throw new Error("probe: " + JSON.stringify(r));
    console.log("packages: tarsel-service in the root: init, demo, serve; a signed-in probe counts " + r.data.count + " bars");
  })().catch((e) => { console.error(e.message); process.exit(1); });
' "$url"
echo "packages: 2 passed, 0 failed"
