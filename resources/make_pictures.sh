#!/usr/bin/env bash
# Draws the window's pictures (our own) into resources/images. Run after changing a picture;
# the PNGs are committed, so building needs no ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/images"
bold=/usr/share/wine/fonts/tahomabd.ttf
[ -f "$bold" ] || bold=DejaVu-Sans-Bold

# start: green play triangle
convert -size 16x16 xc:none -fill '#2e9b2e' -stroke '#1d5f1d' -strokewidth 1 \
  -draw "polygon 4,2 13,8 4,14" start.png
# stop: red square
convert -size 16x16 xc:none -fill '#d93a2b' -stroke '#7a1d14' -strokewidth 1 \
  -draw "roundrectangle 3,3 12,12 2,2" stop.png
# close: door with an arrow leaving it
convert -size 16x16 xc:none -fill '#c8a165' -stroke '#6b4f25' -strokewidth 1 \
  -draw "rectangle 2,1 9,14" -fill '#6b4f25' -draw "point 7,8" \
  -stroke '#1f5fb0' -strokewidth 2 -draw "line 8,8 14,8" \
  -strokewidth 1 -fill '#1f5fb0' -draw "polygon 15,8 12,5 12,11" close.png
# relay buttons: a switch contact and the relay number
for n in 1 2 3; do
  convert -size 41x17 xc:none -stroke '#404040' -strokewidth 1 -fill none \
    -draw "line 1,12 6,12" -draw "line 6,12 15,5" -draw "line 15,12 19,12" \
    -fill '#404040' -draw "circle 6,12 7,12" -draw "circle 15,12 16,12" \
    -stroke none -fill '#202020' -font "$bold" -pointsize 11 \
    -draw "text 23,13 'K$n'" "k$n.png"
done
# logo: a sun over a roof line and the product name
convert -size 250x46 xc:none \
  -stroke '#f0a020' -strokewidth 2 \
  -draw "line 23,2 23,7" -draw "line 23,39 23,44" -draw "line 2,23 7,23" -draw "line 39,23 44,23" \
  -draw "line 8,8 11,11" -draw "line 35,35 38,38" -draw "line 8,38 11,35" -draw "line 35,11 38,8" \
  -fill '#ffc83d' -stroke '#e08a00' -strokewidth 1 -draw "circle 23,23 23,12" \
  -stroke none -fill '#1f5fb0' -font "$bold" -pointsize 30 -draw "text 52,31 'Ventaro'" \
  -fill '#f0a020' -draw "rectangle 52,36 176,38" \
  -fill '#606060' -font "$bold" -pointsize 9 -draw "text 182,34 'Solar-'" \
  -draw "text 182,44 'Überschuss'" logo.png
