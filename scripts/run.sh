#!/bin/sh
# Sets up this machine, builds and starts the backdrop on the current X display. Only what the
# program needs is installed and built: no tests.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
CMAKE_FLAGS="-DBUILD_TESTING=OFF" scripts/build.sh
exec "${BUILD_DIR:-build}/src/main/moodbackdrop"
