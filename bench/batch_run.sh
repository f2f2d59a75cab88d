#!/usr/bin/env bash
# The batch's throughput beside the single-bracket command's: a folder of 20 three-exposure
# brackets of 12 megapixels (4000 x 3000, q95, rendered by morvik-make-samples), run by
# `morvik-hdr-cli --batch` on all cores with P threads per bracket (cores / P brackets at once),
# against one bracket at a time on P threads. It prints both throughputs in brackets per second
# and their ratio to the ideal, the batch at (cores / P) x the single-bracket throughput; the goal
# is at least 0.9.
#
#   bench/batch_run.sh [--repeats N] [--per-bracket 1,3] [--cores N] [--brackets 20]
#
# The single-bracket time is the median of N runs after a warm-up run; the batch is timed N
# times (with --overwrite, after a warm-up batch) and its median taken; last, the batch without
# --jobs, as it plans itself. The last two columns are the processor time (user + system) of a
# bracket alone and of one in the batch: when they agree while the ratio falls short, the batch
# waited for processors that other work held. A shared machine lowers
# the batch's figure first: say what else ran.
set -euo pipefail
cd "$(dirname "$0")/.."

repeats=3
per_bracket=1,3
cores=$(nproc)
brackets=20
while [ $# -gt 0 ]; do
  case "$1" in
    --repeats) repeats="$2"; shift 2 ;;
    --per-bracket) per_bracket="$2"; shift 2 ;;
    --cores) cores="$2"; shift 2 ;;
    --brackets) brackets="$2"; shift 2 ;;
    *) echo "usage: bench/batch_run.sh [--repeats N] [--per-bracket LIST] [--cores N] [--brackets N]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 6 --target morvik-hdr-cli morvik-make-samples >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/tools/morvik-make-samples --size 4000x3000 --out "$work/sample" >/dev/null
mkdir -p "$work/in" "$work/out"
for k in $(seq -w 1 "$brackets"); do
  for e in 1 2 3; do cp "$work/sample/img_exp_$e.jpg" "$work/in/b${k}_$e.jpg"; done
done
cli=build/src/cli/morvik-hdr-cli

# "wall user+sys" seconds of one run of the command.
seconds_of() {
  local TIMEFORMAT='%R %U %S' t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  awk -v t="$t" 'BEGIN { split(t, f, " "); printf "%.4f %.4f", f[1], f[2] + f[3] }'
}
# The run of median wall time among the lines "wall cpu".
median() { sort -g | awk -v n="$repeats" 'NR == int(n / 2) + 1 { print }'; }

model=$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo)
printf 'cpu: %s, %s processors visible, %s used; load average before: %s\n' "${model:-unknown processor}" \
  "$(nproc)" "$cores" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'medians of %d runs; %d brackets of 3 x 12 MP\n' "$repeats" "$brackets"
printf '%11s %6s %10s %12s %10s %12s %7s %12s %12s\n' threads/br jobs single-s single-br/s batch-s batch-br/s ratio \
  cpu-s/br-1 cpu-s/br-b
IFS=, read -r -a list <<<"$per_bracket"
for p in "${list[@]}"; do
  jobs=$((cores / p))
  single() { OMP_NUM_THREADS=$p "$cli" -o "$work/single.jpg" "$work/in/b01_1.jpg" "$work/in/b01_2.jpg" "$work/in/b01_3.jpg"; }
  batch() {
    OMP_NUM_THREADS=$cores "$cli" --batch "$work/in" --out "$work/out" --group 3 --jobs "$jobs" --overwrite \
      --progress lines 2>/dev/null
  }
  single >/dev/null
  s=$(for _ in $(seq "$repeats"); do seconds_of single; echo; done | median)
  batch >/dev/null
  b=$(for _ in $(seq "$repeats"); do seconds_of batch; echo; done | median)
  cmp -s "$work/single.jpg" "$work/out/b01_1.jpg" || { echo "the batch's picture differs from the single command's" >&2; exit 1; }
  awk -v p="$p" -v j="$jobs" -v s="$s" -v b="$b" -v n="$brackets" 'BEGIN {
    split(s, S, " "); split(b, B, " ")
    printf "%11d %6d %10.3f %12.3f %10.3f %12.3f %7.2f %12.3f %12.3f\n", p, j, S[1], 1 / S[1], B[1], n / B[1],
      (n / B[1]) / (j / S[1]), S[2], B[2] / n }'
done
# The batch as a user starts it, without --jobs: the plan it chose is in its summary.
OMP_NUM_THREADS=$cores "$cli" --batch "$work/in" --out "$work/out" --group 3 --overwrite --progress lines 2>/dev/null >/dev/null
d=$(for _ in $(seq "$repeats"); do seconds_of env OMP_NUM_THREADS="$cores" "$cli" --batch "$work/in" --out "$work/out" \
  --group 3 --overwrite --progress lines 2>/dev/null; echo; done | median)
summary=$(OMP_NUM_THREADS=$cores "$cli" --batch "$work/in" --out "$work/out" --group 3 --overwrite --progress lines 2>/dev/null)
awk -v b="$d" -v n="$brackets" 'BEGIN { split(b, B, " "); printf "without --jobs: %.3f s, %.3f brackets/s; ", B[1], n / B[1] }'
echo "${summary#*s (}" | tr -d ')'
printf 'load average after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
