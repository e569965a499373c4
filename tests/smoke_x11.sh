#!/bin/bash
# Runs the built program on a real X server (Xvfb) with Qt's normal xcb
# platform: waits for the "Vortane" window, checks its size, protects a file
# through the save dialog, the key dialog and the message, then leaves with
# Exit (Alt+E) and checks the exit status, and that the run left nothing in
# its (empty, private) home and runtime folders. With a scale factor of 2 the
# window must come out twice as large.
#   smoke_x11.sh PROGRAM SLOWFLUSH
# SLOWFLUSH is a library the program is started with for its large copies,
# which makes each flush to the disk take three seconds longer.
set -u
program=$1
slowflush=$(readlink -f "$2")
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
bus_pid=""

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
big=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
    rm -rf "$work"
    [ -n "$big" ] && rm -rf "$big"
}
trap cleanup EXIT

# A home of its own: the program must leave nothing there between runs.
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state"
mkdir -m 700 "$HOME" "$XDG_RUNTIME_DIR"

for tool in Xvfb xdotool dbus-daemon; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/deps test installs it)"
done

# Xvfb picks a free display and tells its number on a pipe.
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
read -r -t 15 display <&3 || true
[ -n "$display" ] || fail "the X display could not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$display"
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
bus_pid=$(sed -n 2p "$work/bus")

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
    app_pid=""
    [ "$status" = 0 ] || fail "after $1 the program ended with status $status: $(cat "$work/app.log")"
}

head -c 100000 /dev/urandom >"$work/letter.txt"

"$program" >"$work/app.log" 2>&1 &
app_pid=$!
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
# In memory (/dev/shm) when there is room, so that no disk fills up.
big=$(mktemp -d /dev/shm/vortane-smoke-XXXXXX 2>/dev/null || mktemp -d)
truncate -s 3G "$big/video.bin"
printf 'VORTANE' | dd of="$big/video.bin" conv=notrunc status=none
# Gone within 10 s, or fail.
wait_gone() {
    local i
    for i in $(seq 100); do
        xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    fail "the window '$1' did not go away"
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

# Started as "Open with" starts it: the file's path is in the field. A copy
# of 3 GiB in memory may take less than a second, less than it takes to
# press Esc: its flush takes three seconds more.
LD_PRELOAD=$slowflush "$program" "$big/video.bin" >"$work/app.log" 2>&1 &
app_pid=$!
wait_window Vortane
main=$window
start_copy copy.bin
echo "progress window $(size_of "$progress") while copying 3 GiB"
wait_window Information 90 # 3 GiB: give a busy machine time
focus "$window"
xdotool key Return
[ "$(stat -c %s "$big/copy.bin")" = $((3 << 30)) ] || fail "the large copy has the wrong length"
[ "$(head -c 7 "$big/copy.bin")" = VORTANE ] && fail "the large copy was not transformed"
rm -f "$big/copy.bin"
echo "large file protected"

focus "$main"
xdotool type --delay 10 "$big/video.bin"
start_copy cancelled.bin
focus "$progress"
xdotool key Escape
wait_gone Encrypting
sleep 1
xdotool search --onlyvisible --name '^Information$' >/dev/null 2>&1 && fail "a cancelled copy was reported as done"
[ "$(ls -A "$big")" = video.bin ] || fail "a cancelled copy left files: $(ls -A "$big")"
echo "cancelled copy left nothing"

start_copy ended.bin # the field keeps its text after a cancel
kill -TERM "$app_pid"
expect_end "SIGTERM during a copy"
[ "$(ls -A "$big")" = video.bin ] || fail "a copy ended by SIGTERM left files: $(ls -A "$big")"
echo "SIGTERM during a copy ended the program and left nothing"
rm -rf "$big"
big=""

# High DPI: at scale 2 everything is twice as large, nothing cut off.
QT_SCALE_FACTOR=2 "$program" >"$work/app.log" 2>&1 &
app_pid=$!
wait_window Vortane
main=$window
size=$(size_of "$main")
[ "$size" = "842x202" ] || fail "at scale 2 the main window is $size, not 842x202"
echo "main window at scale 2: $size"
if [ -n "${VORTANE_SCALE_SHOT:-}" ] && command -v import >/dev/null; then
    import -window "$main" "$VORTANE_SCALE_SHOT"
fi
quit_program "$main"
echo "smoke test passed"
