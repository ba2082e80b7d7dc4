#!/usr/bin/env bash
# Windows edition: cross-builds the host's Windows targets with mingw-w64 (build/windows) and runs
# their tests under wine: the unit tests through ctest, then the program (resources, the message
# without a WebView2 runtime, under Xvfb) and the command table end to end against the data service
# on loopback. Called by tests/run.sh; runs on its own too (after tools/deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

jobs=$(nproc 2>/dev/null || echo 2)
# Without debug information: the tests run it, nobody steps through it, and it builds in half the time.
bash tools/build-windows.sh Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_C_FLAGS_DEBUG=-O0

# A wine prefix of the tests' own, made once; no display, no prompts for Mono or Gecko.
export WINEPREFIX="$root/build/windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== windows: making the wine prefix =="
  wineboot -i >/dev/null 2>&1
fi
# One wine server for the whole run, so that each test process starts in a few milliseconds.
wineserver -p 2>/dev/null || true  # already running is fine
wineboot >/dev/null 2>&1  # starts the prefix's services now rather than inside the first test
trap 'wineserver -k >/dev/null 2>&1 || true; [ -n "${control_pid:-}" ] && kill "$control_pid" 2>/dev/null || true' EXIT

# A test authority and a certificate it signed for localhost (wine's TLS does not match IP
# addresses), for the https listener of the scripted server.
tls="$root/build/windows/tls"
mkdir -p "$tls"
(
  cd "$tls"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj '/CN=Tarsel Test Authority' -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign
  openssl x509 -in ca.pem -outform DER -out ca.der
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr \
    -subj /CN=localhost
  printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > ext.cnf
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile ext.cnf
) >/dev/null 2>&1
wine build/windows/tarsel-trust-root.exe "Z:${tls//\//\\}\\ca.der"

# Tests under wine cannot start node themselves: one scripted server answers every test, a fresh
# loopback server per control connection.
coproc CONTROL { exec node tests/host/server/scripted_server.js --control --cert "$tls/server.pem" --key "$tls/server.key"; }
control_pid=$CONTROL_PID
read -r hello <&"${CONTROL[0]}"
TARSEL_SCRIPTED_CONTROL=$(node -e 'process.stdout.write(String(JSON.parse(process.argv[1]).control_port))' "$hello")
export TARSEL_SCRIPTED_CONTROL

echo "== windows: unit tests (wine) =="
# A test process under a busy wine server has been seen to end at once with no output at all
# (10 ms, where the test itself passes in every repeat); the tests that failed run once more,
# one at a time, and the log names them. A test that fails again fails the run.
if ! ctest --test-dir build/windows --output-on-failure -j "$jobs"; then
  echo "== windows: the unit tests that failed, once more =="
  ctest --test-dir build/windows --output-on-failure --rerun-failed
fi

echo "== windows: the program, its installer, the command table end to end (wine, Xvfb, data service) =="
cmake -S service -B build/service -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/service -j "$jobs" >/dev/null
TARSEL_WINDOWS_BUILD="$root/build/windows" TARSEL_INSTALLER_PROGRAM="$root/build/windows/tarsel-kline.exe" \
  TARSEL_INSTALLER_LOADER="$root/build/windows/WebView2Loader.dll" node --test --test-concurrency=1 tests/host/windows/
