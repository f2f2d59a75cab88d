#!/usr/bin/env bash
# Installs what is missing, builds Morvik HDR optimised and runs the pipeline benchmark:
# every stage of load-to-preview at 1, 12 and 24 megapixels on 1 thread, 2 threads and all
# cores, beside the libjpeg decode floors (one file per thread, and in the load's bands) and the
# memcpy floor, and the peak memory; the natural look's load-to-preview and re-render beside them
# with their ratios to the specified look's (nl/lp, nr/rn), and its peak memory. It names the
# processor, discards a warm-up run and prints medians in milliseconds and megapixels per second.
#   scripts/bench.sh                       generated sample brackets
#   scripts/bench.sh --folder DIR          the img_exp_*.jpg of DIR instead
#   scripts/bench.sh --sizes 24 --repeats 9 --threads 1,2,8
#   scripts/bench.sh --sizes 1 --plain     also with the vector paths off, and the gain of each
#   scripts/bench.sh --help
# The other benchmarks are in build/bench/ (bench_merge, bench_filter, bench_tonemap, bench_metadata;
# --plain adds the plain twin of every benchmark of a kernel with a vector path; bench_hdr_export
# times the HDR export of 24 MP beside the JPEG save); the whole command-line run is timed by
# bench/whole_run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target bench_pipeline bench_merge bench_filter bench_tonemap bench_metadata \
  bench_hdr_export
exec build/bench/bench_pipeline "$@"
