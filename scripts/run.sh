#!/usr/bin/env bash
# Installs what is missing, builds Morvik HDR, renders a bracket of sample exposures into
# run/samples/ and starts the window there: pressing "Load" shows the tone-mapped sample scene.
#   scripts/run.sh [--size WxH]        (default 1600x1067)
# The samples have a folder of their own, and no file that this script did not write is ever
# written over (see scripts/prepare-samples.sh); other files in run/ are not touched.
set -euo pipefail
cd "$(dirname "$0")/.."

size=1600x1067
if [ "${1:-}" = "--size" ] && [ -n "${2:-}" ]; then size=$2; fi

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target morvik-hdr morvik-make-samples

scripts/prepare-samples.sh --tool build/tools/morvik-make-samples --size "$size" run/samples

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found. To try the window without one: xvfb-run -a scripts/run.sh" >&2
  exit 1
fi
cd run/samples
exec ../../build/src/app/morvik-hdr
