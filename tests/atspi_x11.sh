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

start_accessible_x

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
