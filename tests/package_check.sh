#!/bin/bash
# Builds the Debian package into a scratch folder and checks what it holds,
# what it depends on, and what lintian says of it.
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
fail() {
    echo "FAIL: $*" >&2
    status=1
}
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libc6; do
    grep -q "$lib" <<<"$depends" || fail "no dependency on $lib"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
for pkg in qt6-wayland qt6-translations-l10n; do
    grep -qw "$pkg" <<<"$recommends" || fail "the package does not recommend $pkg"
done
for file in ./usr/bin/vortane ./usr/share/applications/org.example.vortane.desktop \
    ./usr/share/metainfo/org.example.vortane.metainfo.xml \
    ./usr/share/icons/hicolor/48x48/apps/org.example.vortane.png \
    ./usr/share/icons/hicolor/scalable/apps/org.example.vortane.svg \
    ./usr/share/man/man1/vortane.1.gz ./usr/share/doc/vortane/copyright \
    ./usr/share/doc/vortane/changelog.gz; do
    grep -qx "$file" <<<"$files" || fail "the package lacks $file"
done
# Nothing of the tests, the benchmark or the screenshot tool goes in.
if grep -E "tst_|bench|screenshots" <<<"$files"; then
    fail "the package holds files that are not the program's"
fi

# What the files say, read from the unpacked package.
root=$out/root
dpkg-deb -x "$deb" "$root"
file -b "$root/usr/bin/vortane" | grep -q ", stripped" || fail "usr/bin/vortane is not stripped"
grep -q "^License: Expat" "$root/usr/share/doc/vortane/copyright" ||
    fail "the copyright file names no licence"
version=$(dpkg-deb -f "$deb" Version)
zcat "$root/usr/share/doc/vortane/changelog.gz" | head -1 | grep -q "^vortane ($version) " ||
    fail "the changelog does not start with version $version"
# The manual page renders without a warning from man or groff.
man_warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$root/usr/share/man/man1/vortane.1.gz" 2>&1 >/dev/null)
[ -z "$man_warnings" ] || fail "the manual page: $man_warnings"

# lintian at its default level: any error or warning fails.
lintian --fail-on error,warning "$deb" || fail "lintian found errors or warnings"
exit $status
