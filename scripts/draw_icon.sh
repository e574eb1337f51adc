#!/usr/bin/env bash
# Renders the application icon (resources/icons/ventaro.svg drawn with the same shapes)
# into the PNG sizes the desktop wants. The PNGs are committed; run this after changing the icon.
set -euo pipefail
cd "$(dirname "$0")/../resources/icons"
convert -size 256x256 xc:none \
  -fill '#1f4e79' -draw 'roundrectangle 8,8 247,247 40,40' \
  -stroke '#ffc928' -strokewidth 10 \
  -draw 'line 92,24 92,40' -draw 'line 92,136 92,152' -draw 'line 28,88 44,88' \
  -draw 'line 140,88 156,88' -draw 'line 47,43 58,54' -draw 'line 126,122 137,133' \
  -draw 'line 47,133 58,122' -draw 'line 126,54 137,43' \
  -stroke none -fill '#ffc928' -draw 'circle 92,88 126,88' \
  -fill '#ffffff' -draw 'polygon 170,60 130,140 160,140 140,212 210,118 176,118 200,60' \
  -fill '#2e8b57' -draw 'roundrectangle 28,176 124,216 8,8' \
  -fill '#ff3b30' -draw 'circle 52,196 61,196' \
  -fill '#c0c0c0' -draw 'circle 76,196 85,196' -draw 'circle 100,196 109,196' \
  ventaro-256.png
for s in 16 32 48 64 128; do
  convert ventaro-256.png -resize "${s}x${s}" "ventaro-${s}.png"
done
