#!/usr/bin/env bash
# Draws the program's icon as PNG files beside data/icons/meridiax.svg (the same picture,
# drawn with ImageMagick, which reads no SVG without a delegate). Run it after a change of
# the SVG; the PNG files are kept in the repository.
set -euo pipefail
cd "$(dirname "$0")/../data/icons"
/usr/bin/convert -size 256x256 xc:none \
  -fill '#1f5f99' -draw 'roundrectangle 8,8 247,247 40,40' \
  -fill '#8cc3ef' -draw 'rectangle 64,28 127,227' \
  -fill '#f5c842' -draw 'rectangle 128,28 191,227' \
  -stroke '#ffffff' -strokewidth 6 -draw 'line 64,28 64,228' -draw 'line 128,28 128,228' -draw 'line 192,28 192,228' \
  -stroke '#1f5f99' -strokewidth 14 -draw 'line 84,128 150,128' \
  -stroke none -fill '#1f5f99' -draw 'polygon 148,102 182,128 148,154' \
  PNG32:meridiax-256.png
for size in 128 48; do
  /usr/bin/convert meridiax-256.png -resize "${size}x${size}" PNG32:"meridiax-${size}.png"
done
