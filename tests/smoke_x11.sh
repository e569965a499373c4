#!/bin/bash
# Runs the built program on a real X server (Xvfb) with Qt's normal xcb
# platform: waits for the "Vortane" window, checks its size, protects a file
# through the save dialog, the key dialog and the message, then leaves with
# Exit (Alt+E) and checks the exit status, and that the run left nothing in
# its (empty, private) home and runtime folders. With a scale factor of 2 the
# window must come out twice as large.
#   smoke_x11.sh PROGRAM SLOWREAD
# SLOWREAD is a library the program is started with for its large copies,
# which slows the reading of one file down to a given rate (slowread.cpp).
# Ends with 77 (skipped), after its other parts, when there is no room for
# the large copies.
set -u
program=$1
slowread=$(readlink -f "$2")
here=$(dirname "$(readlink -f "$0")")
. "$here/displaytest.sh"
app_pid=""

# A home of its own: the program must leave nothing there between runs.
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state"
mkdir -m 700 "$HOME" "$XDG_RUNTIME_DIR"

need Xvfb xdotool dbus-daemon

start_xvfb DISPLAY 1280x1024
export DISPLAY
export QT_QPA_PLATFORM=xcb
unset QT_SCALE_FACTOR
echo "X display $DISPLAY"

# A session bus of its own. Without one, D-Bus starts one for the X display
# when dbus-x11 is installed, and notes it in ~/.dbus: the program's home
# would not stay empty. The bus keeps its own runtime folder too.
mkdir -m 700 "$work/bus-runtime"
XDG_RUNTIME_DIR=$work/bus-runtime dbus-daemon --session --fork --print-address=1 --print-pid=1 >"$work/bus" 2>"$work/bus.log" ||
    fail "no session bus: $(cat "$work/bus.log")"
DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$work/bus")
export DBUS_SESSION_BUS_ADDRESS
pids+=("$(sed -n 2p "$work/bus")")

# Waits up to $2 seconds (20 unless given) for a window whose title is
# exactly $1 and sets window to its id. The search is repeated rather than
# left to xdotool's --sync: a search that meets a window being destroyed (a
# dialog closing) ends with an X error and finds nothing. Not in a subshell,
# so that fail ends the test.
wait_window() {
    local i
    window=""
    for i in $(seq $((${2:-20} * 5))); do
        window=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
        [ -n "$window" ] && return
        sleep 0.2
    done
    fail "no window titled '$1' appeared"
}
size_of() {
    xdotool getwindowgeometry "$1" | sed -n 's/.*Geometry: //p'
}
# Gives the keyboard to a window (there is no window manager to do it).
focus() {
    xdotool windowfocus --sync "$1"
    sleep 0.3
}
# Leaves with Exit (Alt+E) from the main window $1 and checks that the
# program ends with status 0. Not in a subshell: only the parent can wait.
quit_program() {
    focus "$1"
    xdotool key alt+e
    expect_end Exit
}
# Waits up to 10 s for the program to end after $1 (what ended it) and
# checks that it ended with status 0.
expect_end() {
    local i status
    for i in $(seq 100); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$app_pid" 2>/dev/null && fail "$1 did not end the program"
    wait "$app_pid"
    status=$?
    # Ended and waited for: the test no longer ends it.
    local kept=() pid
    for pid in "${pids[@]}"; do
        [ "$pid" = "$app_pid" ] || kept+=("$pid")
    done
    pids=("${kept[@]}")
    app_pid=""
    [ "$status" = 0 ] || fail "after $1 the program ended with status $status: $(cat "$work/app.log")"
}

head -c 100000 /dev/urandom >"$work/letter.txt"

"$program" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
wait_window Vortane
main=$window
size=$(size_of "$main")
[ "$size" = "421x101" ] || fail "the main window is $size, not 421x101"
place=$(xdotool getwindowgeometry "$main" | sed -n 's/.*Position: \([0-9]*,[0-9]*\).*/\1/p')
[ "$place" = "114,157" ] || fail "the main window is at $place, not 114,157"
echo "main window $size at $place"

focus "$main"
xdotool type --delay 20 "$work/letter.txt"
xdotool key alt+g
wait_window "Save As"
save=$window
focus "$save"
xdotool type --delay 20 "$work/letter.vtn"
xdotool key Return
wait_window Password
key=$window
echo "key dialog $(size_of "$key")"
focus "$key"
xdotool type --delay 50 "secret"
xdotool key Return
wait_window Information
info=$window
focus "$info"
xdotool key Return

[ -f "$work/letter.vtn" ] || fail "no protected file was written"
[ "$(stat -c %s "$work/letter.vtn")" = 100000 ] || fail "the protected file has the wrong length"
cmp -s "$work/letter.txt" "$work/letter.vtn" && fail "the protected file equals the source"
echo "protected file written"

