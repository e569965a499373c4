#!/bin/bash
# Runs the built program on sway (wlroots), headless, with Qt's Wayland
# platform. Protects a file through the save dialog and the key dialog, with
# one click on the main window while the key dialog is up: sway gives the
# keyboard to the clicked window and answers the program's request for it
# with an "urgent" mark only, so the program must get it back otherwise. The
# typing and Enter that follow must reach the key dialog, the copy must be
# written, and the key must be the typing time.
#   smoke_sway.sh PROGRAM
# Ends with 77 (skipped) when sway, wtype or Qt's Wayland platform is missing,
# or /dev/shm has too little room.
# Sway refuses to run as root: as root, it runs as the user nobody.
set -u
program=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")
. "$here/displaytest.sh"
chmod 755 "$work"
fail_details() {
    [ -n "${tree_now:-}" ] && echo "windows: $tree_now"
}

need sway swaymsg wtype python3
need_qt_wayland
# Sway (wlroots) draws its screen into /dev/shm and hands the keyboard map
# out from there; where /dev/shm is full, sway or the program breaks (a bus
# error, or no display to connect to).
need_room /dev/shm $((64 << 20)) "sway's screen and keyboard map in /dev/shm"

unset DISPLAY WAYLAND_DISPLAY SWAYSOCK QT_SCALE_FACTOR QT_QPA_PLATFORM
# The program's runtime folder, and sway's, which belongs to sway's user.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
sway_runtime=$work/sway-runtime
mkdir -m 700 "$sway_runtime"
as_user=()
if [ "$(id -u)" = 0 ]; then
    chown nobody: "$sway_runtime"
    as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
fi
(cd "$work" && env HOME="$work" XDG_RUNTIME_DIR="$sway_runtime" WLR_BACKENDS=headless \
    WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman "${as_user[@]}" sway -c /dev/null) \
    >"$work/sway.log" 2>&1 &
pids+=("$!")
for i in $(seq 100); do
    SWAYSOCK=$(ls "$sway_runtime"/sway-ipc.*.sock 2>/dev/null | head -n 1)
    [ -n "$SWAYSOCK" ] && [ -S "$sway_runtime/wayland-1" ] && break
    sleep 0.1
done
[ -n "$SWAYSOCK" ] || fail "sway did not start: $(tail -5 "$work/sway.log")"
# A full path: the socket is in sway's runtime folder, not the program's.
export SWAYSOCK WAYLAND_DISPLAY=$sway_runtime/wayland-1
echo "sway $(sway --version | sed 's/.* //'), headless, Wayland display $WAYLAND_DISPLAY"

head -c 100000 /dev/urandom >"$work/letter.txt"
log=$work/app.log
# It runs in the work folder, where the save dialog opens.
(cd "$work" && QT_QPA_PLATFORM=wayland exec "$program" "$work/letter.txt") >"$log" 2>&1 &
pids+=("$!")
app_pid=$!

# The program's windows as sway has them, one a line: title, then
# "focused" or "-", "urgent" or "-", and x y width height on the screen.
windows() {
    swaymsg -t get_tree 2>/dev/null | python3 -c '
import json, sys
def walk(node):
    if node.get("pid") == int(sys.argv[1]):
        r = node["rect"]
        print("%s\t%s\t%s\t%d %d %d %d" % (node["name"], "focused" if node["focused"] else "-",
              "urgent" if node["urgent"] else "-", r["x"], r["y"], r["width"], r["height"]))
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child)
walk(json.load(sys.stdin))' "$app_pid"
}
# Waits up to 20 s for the window titled $1 to have the keyboard; sets
# rect to its place.
wait_focused() {
    local i line
    for i in $(seq 100); do
        tree_now=$(windows)
        line=$(grep -P "^\Q$1\E\tfocused\t" <<<"$tree_now")
        if [ -n "$line" ]; then
            rect=$(cut -f 4 <<<"$line")
            return
        fi
        kill -0 "$app_pid" 2>/dev/null || fail "the program ended: $(tail -5 "$log")"
        sleep 0.2
    done
    fail "the window '$1' never got the keyboard"
}
# Types with a virtual keyboard. Each wtype brings a keyboard of its own,
# which the program must first take up: a pause comes first.
typing() {
    wtype -s 300 "$@" || fail "wtype could not type"
}

wait_focused Vortane
read -r mx my _ <<<"$rect"
typing -M alt g -m alt
wait_focused "Save As"
# A bare name that begins like no file there: no completion list opens.
typing copy.vtn -k Return
wait_focused Password
# Where the dialog stays once it is placed: a dialog may still be placed
# again as it gets its final size.
key_dialog=""
for i in $(seq 20); do
    [ "$rect" = "$key_dialog" ] && break
    key_dialog=$rect
    sleep 0.3
    wait_focused Password
done

# One click on the main window, away from the dialogs in the middle of the
# screen, held down for a tenth of a second as a hand does.
swaymsg -q seat - cursor set $((mx + 40)) $((my + 115))
sleep 0.2
swaymsg -q seat - cursor press button1
sleep 0.1
swaymsg -q seat - cursor release button1
sleep 0.5
tree_now=$(windows)
echo "after the click on the main window:"
sed 's/^/    /' <<<"$tree_now"
wait_focused Password
[ "$rect" = "$key_dialog" ] || fail "the key dialog moved from $key_dialog to $rect"

# A key every 60 ms: the count starts with the first one, so a key of 0
# would mean the typing was lost and only Enter arrived.
typing -d 60 secret -k Return
wait_focused Information
typing -k Return
for i in $(seq 50); do
    grep -qP "^Information\t" <<<"$(windows)" || break
    sleep 0.1
done

# Six letters and Enter take a third of a second; 20 ticks leave room for a
# slow machine, not for a key counted on while the keyboard was elsewhere.
check_protected_copy "$work/letter.txt" "$work/copy.vtn" 2 20
echo "smoke test on sway passed"
