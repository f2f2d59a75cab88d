#!/usr/bin/env bash
# The whole command-line run (read and decode three exposures, merge, bilateral stage, tone map,
# JPEG at quality 98 written to disk) timed end to end, as a user starts it, beside its floor: the
# process build/bench/bench_floor_process, which makes the same libjpeg calls and nothing else
# (decode the three files as the load does, encode a picture of the result's size at q98 as the
# writer does, write it).
#
#   bench/whole_run.sh [--repeats N] [--threads 1,2,15] [--sizes 24,12] [--looks specified,natural]
#
# It renders 3-exposure sample brackets (q95, morvik-make-samples) of the given megapixels into a
# temporary folder (24: 6000 x 4000, 12: 4243 x 2828) and, per size, look and thread count, runs
# `morvik-hdr-cli` and the floor process one after the other (paired: the two alternate run by
# run, so that the load of a shared machine falls on both alike) N times after one warm-up pair
# that is not counted. It prints the median wall times, the ratio of the medians (whole / floor)
# and the megapixels per second of the whole run. Threads: OMP_NUM_THREADS; 1 thread runs pinned
# to processor 0 (taskset -c 0), 2 threads to processors 0 and 1 (taskset -c 0,1), as on a
# two-core machine; more run unpinned.
set -euo pipefail
cd "$(dirname "$0")/.."

repeats=5
threads=1,2,$(nproc)
sizes=24,12
looks=specified,natural
while [ $# -gt 0 ]; do
  case "$1" in
    --repeats) repeats="$2"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    --sizes) sizes="$2"; shift 2 ;;
    --looks) looks="$2"; shift 2 ;;
    *) echo "usage: bench/whole_run.sh [--repeats N] [--threads LIST] [--sizes 24,12] [--looks specified,natural]" >&2
       exit 2 ;;
  esac
done

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "${MORVIK_BUILD_JOBS:-$(nproc)}" --target morvik-hdr-cli morvik-make-samples bench_floor_process \
  >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
IFS=, read -r -a size_list <<<"$sizes"
declare -A dims_of
for size in "${size_list[@]}"; do
  case "$size" in
    24) dims=6000x4000 ;;
    12) dims=4243x2828 ;;
    *) h=$(awk -v p="$size" 'BEGIN { printf "%d", sqrt(p * 1e6 * 2 / 3) }')
       dims=$(awk -v p="$size" -v h="$h" 'BEGIN { printf "%dx%d", p * 1e6 / h, h }') ;;
  esac
  dims_of[$size]=$dims
  build/tools/morvik-make-samples --size "$dims" --out "$work/$size" >/dev/null
done

# The processors a run with $1 threads is pinned to (empty: unpinned).
pinning() {
  case "$1" in
    1) echo 0 ;;
    2) echo 0,1 ;;
    *) echo "" ;;
  esac
}

# One run of $1 (cli or floor) on folder $2 with $3 threads in look $4; prints its wall seconds.
run_once() {
  local what=$1 folder=$2 count=$3 look=$4 cpus start end
  cpus=$(pinning "$count")
  local pin=()
  [ -n "$cpus" ] && pin=(taskset -c "$cpus")
  local inputs=("$folder/img_exp_1.jpg" "$folder/img_exp_2.jpg" "$folder/img_exp_3.jpg")
  start=$(date +%s.%N)
  if [ "$what" = cli ]; then
    OMP_NUM_THREADS=$count "${pin[@]}" build/src/cli/morvik-hdr-cli --look "$look" -o "$work/out.jpg" "${inputs[@]}" 2>/dev/null
  else
    OMP_NUM_THREADS=$count "${pin[@]}" build/bench/bench_floor_process -o "$work/floor.jpg" "${inputs[@]}"
  fi
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}

median() { sort -g | awk -v n="$repeats" 'NR == int(n / 2) + 1 { print }'; }

model=$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo)
printf 'cpu: %s, %s processors visible\n' "${model:-unknown processor}" "$(nproc)"
printf 'medians of %d paired runs (whole run, floor process) after a warm-up pair that is not counted\n' "$repeats"
printf 'floor: build/bench/bench_floor_process, the same libjpeg decoding, q98 encoding and writing alone\n'
printf 'threads 1 and 2 pinned with taskset -c 0 and -c 0,1\n'
printf 'goal: whole/floor at most 2.0 on 1 and 2 threads, at most 1.5 on more\n'
printf '%6s %10s %8s %10s %10s %12s %6s %10s\n' MP look threads whole_s floor_s whole/floor goal MP/s
IFS=, read -r -a counts <<<"$threads"
IFS=, read -r -a look_list <<<"$looks"
for size in "${size_list[@]}"; do
  for look in "${look_list[@]}"; do
    for t in "${counts[@]}"; do
      run_once cli "$work/$size" "$t" "$look" >/dev/null
      run_once floor "$work/$size" "$t" "$look" >/dev/null
      whole=() floor=()
      for _ in $(seq "$repeats"); do
        whole+=("$(run_once cli "$work/$size" "$t" "$look")")
        floor+=("$(run_once floor "$work/$size" "$t" "$look")")
      done
      w=$(printf '%s\n' "${whole[@]}" | median)
      f=$(printf '%s\n' "${floor[@]}" | median)
      mp=$(awk -F x '{ printf "%.1f", $1 * $2 / 1e6 }' <<<"${dims_of[$size]}")
      goal=2.0
      [ "$t" -gt 2 ] && goal=1.5
      printf '%6s %10s %8s %10.3f %10.3f %12.2f %6s %10.1f\n' "$mp" "$look" "$t" "$w" "$f" \
        "$(awk -v a="$w" -v b="$f" 'BEGIN { print a / b }')" "$goal" "$(awk -v p="$mp" -v s="$w" 'BEGIN { print p / s }')"
    done
  done
done
