#!/usr/bin/env bash
# Installs what is missing, builds Morvik HDR, renders a bracket of sample exposures into
# run/ and starts the window there: pressing "Load" shows the tone-mapped sample scene.
#   scripts/run.sh [--size WxH]        (default 1600x1067)
set -euo pipefail
cd "$(dirname "$0")/.."

size=1600x1067
if [ "${1:-}" = "--size" ] && [ -n "${2:-}" ]; then size=$2; fi

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target morvik-hdr morvik-make-samples

mkdir -p run
if [ ! -f run/img_exp_1.jpg ] || [ "$(cat run/.size 2>/dev/null)" != "$size" ]; then
  build/tools/morvik-make-samples --size "$size" --out run
  echo "$size" > run/.size
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found. To try the window without one: xvfb-run -a scripts/run.sh" >&2
  exit 1
fi
cd run
exec ../build/src/app/morvik-hdr
