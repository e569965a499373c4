#!/bin/bash
# Which libraries the program maps, as the dynamic loader reports each one
# (LD_DEBUG=files: those it starts with and those opened later): terminal
# work maps Qt Core and no window library, and only the key search maps
# libmagic; a window maps Qt Widgets by way of the program's window module,
# found beside the program.
#   libraries_check.sh PROGRAM
set -u
program=$1
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}
# The libraries that the run NAME mapped so far, one a line.
mapped() {
    cat "$work/$1".log.* 2>/dev/null |
        sed -n 's/^ *[0-9]*:[[:space:]]*file=\(.*\) \[[0-9]*\];  generating link map$/\1/p'
}
# run NAME ARGS...: runs the program to its end with ARGS.
run() {
    local name=$1
    shift
    LD_DEBUG=files LD_DEBUG_OUTPUT=$work/$name.log "$program" "$@" \
        >"$work/$name.out" 2>"$work/$name.err"
}

head -c 65536 /dev/urandom >"$work/source"
seq 1 20000 >"$work/text"
"$program" --key 7 "$work/text" "$work/text.vor" >/dev/null 2>&1 || fail "could not protect a text"
# name, status wanted, whether libmagic is to be mapped, arguments
cases=(
    "version 0 no --version"
    "help 0 no --help"
    "usage 2 no --no-such-option"
    "find-key 0 yes --find-key $work/text.vor"
    "key 0 no --key 7 $work/source $work/copy"
)
for c in "${cases[@]}"; do
    read -r name want magic args <<<"$c"
    # shellcheck disable=SC2086 # the arguments are words without spaces
    run "$name" $args
    got=$?
    [[ $got =~ ^($want)$ ]] || fail "$name: exit status $got, not $want: $(cat "$work/$name.err")"
    libs=$(mapped "$name")
    grep -q 'libQt6Core\.so' <<<"$libs" || fail "$name: the loader's report names no Qt Core: $libs"
    windowlibs=$(grep -E 'libQt6(Widgets|Gui)\.so|vortane-window' <<<"$libs")
    [ -z "$windowlibs" ] || fail "$name: window libraries mapped: $(echo $windowlibs)"
    if [ "$magic" = yes ]; then
        grep -q 'libmagic\.so' <<<"$libs" || fail "$name: libmagic not mapped: $libs"
    else
        magiclibs=$(grep -E 'lib(magic|lzma|bz2)\.so' <<<"$libs")
        [ -z "$magiclibs" ] || fail "$name: the key search's libraries mapped: $(echo $magiclibs)"
    fi
done
[ "$(stat -c %s "$work/copy" 2>/dev/null)" = 65536 ] || fail "key: no whole copy written"
grep -q '^key 7: ' "$work/find-key.out" || fail "find-key: key 7 not found: $(cat "$work/find-key.out")"

# Without libmagic (an empty file mounted over it, in a namespace of the
# test's own), the key search says so; other terminal work is not affected.
# The loader names libmagic's path where it maps what libmagic needs.
magic=$(sed -n 's/.*needed by \(\/[^ ]*libmagic\.so[.0-9]*\) .*/\1/p' "$work"/find-key.log.* | head -n 1)
[ -z "$magic" ] || magic=$(readlink -f "$magic")
: >"$work/empty"
if [ -n "$magic" ] && unshare -rm true 2>/dev/null; then
    unshare -rm sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh "$work/empty" "$magic" \
        "$program" --find-key "$work/text.vor" >"$work/nomagic.out" 2>"$work/nomagic.err"
    got=$?
    [ "$got" != 0 ] || fail "no libmagic: --find-key ended with status 0"
    grep -q 'The file type library could not be started: .*libmagic' "$work/nomagic.err" ||
        fail "no libmagic: no clear message: $(cat "$work/nomagic.err")"
else
    echo "SKIP: no libmagic path found, or no user namespaces to hide it in"
fi

# The window, drawn off screen: it runs until asked to stop, so the check
# waits for the module's libraries to be mapped (or the program to end).
LD_DEBUG=files LD_DEBUG_OUTPUT=$work/window.log QT_QPA_PLATFORM=offscreen \
    "$program" >"$work/window.out" 2>"$work/window.err" &
pid=$!
until mapped window | grep -q 'libQt6Widgets\.so' || ! kill -0 "$pid" 2>/dev/null; do
    sleep 0.1
done
libs=$(mapped window)
kill "$pid" 2>/dev/null
wait "$pid"
pid=
module=$(grep 'vortane-window\.so$' <<<"$libs")
[ -n "$module" ] || fail "window: no window module mapped: $(cat "$work/window.err")"
grep -q 'libQt6Widgets\.so' <<<"$libs" || fail "window: Qt Widgets not mapped"
exit $status
