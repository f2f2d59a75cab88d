#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# each on its generated seed corpus.
#   scripts/fuzz.sh --seconds 60 [TARGET...]     run each target for that long
#   scripts/fuzz.sh --runs 1000000 [TARGET...]   run each target for that many executions
# Targets: decode merge reference cli_args exif (default: all). Findings go to build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

limit=(-max_total_time=10)
case "${1:-}" in
  --seconds) limit=(-max_total_time="$2"); shift 2 ;;
  --runs) limit=(-runs="$2"); shift 2 ;;
esac
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(decode merge reference cli_args exif)

MORVIK_EXTRA_PACKAGES="clang libclang-rt-14-dev libomp-dev" scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVIK_BUILD_FUZZ=ON \
  -DMORVIK_BUILD_APP=OFF -DMORVIK_BUILD_TESTS=OFF -DMORVIK_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target morvik-make-fuzz-corpus "${targets[@]/#/fuzz_}"

rm -rf build-fuzz/seeds
build-fuzz/fuzz/morvik-make-fuzz-corpus build-fuzz/seeds
mkdir -p build-fuzz/artifacts
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t"
  echo "== fuzz_$t"
  # -rss_limit_mb keeps a decoder that asks for a huge picture from passing unnoticed.
  status=0
  build-fuzz/fuzz/"fuzz_$t" "${limit[@]}" -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 \
    -artifact_prefix="build-fuzz/artifacts/$t-" -print_final_stats=1 \
    "build-fuzz/corpus/$t" "build-fuzz/seeds/$t" >"build-fuzz/$t.log" 2>&1 || status=$?
  grep -E "stat::number_of_executed_units|ERROR|SUMMARY" "build-fuzz/$t.log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 40 "build-fuzz/$t.log"
    exit "$status"
  fi
done
