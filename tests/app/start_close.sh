#!/usr/bin/env bash
# Starts the window program and closes its window from its own event loop, forty times: every
# start must end with status 0. Half of the runs press "Load" on a sample bracket first, so that
# the merge, the filter and the render (and their threads) have run before the close.
#   start_close.sh START_CLOSE_PROGRAM SAMPLE_TOOL
set -uo pipefail
program=$1
tool=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
"$tool" --size 400x300 --out . >/dev/null || { echo "cannot render the sample bracket"; exit 1; }

delays=(0 1 5 20 50)
failures=0
for run in $(seq 0 39); do
  args=("${delays[run % 5]}")
  [ $((run % 2)) -eq 1 ] && args+=(--load)
  "$program" "${args[@]}" > out.txt 2>&1
  status=$?
  if [ $status -ne 0 ]; then
    echo "run $run (${args[*]}): exit status $status"
    cat out.txt
    failures=$((failures + 1))
  fi
done
[ $failures -eq 0 ] || { echo "$failures of 40 starts failed"; exit 1; }
echo "40 starts, 40 clean exits"
