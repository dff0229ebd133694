#!/bin/sh
# Sets up this machine, builds and runs every test: the normal build, then the same tests on
# a build under AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target for a
# short while. The three builds live in build/, build-sanitize/ and build-fuzz/ (or
# $BUILD_DIR, $SANITIZE_BUILD_DIR and $FUZZ_BUILD_DIR).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs="$(nproc)"

# scripts/run.sh may have built the same folder without the tests.
CMAKE_FLAGS="-DBUILD_TESTING=ON" scripts/build.sh
(cd "${BUILD_DIR:-build}" && ctest --output-on-failure --parallel "$jobs")

# The cases held to a time bound of tens of milliseconds ran above, on the program as users
# have it; the sanitizers make it several times slower, so here they look for faults only.
# The Debian package is made from the normal build alone.
sanitize="${SANITIZE_BUILD_DIR:-build-sanitize}"
BUILD_DIR="$sanitize" CMAKE_FLAGS="-DMOODBACKDROP_SANITIZE=ON" scripts/build.sh
(cd "$sanitize" && ctest --output-on-failure --parallel "$jobs" --label-exclude 'timing|package')

# libFuzzer comes with clang; only the fuzz targets and what they link are built, and each
# runs for 20 seconds whatever a longer run by hand left in the cache.
fuzz="${FUZZ_BUILD_DIR:-build-fuzz}"
CC=clang CXX=clang++ BUILD_DIR="$fuzz" CMAKE_FLAGS="-DMOODBACKDROP_FUZZ=ON -DMOODBACKDROP_FUZZ_SECONDS=20" BUILD_TARGET=fuzzers scripts/build.sh
(cd "$fuzz" && ctest --output-on-failure --parallel "$jobs" -L fuzz)
