#!/usr/bin/env bash
# Draws the program icon (three candlesticks on the dark tile) and writes the PNG sizes the
# window uses plus the .ico of the Windows build. Needs ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -size 256x256 xc:none \
  -fill '#0e1317' -draw 'roundrectangle 8,8 247,247 44,44' \
  -stroke '#d8a64a' -strokewidth 6 -fill none -draw 'roundrectangle 8,8 247,247 44,44' \
  -stroke '#2fb894' -strokewidth 10 -draw 'line 72,62 72,196' \
  -stroke none -fill '#2fb894' -draw 'rectangle 50,92 94,168' \
  -stroke '#e2615f' -strokewidth 10 -draw 'line 128,40 128,214' \
  -stroke none -fill '#e2615f' -draw 'rectangle 106,70 150,178' \
  -stroke '#d8a64a' -strokewidth 10 -draw 'line 184,52 184,170' \
  -stroke none -fill '#d8a64a' -draw 'rectangle 162,78 206,140' \
  "$tmp/icon-256.png"
for s in 16 32 48; do
  convert "$tmp/icon-256.png" -filter Lanczos -resize "${s}x${s}" -strip "PNG32:icon-$s.png"
done
convert icon-16.png icon-32.png icon-48.png icon.ico
