#!/usr/bin/env bash
# Redraws the application icons: a rounded indigo square with a white "V".
# Needs ImageMagick's convert and png2icns (icnsutils).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

convert -size 1024x1024 gradient:'#6D6AF5-#4338CA' \
    \( -size 1024x1024 xc:black -fill white -draw "roundrectangle 56,56 967,967 210,210" \) \
    -alpha off -compose CopyOpacity -composite \
    -fill none -stroke white -strokewidth 128 \
    -draw "stroke-linecap round stroke-linejoin round polyline 300,320 512,724 724,320" \
    "$work/master.png"

scaled() { convert "$work/master.png" -filter Lanczos -resize "$1x$1" -depth 8 -define png:color-type=6 "$2"; }
scaled 32 32x32.png
scaled 128 128x128.png
scaled 256 128x128@2x.png

# Windows: one group of 32-bit images.
for size in 16 24 32 48 64 256; do scaled "$size" "$work/ico-$size.png"; done
convert "$work"/ico-16.png "$work"/ico-24.png "$work"/ico-32.png "$work"/ico-48.png "$work"/ico-64.png \
    "$work"/ico-256.png icon.ico

# macOS bundle icon.
for size in 16 32 48 128 256 512 1024; do scaled "$size" "$work/icns-$size.png"; done
png2icns icon.icns "$work"/icns-{16,32,48,128,256,512,1024}.png >/dev/null
