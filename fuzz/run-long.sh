#!/bin/sh
# Fuzzes for as long as asked, each run with a seed of its own:
#
#   fuzz/run-long.sh SECONDS [TARGET...]    (picture_fuzzer, settings_fuzzer; both by default)
#
# The targets run side by side, a core each, from the fuzz build in build-fuzz/ (or
# $FUZZ_BUILD_DIR; README.md, "Sanitizers and fuzzing", says how to make it). Each works in a
# folder of its own, <build>/fuzz/<target>-long/, apart from ctest's: corpus/ holds the inputs
# it kept, which the next long run starts from with the seeds; log is this run's output; and
# an input that failed is written to artifacts/, where the run stops.
set -eu
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || ! [ "$1" -gt 0 ] 2>/dev/null; then
    echo "usage: $0 SECONDS [picture_fuzzer|settings_fuzzer]..." >&2
    exit 2
fi
seconds="$1"
shift
[ $# -gt 0 ] || set -- picture_fuzzer settings_fuzzer
fuzz="${FUZZ_BUILD_DIR:-build-fuzz}/fuzz"
for target; do
    if ! [ -x "$fuzz/$target.sh" ]; then
        echo "$0: no $target in $fuzz: build the fuzz targets first" >&2
        exit 2
    fi
done

pids=""
for target; do
    work="$fuzz/$target-long"
    mkdir -p "$work/corpus" "$work/artifacts"
    seed="$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')"
    echo "$target: $seconds s with -seed=$seed, output in $work/log"
    "$fuzz/$target.sh" -seed="$seed" -max_total_time="$seconds" -artifact_prefix="$work/artifacts/" \
        "$work/corpus" >"$work/log" 2>&1 &
    pids="$pids $!"
done

failed=0
for pid in $pids; do
    wait "$pid" || failed=1
done
# Findings of earlier runs stay until they are dealt with, and are listed again.
for target; do
    for finding in "$fuzz/$target-long/artifacts"/*; do
        [ -e "$finding" ] && echo "finding: $finding (to try it again: $fuzz/$target.sh $finding)"
    done
done
if [ "$failed" -ne 0 ]; then
    echo "A target failed: see its log. Each finding goes into fuzz/corpus/ with the change that mends it." >&2
    exit 1
fi
echo "No target failed."
