#!/bin/sh
# Sets up this machine, builds and starts the backdrop on the current X display.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec "${BUILD_DIR:-build}/src/main/moodbackdrop"
