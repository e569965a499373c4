#!/bin/bash
# Runs the built program on GNOME's compositor (mutter) with Qt's Wayland
# platform, mutter drawing into an X server of its own (Xvfb) and taking its
# mouse and keys from there (xdotool). Protects a file through the save
# dialog and the key dialog, with one click on the main window while the key
# dialog is up: the typing and Enter that follow must still reach the key
# dialog, the copy must be written, and the key must be the typing time, not
# however long the dialog went without the keyboard.
#   smoke_wayland.sh PROGRAM
# Ends with 77 (skipped) when mutter or Qt's Wayland platform is missing.
# VORTANE_TEST_DISPLAY=NUMBER gives Xvfb that display instead of a free one.
set -u
program=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")
. "$here/displaytest.sh"

need Xvfb xdotool mutter dbus-daemon
need_qt_wayland

# Everything below gets its own runtime folder, session bus and display.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY QT_SCALE_FACTOR QT_QPA_PLATFORM

start_xvfb DISPLAY 1280x1024 +extension GLX
export DISPLAY
for i in $(seq 50); do
    xdotool getmouselocation >/dev/null 2>&1 && break
    sleep 0.1
done
# The pointer waits outside the compositor's window, so that moving it in
# later is seen as entering a window.
xdotool mousemove 1200 1000

start_session_bus

socket=vortane-smoke
mutter --nested --wayland --no-x11 --wayland-display=$socket >"$work/mutter.log" 2>&1 &
mutter_pid=$!
pids+=("$mutter_pid")
for i in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/$socket" ] && break
    sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/$socket" ] || fail "mutter did not start: $(tail -5 "$work/mutter.log")"
compositor=""
for i in $(seq 50); do
    compositor=$(xdotool search --pid "$mutter_pid" 2>/dev/null | head -n 1)
    [ -n "$compositor" ] && break
    sleep 0.1
done
[ -n "$compositor" ] || fail "mutter has no window on $DISPLAY"
echo "mutter on $DISPLAY, Wayland display $socket"

head -c 100000 /dev/urandom >"$work/letter.txt"

# WAYLAND_DEBUG logs what the program and mutter say to each other: the
# window titles, and which window has the pointer and the keyboard.
log=$work/app.log
# It runs in the work folder, where the save dialog opens.
(cd "$work" && unset DISPLAY && WAYLAND_DISPLAY=$socket QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=client \
    exec "$program") >"$log" 2>&1 &
pids+=("$!")
app_pid=$!

# Waits up to 20 s for a window titled $1 to be created.
wait_title() {
    local i
    for i in $(seq 100); do
        grep -q "\.set_title(\"$1\")" "$log" && return
        kill -0 "$app_pid" 2>/dev/null || fail "the program ended: $(grep -v '^\[' "$log" | tail -5)"
        sleep 0.2
    done
    fail "no window titled '$1' appeared"
}
# The surface that has the pointer ($1 = pointer) or the keyboard ($1 =
# keyboard) after the log's lines from line $2 on; empty when none has.
focus_of() {
    tail -n +"$2" "$log" | grep -o "wl_$1[@#][0-9]*\.\(enter([0-9]*, wl_surface[@#][0-9]*\|leave\)" |
        tail -n 1 | sed -n 's/.*enter([0-9]*, //p'
}
# Waits up to 20 s for the keyboard to enter, after the window titled $1 was
# made, a surface other than the main window's (that window, once shown), and
# prints that surface. Keys typed before it has the keyboard would go
# elsewhere or nowhere.
wait_keyboard_on() {
    local i from surface
    from=$(grep -n "\.set_title(\"$1\")" "$log" | tail -n 1 | cut -d: -f1)
    for i in $(seq 200); do
        surface=$(focus_of keyboard "$from")
        if [ -n "$surface" ] && [ "$surface" != "$main" ]; then
            echo "$surface"
            return
        fi
        sleep 0.1
    done
    fail "the window titled '$1' did not get the keyboard"
}
# Gives mutter's window the X keyboard, so that xdotool's keys reach mutter.
xdotool windowfocus "$compositor" 2>/dev/null

