#!/bin/sh
# Makes the Debian package from a build tree, into a folder of its own, and checks it as a user
# would get it: the files under /usr, the validators' and lintian's verdicts on them, and that
# apt can install it here.
#
#   package_test.sh CPACK BUILD_DIR ID VERSION
set -eu
cpack="$1"
build="$2"
id="$3"
version="$4"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack made no package"
    exit 1
fi
deb="$work/moodbackdrop_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$work"; echo "FAIL: no $deb"; exit 1; }

# What is in it, and that nothing lies outside /usr.
dpkg-deb -c "$deb" | awk '{ print $1, $6 }' >"$work/list"
expected="usr/bin/moodbackdrop
usr/share/applications/$id.desktop
usr/share/metainfo/$id.metainfo.xml
usr/share/man/man1/moodbackdrop.1.gz
usr/share/doc/moodbackdrop/copyright
usr/share/doc/moodbackdrop/changelog.gz
usr/share/icons/hicolor/scalable/apps/$id.svg"
for size in 16 24 32 48 64 128 256; do
    expected="$expected
usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
done
for path in $expected; do
    grep -q " \./$path\$" "$work/list" || fail "$path is not in the package"
done
if grep -v -e ' \./$' -e ' \./usr/' "$work/list"; then
    fail "the package has files outside /usr"
fi
grep -q '^-rwxr-xr-x \./usr/bin/moodbackdrop$' "$work/list" || fail "usr/bin/moodbackdrop is not an executable file"

root="$work/root"
dpkg-deb -x "$deb" "$root"
man="$root/usr/share/man/man1/moodbackdrop.1.gz"
if gzip -t "$man" 2>/dev/null; then
    zcat "$man" | groff -ww -z -k -Tutf8 -man >"$work/groff.log" 2>&1
    [ -s "$work/groff.log" ] && { cat "$work/groff.log"; fail "the manual page has groff warnings"; }
else
    fail "the manual page is not gzipped"
fi
for size in 16 24 32 48 64 128 256; do
    file -b "$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png" | grep -q "^PNG image data, $size x $size," ||
        fail "the ${size}x${size} icon is no PNG of that size"
done

# The validators print hints and warnings without failing: any word from them fails here.
desktop="$root/usr/share/applications/$id.desktop"
desktop-file-validate "$desktop" >"$work/desktop.log" 2>&1 || true
[ -s "$work/desktop.log" ] && { cat "$work/desktop.log"; fail "desktop-file-validate"; }
# Neither looks whether the menu entry names what the package brings.
grep -qx "Icon=$id" "$desktop" || fail "the menu entry does not name the icon $id"
command="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")"
[ -x "$root/usr/bin/$command" ] || fail "the menu entry starts \"$command\", which is not in usr/bin"
appstreamcli validate-tree --no-net "$root" >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log"; fail "appstreamcli validate-tree"; }

# The metainfo's releases and the change log are written by hand: each must name this version.
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/$id.metainfo.xml" ||
    fail "the metainfo has no release $version"
zcat "$root/usr/share/doc/moodbackdrop/changelog.gz" | head -n 1 | grep -q "^moodbackdrop ($version) " ||
    fail "the change log does not start with $version"

lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || fail "lintian reports errors"
grep -v 'running with root privileges' "$work/lintian.log" || true

apt-get install --simulate "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get cannot install the package"; }

[ "$failures" -eq 0 ] || exit 1
echo "package_test: moodbackdrop_${version} checked"
