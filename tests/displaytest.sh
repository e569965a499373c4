# shellcheck shell=bash
# Shared by the tests that run the real program on a display (source it
# first): a scratch folder $work, the list $pids of the processes started
# (ended last first when the test ends, a hung one killed), fail, and the
# check of the protected copy the test made.

work=$(mktemp -d)
pids=()

# need TOOL...: skips the test (status 77) when a tool is missing.
need() {
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "SKIP: $tool is not installed (scripts/deps test installs it)"
            exit 77
        fi
    done
}

# free_bytes FOLDER: the bytes an ordinary user may still write in the file
# system FOLDER is in.
free_bytes() {
    local blocks size
    read -r blocks size < <(stat -f -c '%a %S' "$1") || return 1
    echo $((blocks * size))
}

# room_for FOLDER BYTES: true when FOLDER has BYTES free, else says how
# much it has.
room_for() {
    local free
    free=$(free_bytes "$1") || return 1
    [ "$free" -ge "$2" ] && return
    echo "$1 has $((free >> 20)) MiB free, not the $(($2 >> 20)) MiB needed"
    return 1
}

# need_room FOLDER BYTES WHAT: skips the test (status 77) when FOLDER has
# less than BYTES free for WHAT.
need_room() {
    local short
    short=$(room_for "$1" "$2") && return
    echo "SKIP: $3: $short"
    exit 77
}

# Skips the test when Qt's Wayland platform is missing.
need_qt_wayland() {
    if ! ls /usr/lib/*/qt6/plugins/platforms/libqwayland-*.so >/dev/null 2>&1; then
        echo "SKIP: Qt's Wayland platform is not installed (qt6-wayland)"
        exit 77
    fi
}

# Says why the test failed and ends it. A test may define fail_details to
# add what it saw.
fail() {
    echo "FAIL: $*" >&2
    if declare -F fail_details >/dev/null; then fail_details >&2; fi
    exit 1
}

cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null
    done
    # A program that hangs does not end on SIGTERM.
    for i in $(seq 30); do
        kill -0 "${pids[@]}" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "${pids[@]}" 2>/dev/null
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        wait "${pids[i]}" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

# Logs, and the small files each test protects.
need_room "$work" $((16 << 20)) "the test's files and logs"

# check_protected_copy SOURCE COPY MIN_KEY MAX_KEY
# The copy has the source's length, differs from it, and was made with a key
# of MIN_KEY to MAX_KEY ticks. Every byte b became b XOR (key XOR 255), so
# the first byte gives the key back.
check_protected_copy() {
    local source=$1 copy=$2 min=$3 max=$4 a b key
    [ -f "$copy" ] || fail "no protected file was written"
    [ "$(stat -c %s "$copy")" = "$(stat -c %s "$source")" ] ||
        fail "the protected file has the wrong length"
    cmp -s "$source" "$copy" && fail "the protected file equals the source"
    a=$(od -An -tu1 -N1 "$source")
    b=$(od -An -tu1 -N1 "$copy")
    key=$(((a ^ b) ^ 255))
    echo "protected file written with key $key"
    [ "$key" -ge "$min" ] || fail "the key is $key ticks: the typing did not reach the key dialog"
    [ "$key" -le "$max" ] || fail "the key is $key ticks: the typing took far longer than it did"
}

# start_xvfb VARIABLE WIDTHxHEIGHT [XVFB_ARGUMENT...]: starts an X server of
# the test's own with one screen of that size on a display Xvfb picks (a
# free one, which it tells on a pipe), or on display VORTANE_TEST_DISPLAY
# when that is set (for a test that starts one); sets VARIABLE to the display
# (":N").
start_xvfb() {
    local variable=$1 size=$2 log="$work/xvfb-$1.log" fd number=""
    shift 2
    exec {fd}<> <(:)
    if [ -n "${VORTANE_TEST_DISPLAY:-}" ]; then
        Xvfb ":$VORTANE_TEST_DISPLAY" -screen 0 "${size}x24" -nolisten tcp "$@" >"$log" 2>&1 &
        echo "$VORTANE_TEST_DISPLAY" >&"$fd"
    else
        Xvfb -displayfd "$fd" -screen 0 "${size}x24" -nolisten tcp "$@" >"$log" 2>&1 &
    fi
    pids+=("$!")
    read -r -t 15 number <&"$fd" || true
    exec {fd}<&-
    [ -n "$number" ] || fail "the X display could not start: $(cat "$log")"
    printf -v "$variable" ':%s' "$number"
}

# start_session_bus: a session bus of the test's own (the accessibility bus
# is started through it); exports DBUS_SESSION_BUS_ADDRESS.
start_session_bus() {
    dbus-daemon --session --fork --print-address=1 --print-pid=1 >"$work/bus" 2>"$work/bus.log" ||
        fail "no session bus: $(cat "$work/bus.log")"
    DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$work/bus")
    export DBUS_SESSION_BUS_ADDRESS
    pids+=("$(sed -n 2p "$work/bus")")
}

# need_accessibility: skips the test (status 77) without what a screen
# reader's view of the program needs: an X server, xdotool, a session bus,
# the accessibility bus and the system Python's accessibility bindings
# (which it sets $python to).
need_accessibility() {
    need Xvfb xdotool dbus-daemon /usr/libexec/at-spi-bus-launcher
    python=/usr/bin/python3
    if ! "$python" -c 'import pyatspi' 2>/dev/null; then
        echo "SKIP: pyatspi is not installed (python3-pyatspi; scripts/deps test installs it)"
        exit 77
    fi
}

# start_accessible_x: what the tests that read the program as a screen
# reader does start with: skips without the tools (need_accessibility), a
# runtime folder of the test's own, an X server with a 1280x1024 screen
# (DISPLAY), and a session bus.
start_accessible_x() {
    need_accessibility
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    unset WAYLAND_DISPLAY QT_SCALE_FACTOR
    start_xvfb DISPLAY 1280x1024
    export DISPLAY
    start_session_bus
}
