#!/bin/bash
# Builds the Debian package into a scratch folder and checks what it holds,
# what it depends on, and what lintian says of it.
#   package_check.sh BUILD_DIR
set -eu
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# build/install_manifest.txt is the list of a `cmake --install`: making the
# package must leave it as it is (or absent).
manifest_state() { stat -c '%i %s %Y' "$build/install_manifest.txt" 2>/dev/null || echo absent; }
manifest_before=$(manifest_state)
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
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libc6 libmagic1; do
    grep -q "$lib" <<<"$depends" || fail "no dependency on $lib"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
for pkg in qt6-wayland qt6-translations-l10n; do
    grep -qw "$pkg" <<<"$recommends" || fail "the package does not recommend $pkg"
done
[ "$(manifest_state)" = "$manifest_before" ] ||
    fail "making the package changed $build/install_manifest.txt"
# The program's files, and nothing else: not the tests, the benchmark, the
# screenshot tool or the list that a plain install leaves for uninstalling.
expected="./usr/bin/vortane
./usr/lib/x86_64-linux-gnu/vortane/vortane-window.so
./usr/share/applications/org.example.vortane.desktop
./usr/share/applications/org.example.vortane-restore.desktop
./usr/share/mime/packages/org.example.vortane.xml
./usr/share/doc/vortane/changelog.gz
./usr/share/doc/vortane/copyright
./usr/share/man/man1/vortane.1.gz
./usr/share/metainfo/org.example.vortane.metainfo.xml"
for size in 16x16 24x24 32x32 48x48 64x64 128x128 256x256; do
    expected+=$'\n'"./usr/share/icons/hicolor/$size/apps/org.example.vortane.png"
done
expected+=$'\n'"./usr/share/icons/hicolor/scalable/apps/org.example.vortane.svg"
# Modes and owners that do not depend on the umask of who made the package
# (Debian 13 gives users 0002): folders rwxr-xr-x, the program rwxr-xr-x,
# every other file rw-r--r-- (a shared object under usr/lib/ may also be
# rwxr-xr-x), all owned by root.
bad_modes=$(dpkg-deb -c "$deb" | awk '
    $2 != "root/root" { print; next }
    $6 ~ /\/$/ { if ($1 != "drwxr-xr-x") print; next }
    $6 == "./usr/bin/vortane" { if ($1 != "-rwxr-xr-x") print; next }
    $6 ~ /^\.\/usr\/lib\/.*\.so$/ { if ($1 != "-rw-r--r--" && $1 != "-rwxr-xr-x") print; next }
    $1 != "-rw-r--r--" { print }')
[ -z "$bad_modes" ] || fail "files or folders in the package with other modes or owners than they should:
$bad_modes"
unexpected=$(comm -13 <(sort <<<"$expected") <(grep -v '/$' <<<"$files" | sort))
missing=$(comm -23 <(sort <<<"$expected") <(grep -v '/$' <<<"$files" | sort))
[ -z "$missing" ] || fail "the package lacks: $missing"
[ -z "$unexpected" ] || fail "the package holds files that are not the program's: $unexpected"

# What the files say, read from the unpacked package.
root=$out/root
dpkg-deb -x "$deb" "$root"
file -b "$root/usr/bin/vortane" | grep -q ", stripped" || fail "usr/bin/vortane is not stripped"
grep -q "^License: Expat" "$root/usr/share/doc/vortane/copyright" ||
    fail "the copyright file names no licence"
# One version everywhere: the package's, the program's, the changelog's,
# the AppStream file's newest release and the manual page's.
version=$(dpkg-deb -f "$deb" Version)
[ "$("$root/usr/bin/vortane" --version)" = "vortane $version" ] ||
    fail "vortane --version does not say $version: $("$root/usr/bin/vortane" --version)"
# The unpacked program finds its window module; terminal work loads no
# window library.
bash "$(dirname "$0")/libraries_check.sh" "$root/usr/bin/vortane" ||
    fail "the packaged program maps the wrong libraries (above)"
zcat "$root/usr/share/doc/vortane/changelog.gz" | head -1 | grep -q "^vortane ($version) " ||
    fail "the changelog does not start with version $version"
grep -m 1 '<release ' "$root/usr/share/metainfo/org.example.vortane.metainfo.xml" |
    grep -qF "version=\"$version\"" || fail "the AppStream file's newest release is not $version"
zcat "$root/usr/share/man/man1/vortane.1.gz" | head -1 | grep -qF "\"Vortane $version\"" ||
    fail "the manual page's heading does not name version $version"
# The manual page renders without a warning from man or groff.
man_warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$root/usr/share/man/man1/vortane.1.gz" 2>&1 >/dev/null)
[ -z "$man_warnings" ] || fail "the manual page: $man_warnings"

# lintian at its default level: any error or warning fails.
# Its temporary files go into the scratch folder: lintian leaves one behind.
TMPDIR=$out lintian --fail-on error,warning "$deb" || fail "lintian found errors or warnings"
exit $status
