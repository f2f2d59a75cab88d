#!/usr/bin/env bash
# Renders the PNG sizes of the program's icon from its SVG into data/icons/. The PNGs are kept
# in the repository, so building needs no SVG renderer; run this (it needs rsvg-convert, from
# librsvg2-bin) after changing the SVG, and commit the PNGs with it.
set -euo pipefail
cd "$(dirname "$0")/../data/icons"
command -v rsvg-convert >/dev/null || { echo "render-icons.sh: rsvg-convert is missing (apt-get install librsvg2-bin)" >&2; exit 1; }
for size in 16 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" org.morvik.MorvikHdr.svg -o "org.morvik.MorvikHdr-$size.png"
done
