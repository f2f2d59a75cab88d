#!/usr/bin/env bash
# Installs what is missing, builds Morvik HDR and runs every test through CTest.
#   scripts/test.sh              the ordinary optimised build, in build/
#   scripts/test.sh --sanitize   the same tests built with AddressSanitizer and
#                                UndefinedBehaviorSanitizer, in build-asan/
# The ordinary build's tests run twice: on the paths this processor takes (AVX2 where it has it),
# then with MORVIK_NO_AVX2=1, as on a processor without AVX2, so that every test also holds for the
# plain kernels. (The tests that compare the two paths run both in the first round.)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
cmake_args=(-DCMAKE_BUILD_TYPE=Release)
if [ "${1:-}" = "--sanitize" ]; then
  build_dir=build-asan
  cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVIK_SANITIZE=ON -DMORVIK_BUILD_BENCH=OFF)
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi

scripts/install-deps.sh
cmake -S . -B "$build_dir" "${cmake_args[@]}" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
if [ "$build_dir" = build ]; then
  echo "== the same tests with the vector paths switched off (MORVIK_NO_AVX2=1)"
  MORVIK_NO_AVX2=1 ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
fi
