#!/usr/bin/env bash
# The whole command-line run (read and decode three exposures, merge, bilateral stage, tone map,
# JPEG at quality 98 written to disk) timed end to end, as a user starts it, beside the times that
# other HDR programs are reported to need for the same work on this kind of machine.
#
#   bench/whole_run.sh [--repeats N] [--threads 2,15]
#
# It renders 3-exposure sample brackets (q95) of 12 and 24 megapixels into a temporary folder and
# prints the median wall time of `morvik-hdr-cli` per thread count (OMP_NUM_THREADS).
#
# The other programs are not installed or run here: this project builds its own implementation
# and does not run other implementations of the same kind of program. Their figures below are the
# ones reported for this kind of machine (24 MP bracket of three q95 JPEGs; OpenCV 4.6: imread x 3,
# MergeDebevec, a Durand tone map on ximgproc::dtFilter, imwrite q98; pfstools: pfsinme,
# pfshdrcalibrate, pfstmo_durand02, pfsout, 12 MP on one core). Ratios against them are
# therefore only as good as that report.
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

# Median wall time in seconds of the command line on folder $1 with $2 threads.
median_seconds() {
  local folder=$1 count=$2 times=()
  for _ in $(seq "$repeats"); do
    local start end
    start=$(date +%s.%N)
    OMP_NUM_THREADS=$count build/src/cli/morvik-hdr-cli -o "$work/out.jpg" \
      "$folder/img_exp_1.jpg" "$folder/img_exp_2.jpg" "$folder/img_exp_3.jpg"
    end=$(date +%s.%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk -v n="$repeats" 'NR == int(n / 2) + 1 { print }'
}

# Reported times of the other programs, in seconds.
opencv_all=5.4
opencv_2=6.5
pfstools_12mp_1=540

printf 'medians of %d runs, seconds\n' "$repeats"
printf '%6s %8s %10s %16s\n' MP threads morvik reported-other
IFS=, read -r -a counts <<<"$threads"
for t in "${counts[@]}"; do
  s=$(median_seconds "$work/24" "$t")
  other=
  [ "$t" = 2 ] && other=$opencv_2
  [ "$t" = "$(nproc)" ] && other=$opencv_all  # reported for all 15 cores of this kind of machine
  if [ -n "$other" ]; then
    printf '%6s %8s %10.3f %9s OpenCV (%.1f x)\n' 24 "$t" "$s" "$other" "$(awk -v a="$other" -v b="$s" 'BEGIN { print a / b }')"
  else
    printf '%6s %8s %10.3f\n' 24 "$t" "$s"
  fi
done
s=$(median_seconds "$work/12" 1)
printf '%6s %8s %10.3f %9s pfstools (%.0f x)\n' 12 1 "$s" "$pfstools_12mp_1" "$(awk -v a="$pfstools_12mp_1" -v b="$s" 'BEGIN { print a / b }')"
