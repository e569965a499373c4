#!/bin/bash
# Builds the Debian package into a scratch folder and checks what it holds
# and what it depends on.
#   package_check.sh BUILD_DIR
set -eu
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || {
    cat "$out/cpack.log" >&2
    echo "FAIL: cpack could not make the package" >&2
    exit 1
}
deb=$(ls "$out"/vortane_*_amd64.deb)
depends=$(dpkg-deb -f "$deb" Depends)
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
echo "Depends: $depends"
status=0
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libc6; do
    grep -q "$lib" <<<"$depends" || { echo "FAIL: no dependency on $lib" >&2; status=1; }
done
for file in ./usr/bin/vortane ./usr/share/applications/org.example.vortane.desktop \
    ./usr/share/metainfo/org.example.vortane.metainfo.xml \
    ./usr/share/icons/hicolor/48x48/apps/org.example.vortane.png \
    ./usr/share/icons/hicolor/scalable/apps/org.example.vortane.svg; do
    grep -qx "$file" <<<"$files" || { echo "FAIL: the package lacks $file" >&2; status=1; }
done
# Nothing of the tests, the benchmark or the screenshot tool goes in.
if grep -E "tst_|bench|screenshots" <<<"$files"; then
    echo "FAIL: the package holds files that are not the program's" >&2
    status=1
fi
exit $status
