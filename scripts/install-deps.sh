#!/bin/sh
# Installs what Debian 12 needs to build and run the program (scripts/install-deps.sh run, the
# default), or that and what building and running every test needs as well (... test).
set -eu
# librsvg2-bin draws the icons from their SVG at build time; cpack's Debian package needs file.
run="build-essential cmake pkg-config qt6-base-dev libgl-dev libxkbcommon-dev
 libxcb1-dev libxcb-xtest0-dev libx11-dev qt6-base-private-dev qt6-qpa-plugins fonts-ipafont-gothic
 libwayland-dev libwayland-bin wayland-protocols qt6-wayland
 qt6-image-formats-plugins
 libjpeg62-turbo-dev libtiff-dev libheif-dev libjxl-dev librsvg2-dev librsvg2-bin file"
test="xvfb openbox gdk-pixbuf-tests afl++-doc clang libclang-rt-14-dev
 xfwm4 fluxbox icewm dbus-daemon xserver-xephyr xserver-xorg-core xserver-xorg-video-dummy
 libxcb-randr0-dev libxcb-res0-dev
 kwin-x11 kwin-style-breeze mutter metacity marco mate-settings-daemon-common
 muffin cinnamon-settings-daemon picom xfdesktop4 lintian appstream desktop-file-utils
 sway weston foot grim xwayland x11-xserver-utils kwin-wayland libkf5screen-bin
 libheif-examples libavif-bin libjxl-tools webp desktop-base gnome-backgrounds"
case "${1:-run}" in
    run) packages="$run" ;;
    test) packages="$run $test" ;;
    *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
