#!/bin/bash
# Runs the built program on an X server of its own (Xvfb) with its own
# session bus and accessibility bus, and checks with atspi_check.py what a
# screen reader meets there: no event carries what is typed into the key
# dialog, the file name field answers questions about its words, the
# windows and fields have their roles and names.
#   atspi_x11.sh PROGRAM
# Ends with 77 (skipped) when the accessibility bus or pyatspi is missing.
set -u
program=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")
. "$here/displaytest.sh"

need Xvfb xdotool dbus-daemon /usr/libexec/at-spi-bus-launcher
# The system's Python, which has the accessibility bindings.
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

# A session bus of its own; the accessibility bus is started through it.
dbus-daemon --session --fork --print-address=1 --print-pid=1 >"$work/bus" 2>"$work/bus.log" ||
    fail "no session bus: $(cat "$work/bus.log")"
DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$work/bus")
export DBUS_SESSION_BUS_ADDRESS
pids+=("$(sed -n 2p "$work/bus")")

head -c 1000 /dev/urandom >"$work/letter.txt"
(cd "$work" && QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    exec "$program" "$work/letter.txt") >"$work/app.log" 2>&1 &
pids+=("$!")
app_pid=$!

timeout 150 "$python" "$here/atspi_check.py" "$app_pid" "$work"
status=$?
[ "$status" = 124 ] && fail "the check did not end within 150 s"
[ "$status" = 0 ] || fail "program output: $(tail -5 "$work/app.log")"
[ -f "$work/copy.vtn" ] || fail "no protected file was written"
