#!/usr/bin/env bash
# The whole command-line run (read and decode three exposures, merge, bilateral stage, tone map,
# JPEG at quality 98 written to disk) timed end to end, as a user starts it.
#
#   bench/whole_run.sh [--repeats N] [--threads 2,15]
#
# It renders 3-exposure sample brackets (q95) of 12 and 24 megapixels into a temporary folder and
# prints, per size and thread count (OMP_NUM_THREADS), the median wall time of `morvik-hdr-cli`
# over N runs after one warm-up run that is not counted, and the megapixels of the picture per
# second that it stands for.
set -euo pipefail
cd "$(dirname "$0")/.."

repeats=5
threads=2,$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    --repeats) repeats="$2"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    *) echo "usage: bench/whole_run.sh [--repeats N] [--threads LIST]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target morvik-hdr-cli morvik-make-samples >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/tools/morvik-make-samples --size 6000x4000 --out "$work/24" >/dev/null
build/tools/morvik-make-samples --size 4243x2828 --out "$work/12" >/dev/null

# One run of the command line on folder $1 with $2 threads.
run_once() {
  OMP_NUM_THREADS=$2 build/src/cli/morvik-hdr-cli -o "$work/out.jpg" \
    "$1/img_exp_1.jpg" "$1/img_exp_2.jpg" "$1/img_exp_3.jpg"
}

# Median wall time in seconds of the command line on folder $1 with $2 threads, after a warm-up.
median_seconds() {
  local folder=$1 count=$2 times=()
  run_once "$folder" "$count"
  for _ in $(seq "$repeats"); do
    local start end
    start=$(date +%s.%N)
    run_once "$folder" "$count"
    end=$(date +%s.%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk -v n="$repeats" 'NR == int(n / 2) + 1 { print }'
}

model=$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo)
printf 'cpu: %s, %s processors visible\n' "${model:-unknown processor}" "$(nproc)"
printf 'medians of %d runs after a warm-up run that is not counted\n' "$repeats"
printf '%6s %8s %10s %10s\n' MP threads seconds MP/s
IFS=, read -r -a counts <<<"$threads"
for size in 24 12; do
  for t in "${counts[@]}"; do
    s=$(median_seconds "$work/$size" "$t")
    printf '%6s %8s %10.3f %10.1f\n' "$size" "$t" "$s" "$(awk -v p="$size" -v s="$s" 'BEGIN { print p / s }')"
  done
done