quit_program "$main"
echo "Exit ended the program with status 0"
left=$(find "$HOME" "$XDG_RUNTIME_DIR" -mindepth 1)
[ -z "$left" ] || fail "the run left files behind: $left"
echo "nothing left in the home and runtime folders"

# A large file: the progress window comes up, and the copy runs to its end;
# a second one is cancelled, a third ended by SIGTERM, each leaving nothing.
# The file is small (32 MiB) but read slowly, 2 MiB a second: each copy
# lasts 16 s unless it is stopped, however fast the machine. On the disk,
# where the scratch folder has no room (a small /tmp in memory); skipped
# where neither has. The program may write no file larger than 64 MiB.
big_size=$((32 << 20))
big=""
for place in "$work" /var/tmp; do
    if short=$(room_for "$place" $((3 * big_size))); then
        big=$(mktemp -d "$place/vortane-smoke-XXXXXX") && break
    else
        echo "$short"
    fi
done
if [ -z "$big" ]; then
    skipped="no room for the large copies (source, copy and a margin, $((3 * big_size >> 20)) MiB)"
else
    echo "large copies in $big"
    head -c "$big_size" /dev/urandom >"$big/video.bin" || fail "could not write $big/video.bin"
    printf 'VORTANE' | dd of="$big/video.bin" conv=notrunc status=none
fi
# Gone within 10 s, or fail.
wait_gone() {
    local i
    for i in $(seq 100); do
        xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    fail "the window '$1' did not go away"
}
# Waits up to 60 s (longer than a copy lasts) until the program holds no
# file in $big open: the work it was doing there has ended.
wait_closed() {
    local i
    for i in $(seq 300); do
        find "/proc/$app_pid/fd" -lname "$big/*" 2>/dev/null | grep -q . || return 0
        sleep 0.2
    done
    fail "the program still holds files in $big open: $1 did not end"
}
# From the main window: Go, a destination, a key; waits for the progress.
start_copy() {
    focus "$main"
    xdotool key alt+g
    wait_window "Save As"
    focus "$window"
    xdotool key ctrl+a
    xdotool type --delay 20 "$big/$1"
    xdotool key Return
    wait_window Password
    focus "$window"
    xdotool type --delay 50 "pw"
    xdotool key Return
    wait_window Encrypting
    progress=$window
}

if [ -n "$big" ]; then
    # Started as "Open with" starts it: the file's path is in the field.
    (ulimit -f $((2 * big_size >> 10)) && LD_PRELOAD=$slowread VORTANE_SLOW_FILE=$big/video.bin \
        VORTANE_SLOW_RATE=$((2 << 20)) exec "$program" "$big/video.bin") >"$work/app.log" 2>&1 &
    app_pid=$!
    pids+=("$app_pid")
    wait_window Vortane
    main=$window
    start_copy copy.bin
    echo "progress window $(size_of "$progress") while copying $((big_size >> 20)) MiB"
    grep -q '^slowread: reading' "$work/app.log" ||
        fail "the copy's reads were not slowed down: $(cat "$work/app.log")"
    wait_window Information 90 # 16 s, and time for a busy machine
    focus "$window"
    xdotool key Return
    [ "$(stat -c %s "$big/copy.bin")" = "$big_size" ] || fail "the large copy has the wrong length"
    [ "$(head -c 7 "$big/copy.bin")" = VORTANE ] && fail "the large copy was not transformed"
    rm -f "$big/copy.bin"
    echo "large file protected"

    focus "$main"
    xdotool type --delay 10 "$big/video.bin"
    start_copy cancelled.bin
    focus "$progress"
    xdotool key Escape
    wait_gone Encrypting
    wait_closed "a cancelled copy"
    xdotool search --onlyvisible --name '^Information$' >/dev/null 2>&1 &&
        fail "a cancelled copy was reported as done"
    [ "$(ls -A "$big")" = video.bin ] || fail "a cancelled copy left files: $(ls -A "$big")"
    echo "cancelled copy left nothing"

    start_copy ended.bin # the field keeps its text after a cancel
    kill -TERM "$app_pid"
    expect_end "SIGTERM during a copy"
    [ "$(ls -A "$big")" = video.bin ] || fail "a copy ended by SIGTERM left files: $(ls -A "$big")"
    echo "SIGTERM during a copy ended the program and left nothing"
    rm -rf "$big"
fi

# High DPI: at scale 2 everything is twice as large, nothing cut off.
QT_SCALE_FACTOR=2 "$program" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
wait_window Vortane
main=$window
size=$(size_of "$main")
[ "$size" = "842x202" ] || fail "at scale 2 the main window is $size, not 842x202"
echo "main window at scale 2: $size"
if [ -n "${VORTANE_SCALE_SHOT:-}" ] && command -v import >/dev/null; then
    import -window "$main" "$VORTANE_SCALE_SHOT"
fi
quit_program "$main"
if [ -n "${skipped:-}" ]; then
    echo "SKIP: the rest passed; $skipped"
    exit 77
fi
echo "smoke test passed"
