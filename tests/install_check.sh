#!/bin/bash
# Installs into scratch prefixes as `cmake --install` does, and checks that
# scripts/uninstall puts each prefix back as it was: the files and the
# folders the install made go, what was there before (or came later) stays,
# and a list that names something outside the prefix removes nothing.
#   install_check.sh BUILD_DIR
# The install runs the packaging folder's install script directly, which
# installs every file but writes no build/install_manifest.txt: the tester's
# own list stays as it is.
set -eu
build=$1
source_dir=$(cd "$(dirname "$0")/.." && pwd)
uninstall=$source_dir/scripts/uninstall
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
types=""
fail() {
    echo "FAIL: $*" >&2
    status=1
}
install_into() { # PREFIX [DESTDIR]
    DESTDIR=${2:-} cmake -DCMAKE_INSTALL_PREFIX="$1" -DCMAKE_INSTALL_DO_STRIP=1 \
        -P "$build/packaging/cmake_install.cmake" >"$work/install.log" 2>&1 || {
        cat "$work/install.log" >&2
        fail "the install into $1 failed"
    }
    if grep -q "CMake Warning" "$work/install.log"; then
        cat "$work/install.log" >&2
        fail "the install into $1 warned"
    fi
}
tree() { (cd "$1" && find . -printf '%p %y %m\n' | sort); }

# 1. A prefix that already holds a little: an empty man folder, an empty
# applications folder, a program of somebody else's. Installed twice, as after
# an update; then uninstalled.
p=$work/one/usr/local
mkdir -p "$p/bin" "$p/share/man" "$p/share/applications"
echo other >"$p/bin/other"
before=$(tree "$work/one")
install_into "$p"
install_into "$p"
record=$p/share/vortane/installed-files
[ -x "$p/bin/vortane" ] || fail "no program in $p/bin"
[ -f "$p/share/man/man1/vortane.1.gz" ] || fail "no manual page"
[ -f "$record" ] || fail "no list for uninstalling in $record"
grep -qx "$p/share/icons/hicolor/48x48/" "$record" 2>/dev/null ||
    fail "the second install forgot that the first one made share/icons/hicolor/48x48"
"$uninstall" "$p/" >"$work/uninstall.log" 2>&1 || {
    cat "$work/uninstall.log" >&2
    fail "scripts/uninstall failed"
}
after=$(tree "$work/one")
[ "$after" = "$before" ] ||
    fail "after scripts/uninstall the prefix is not as before: $(diff <(echo "$before") <(echo "$after"))"

# 2. A prefix that is not there yet, given as a relative path; a file that
# somebody put into one of the install's folders afterwards keeps it.
mkdir "$work/two"
install_into "$work/two/opt/vortane"
touch "$work/two/opt/vortane/share/icons/hicolor/48x48/apps/another.png"
(cd "$work/two" && "$uninstall" opt/vortane) >"$work/uninstall.log" 2>&1 ||
    fail "scripts/uninstall of a relative prefix failed: $(cat "$work/uninstall.log")"
left=$(cd "$work/two" && find . | sort | tr '\n' ' ')
[ "$left" = ". ./opt ./opt/vortane ./opt/vortane/share ./opt/vortane/share/icons ./opt/vortane/share/icons/hicolor ./opt/vortane/share/icons/hicolor/48x48 ./opt/vortane/share/icons/hicolor/48x48/apps ./opt/vortane/share/icons/hicolor/48x48/apps/another.png " ] ||
    fail "with another file in an install's folder, left: $left"

# 3. A list that names a file outside the prefix, straight or by way of
# "..": nothing is removed.
p=$work/three
install_into "$p"
echo keep >"$work/canary"
cp "$p/share/vortane/installed-files" "$work/record"
for line in "$work/canary" "$p/../canary"; do
    { cat "$work/record" && echo "$line"; } >"$p/share/vortane/installed-files"
    if "$uninstall" "$p" >"$work/uninstall.log" 2>&1; then
        fail "scripts/uninstall took a list that names $line"
    fi
    [ -f "$work/canary" ] || fail "scripts/uninstall removed $line, outside the prefix"
    [ -x "$p/bin/vortane" ] || fail "scripts/uninstall removed files although it refused $line"
done

# 4. A staged install (DESTDIR, as a package's) leaves no list; without a
# list, scripts/uninstall removes nothing and says so.
install_into /usr "$work/four"
[ -x "$work/four/usr/bin/vortane" ] || fail "the staged install put no program in place"
[ ! -e "$work/four/usr/share/vortane" ] || fail "the staged install left a list for uninstalling"
if "$uninstall" "$work/four/usr" >"$work/uninstall.log" 2>&1; then
    fail "scripts/uninstall succeeded without a list"
