#!/usr/bin/env bash
# Packs the Windows edition into its per-user installer with Debian's makensis.
# Usage: tools/windows/make-installer.sh <tarsel-kline.exe> <WebView2Loader.dll> <out-dir>
# Prints the path of the installer it wrote.
set -euo pipefail

die() { echo "make-installer: $*" >&2; exit 1; }

[ $# -eq 3 ] || die "usage: $0 <tarsel-kline.exe> <WebView2Loader.dll> <out-dir>"
program=$1 loader=$2 out=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
icon="$root/icons/icon.ico"

[ -f "$program" ] || die "no program at '$program'"
[ -f "$loader" ] || die "no WebView2Loader.dll at '$loader'"
[ -f "$icon" ] || die "no icon at '$icon'"
command -v makensis >/dev/null || die "makensis not found (Debian package nsis)"

# The one version of the program is the contract's (project() takes it from there too).
contract="$root/contract/online.json"
version=$(sed -n 's/^[[:space:]]*"version"[[:space:]]*:[[:space:]]*"\([0-9][0-9]*\.[0-9][0-9]*\.[0-9][0-9]*\)".*/\1/p' "$contract" |
  head -n 1)
[ -n "$version" ] || die "no \"version\": \"x.y.z\" in $contract"

mkdir -p "$out"
out=$(cd "$out" && pwd)
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
loader=$(cd "$(dirname "$loader")" && pwd)/$(basename "$loader")
setup="$out/TarselK线形态识别-$version-setup.exe"

# The log shows only on failure; makensis is chatty. It reads its arguments (a Chinese file
# name) in the locale's charset and refuses them under plain C.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! LC_ALL=C.UTF-8 makensis -V2 -INPUTCHARSET UTF8 -WX \
    "-DPROGRAM=$program" "-DLOADER=$loader" "-DICON=$icon" "-DVERSION=$version" "-DOUTFILE=$setup" \
    "$root/tools/windows/installer.nsi" >"$log" 2>&1; then
  cat "$log" >&2
  die "makensis failed"
fi
[ -f "$setup" ] || die "makensis wrote no $setup"
echo "$setup"