wait_title Vortane
# The main window is the first window given a role; its surface is kept.
main=$(grep -m 1 -o 'get_xdg_surface(new id xdg_surface[@#][0-9]*, wl_surface[@#][0-9]*)' "$log" |
    sed 's/.*, //; s/)//')
[ -n "$main" ] || fail "the main window's surface is not in the log"
for i in $(seq 50); do
    [ "$(focus_of keyboard 1)" = "$main" ] && break
    sleep 0.2
done
[ "$(focus_of keyboard 1)" = "$main" ] || fail "the main window never got the keyboard"

# Finds the main window on the screen: moves the pointer down the compositor's
# window (800x600, mutter's size for a nested screen) until it enters the main
# window. Then it leaves and enters once more at one point, waiting for that
# entry: where inside the window it is reported gives the window's place.
entry_at() { # the place inside $main of the first entry from line $1 on
    tail -n +"$1" "$log" |
        sed -n "s/.*wl_pointer[@#][0-9]*\.enter([0-9]*, $main, \([0-9]*\)[.0-9]*, \([0-9]*\)[.0-9]*).*/\1 \2/p" |
        head -n 1
}
origin=""
for x in 400 250 550; do
    for y in $(seq 10 20 590); do
        from=$(($(wc -l <"$log") + 1))
        xdotool mousemove "$x" "$y"
        sleep 0.05
        [ -n "$(entry_at "$from")" ] || continue
        xdotool mousemove 790 590
        sleep 0.3
        y=$((y + 10))
        from=$(($(wc -l <"$log") + 1))
        xdotool mousemove "$x" "$y"
        for i in $(seq 50); do
            inside=$(entry_at "$from")
            [ -n "$inside" ] && break
            sleep 0.1
        done
        [ -n "$inside" ] || continue
        read -r ex ey <<<"$inside"
        origin="$((x - ex)) $((y - ey))"
        break 2
    done
done
[ -n "$origin" ] || fail "the pointer never entered the main window"
read -r ox oy <<<"$origin"
echo "main window ($main) at $ox,$oy in mutter's window"

xdotool type --delay 20 "$work/letter.txt"
xdotool key alt+g
wait_title "Save As"
wait_keyboard_on "Save As" >/dev/null || exit 1
# A bare name that begins like no file there: no completion list opens
# (on Wayland it would take the keys that follow).
xdotool type --delay 20 "copy.vtn"
xdotool key Return
wait_title Password
key_dialog=$(wait_keyboard_on Password) || exit 1

# One click on the main window, in its empty lower left corner (below the
# "File Name" label, left of Go), held down for a tenth of a second as a
# hand does.
xdotool mousemove 790 590
sleep 0.2
from=$(($(wc -l <"$log") + 1))
xdotool mousemove $((ox + 40)) $((oy + 115))
sleep 0.2
xdotool mousedown 1
sleep 0.1
xdotool mouseup 1
sleep 0.5
# The click must not land on the key dialog itself. Newer compositors that
# are told the dialog is modal (Qt 6.8 and mutter 46 and later) keep the
# pointer off the main window altogether; older ones give the main window
# the pointer and, on the click, the keyboard.
clicked=$(focus_of pointer "$from")
[ "$clicked" = "$key_dialog" ] && fail "the click landed on the key dialog, not the main window"
if [ "$clicked" = "$main" ]; then
    echo "the click landed on the main window"
else
    echo "the compositor kept the click from the main window (pointer on '${clicked:-nothing}')"
fi
grep -q "wl_keyboard[@#][0-9]*\.enter([0-9]*, $main," <(tail -n +"$from" "$log") &&
    echo "the click gave the main window the keyboard"
echo "the keyboard is now on $(focus_of keyboard 1) (the key dialog is $key_dialog)"

xdotool type --delay 50 "secret"
xdotool key Return
wait_title Information
sleep 0.5
xdotool key Return

# Six letters and Enter take under a second; 20 ticks leave room for a slow
# machine, not for a key counted on until the dialog got the keyboard back.
[ -f "$work/copy.vtn" ] || echo "files in the work folder: $(ls "$work" | tr '\n' ' ')"
check_protected_copy "$work/letter.txt" "$work/copy.vtn" 0 20
echo "smoke test on Wayland passed"
