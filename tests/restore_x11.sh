#!/bin/bash
# Runs `vortane --restore` on an X server of its own (Xvfb), with its own
# session bus and accessibility bus, and drives the Restore window with
# xdotool while restore_check.py reads it as a screen reader does: a
# protected picture, a protected Latin-1 text, a file that is not protected,
# one where no key is found, a name that is not UTF-8, and Cancel during the
# search (a read held by slowread) and during the copy (a flush made slow by
# slowflush).
#   restore_x11.sh PROGRAM SLOWFLUSH SLOWREAD
# Ends with 77 (skipped) when the accessibility bus or pyatspi is missing.
set -u
program=$(readlink -f "$1")
slowflush=$(readlink -f "$2")
slowread=$(readlink -f "$3")
here=$(dirname "$(readlink -f "$0")")
. "$here/displaytest.sh"

need Xvfb xdotool dbus-daemon /usr/libexec/at-spi-bus-launcher
python=/usr/bin/python3
if ! "$python" -c 'import pyatspi' 2>/dev/null; then
    echo "SKIP: pyatspi is not installed (python3-pyatspi; scripts/deps test installs it)"
    exit 77
fi

export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY QT_SCALE_FACTOR

exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=("$!")
display=""
read -r -t 15 display <&3 || true
[ -n "$display" ] || fail "the X display could not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$display"

dbus-daemon --session --fork --print-address=1 --print-pid=1 >"$work/bus" 2>"$work/bus.log" ||
    fail "no session bus: $(cat "$work/bus.log")"
DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$work/bus")
export DBUS_SESSION_BUS_ADDRESS
pids+=("$(sed -n 2p "$work/bus")")

timeout 250 "$python" "$here/restore_check.py" "$program" "$work" "$slowflush" "$slowread"
status=$?
[ "$status" = 124 ] && fail "the check did not end within 250 s"
[ "$status" = 0 ] || fail "see above"
