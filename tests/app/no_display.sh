#!/usr/bin/env bash
# The window program started on a display that cannot be reached ends with status 1 and a line
# saying so. (Qt's own way is to abort the process; a virtual X server stopped while the window
# starts gets there too.)
#   no_display.sh WINDOW_PROGRAM
set -uo pipefail
program=$1
display=
for n in 7931 7932 7933 7934; do
  [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { display=:$n; break; }
done
[ -n "$display" ] || { echo "no free display number to try"; exit 1; }

out=$(env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb DISPLAY=$display "$program" 2>&1)
status=$?
echo "$out"
[ $status -eq 1 ] || { echo "exit status $status, expected 1"; exit 1; }
grep -q "^morvik-hdr: cannot start the window: .*DISPLAY=$display" <<<"$out" ||
  { echo "no line saying that the window cannot start"; exit 1; }
