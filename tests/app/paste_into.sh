#!/usr/bin/env bash
# The sample tool's --paste-into: a disc pasted into each frame of a bracket of photographs at a
# place of its own, the frames written to --out and the placements printed; a folder without a
# bracket is an input error naming the folder.
#   paste_into.sh SAMPLE_TOOL
set -uo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
is_jpeg() { [ "$(head -c 2 "$1" | od -An -tx1 | tr -d ' ')" = ffd8 ]; }

"$tool" --size 200x100 --out "$work/in" >/dev/null || fail "rendering the bracket: exit status $?"
out=$("$tool" --paste-into "$work/in" --out "$work/out") || fail "three frames: exit status $?"
# Radius 0.06 of the height, centres at 0.2, 0.5 and 0.8 of the width and 0.75 of the height.
echo "$out" | grep -qx "moving object: disc of radius 6 at (40, 75), (100, 75), (160, 75)" ||
    fail "three frames: placements printed as: $out"
for k in 1 2 3; do
    f=$work/out/img_exp_$k.jpg
    is_jpeg "$f" || fail "three frames: $f is not a JPEG"
    cmp -s "$f" "$work/in/img_exp_$k.jpg" && fail "three frames: $f is the input itself"
done

# Two frames: two places, at 0.2 and 0.8 of the width.
mkdir -p "$work/two"
cp "$work/in/img_exp_1.jpg" "$work/in/img_exp_2.jpg" "$work/two/"
out=$("$tool" --paste-into "$work/two" --out "$work/two-out") || fail "two frames: exit status $?"
echo "$out" | grep -qx "moving object: disc of radius 6 at (40, 75), (160, 75)" ||
    fail "two frames: placements printed as: $out"
[ -e "$work/two-out/img_exp_3.jpg" ] && fail "two frames: a third frame was written"

# No bracket in the folder.
mkdir -p "$work/empty"
err=$("$tool" --paste-into "$work/empty" --out "$work/none" 2>&1 >/dev/null)
status=$?
[ "$status" = 1 ] || fail "empty folder: exit status $status, not 1"
echo "$err" | grep -q "$work/empty" || fail "empty folder: the message does not name the folder: $err"

[ "$failures" = 0 ] && echo "paste_into: all passed"
exit $((failures > 0))
