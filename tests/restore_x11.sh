#!/bin/bash
# Runs `vortane --restore` on an X server of its own (Xvfb), with its own
# session bus and accessibility bus, and drives the Restore window with
# xdotool while restore_check.py reads it as a screen reader does: a
# protected picture, a protected Latin-1 text, a file that is not protected,
# one where no key is found, a name that is not UTF-8, and Cancel during the
# search (a read held by heldread) and during the copy (a flush made slow by
# slowflush).
#   restore_x11.sh PROGRAM SLOWFLUSH HELDREAD
# Ends with 77 (skipped) when the accessibility bus or pyatspi is missing.
set -u
program=$(readlink -f "$1")
slowflush=$(readlink -f "$2")
heldread=$(readlink -f "$3")
here=$(dirname "$(readlink -f "$0")")
. "$here/displaytest.sh"

start_accessible_x

# At scale 2 on a 1366x768 screen the whole window is on the screen.
start_xvfb small 1366x768
head -c 3000 /dev/urandom >"$work/small.vtn"
DISPLAY="$small" QT_SCALE_FACTOR=2 QT_QPA_PLATFORM=xcb "$program" --restore "$work/small.vtn" \
    >"$work/small.log" 2>&1 &
pids+=("$!")
window=$(DISPLAY="$small" xdotool search --sync --onlyvisible --name 'Restore with Vortane' | head -1)
geometry=$(DISPLAY="$small" xdotool getwindowgeometry --shell "$window")
x=$(sed -n 's/^X=//p' <<<"$geometry")
y=$(sed -n 's/^Y=//p' <<<"$geometry")
w=$(sed -n 's/^WIDTH=//p' <<<"$geometry")
h=$(sed -n 's/^HEIGHT=//p' <<<"$geometry")
echo "at scale 2 on 1366x768: ${w}x${h} at $x,$y"
[ -n "$x" ] && [ -n "$y" ] && [ -n "$w" ] && [ -n "$h" ] || fail "no geometry: $geometry"
[ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le 1366 ] && [ $((y + h)) -le 768 ] ||
    fail "at scale 2 the window (${w}x${h} at $x,$y) does not fit a 1366x768 screen"
kill "${pids[-1]}"

timeout 250 "$python" "$here/restore_check.py" "$program" "$work" "$slowflush" "$heldread"
status=$?
[ "$status" = 124 ] && fail "the check did not end within 250 s"
[ "$status" = 0 ] || fail "see above"
