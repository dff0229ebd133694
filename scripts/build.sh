#!/bin/sh
# Builds into build/ (or $BUILD_DIR) with the flags in $CMAKE_FLAGS; only $BUILD_TARGET when set.
set -eu
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
# shellcheck disable=SC2086
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_FLAGS:-}
cmake --build "$build" --parallel "$(nproc)" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
