#!/usr/bin/env bash
# Builds the Debian package of Morvik HDR into the project's root, ready for
#   sudo apt install ./morvik-hdr_*.deb
# Installs what is missing, builds the two programs in build-deb/ (Release, without tests and
# benchmarks) and has CPack make the package from the install rules; its dependencies come from
# the libraries the programs link (dpkg-shlibdeps).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-deb
scripts/install-deps.sh
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DMORVIK_BUILD_TESTS=OFF -DMORVIK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
rm -rf "$build_dir/package"
cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$build_dir/package"
for deb in "$build_dir"/package/*.deb; do
  cp "$deb" .
  echo "Wrote $(basename "$deb")"
done