fi
grep -q "there is no" "$work/uninstall.log" || fail "scripts/uninstall without a list says: $(cat "$work/uninstall.log")"
[ -x "$work/four/usr/bin/vortane" ] || fail "scripts/uninstall without a list removed the program"
# 5. The desktop's cache of menu entries by file type: installing any package
# with a menu entry runs update-desktop-database over every menu folder, and
# it writes share/applications/mimeinfo.cache there. In a folder the install
# made, the cache goes with it; in one that was there before, it stays but no
# longer names Vortane, while another program's entry stays in it.
for kind in new shared; do
    p=$work/five-$kind/usr/local
    mkdir -p "$work/five-$kind"
    if [ $kind = shared ]; then
        mkdir -p "$p/share/applications"
        printf '%s\n' '[Desktop Entry]' 'Type=Application' 'Name=Other' 'Exec=other %f' \
            'MimeType=application/octet-stream;' >"$p/share/applications/other.desktop"
    fi
    before=$(tree "$work/five-$kind")
    install_into "$p"
    update-desktop-database -q "$p/share/applications"
    grep -q 'org\.example\.vortane\.desktop' "$p/share/applications/mimeinfo.cache" ||
        fail "($kind) the cache names no Vortane after the install: the check would prove nothing"
    "$uninstall" "$p" >"$work/uninstall.log" 2>&1 || {
        cat "$work/uninstall.log" >&2
        fail "($kind) scripts/uninstall failed with a menu cache"
    }
    if [ $kind = new ]; then
        after=$(tree "$work/five-$kind")
        [ "$after" = "$before" ] ||
            fail "with a menu cache, the uninstall left: $(diff <(echo "$before") <(echo "$after"))"
    else
        ! grep -q vortane "$p/share/applications/mimeinfo.cache" ||
            fail "after scripts/uninstall the menu cache still names Vortane"
        grep -q 'other\.desktop' "$p/share/applications/mimeinfo.cache" ||
            fail "scripts/uninstall lost another program's entry from the menu cache"
        [ -f "$p/share/applications/other.desktop" ] || fail "scripts/uninstall removed another menu entry"
    fi
done

# 6. What the desktop opens files with (GIO: Nautilus, Thunar, xdg-open), on
# the installed tree with its databases as the install left them: a
# protected file (*.vtn) opens in the Restore window; data of no known type,
# an MP3 and a PDF are never Vortane's, not even under Open With.
p=$work/six/usr
install_into "$p"
home=$work/six-home
mkdir -p "$home/config" "$home/config-dirs" "$home/data" "$work/six-files"
desktop() { # gio ARGS... as a desktop session of this prefix sees it
    env -i PATH="$p/bin:/usr/bin:/bin" HOME="$home" XDG_CONFIG_HOME="$home/config" \
        XDG_CONFIG_DIRS="$home/config-dirs" XDG_DATA_HOME="$home/data" \
        XDG_DATA_DIRS="$p/share:/usr/share" gio "$@" 2>&1
}
content_type() { desktop info -a standard::content-type "$1" | sed -n 's/.*standard::content-type: //p'; }
echo protected >"$work/six-files/letter.vtn"
printf 'ID3\3\0\0\0\0\0\0\377\373\220\144' >"$work/six-files/song.mp3"
printf '%%PDF-1.4\n%%\342\343\317\323\n1 0 obj\n' >"$work/six-files/paper.pdf"
type=$(content_type "$work/six-files/letter.vtn")
[ "$type" = application/x-vortane-protected ] || fail "a .vtn file reads as '$type'"
answer=$(desktop mime application/x-vortane-protected)
# The quotes around the type are the locale's.
printf '%s\n' "$answer" | head -1 |
    grep -q '^Default application for .*application/x-vortane-protected.*: org\.example\.vortane-restore\.desktop$' ||
    fail "GIO opens a .vtn file with something else than Restore with Vortane: $answer"
printf '%s\n' "$answer" | grep -q '^\s*org\.example\.vortane\.desktop$' ||
    fail "Open With does not offer Vortane for a .vtn file: $answer"
for file in song.mp3 paper.pdf; do
    type=$(content_type "$work/six-files/$file")
    case $type in
    "" | application/octet-stream) fail "$file reads as '$type': the check would prove nothing" ;;
    esac
    types="$types $type"
done
for type in application/octet-stream $types; do
    answer=$(desktop mime "$type")
    ! printf '%s\n' "$answer" | grep -q vortane || fail "GIO offers Vortane for $type: $answer"
done
exit $status
