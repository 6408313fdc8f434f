#!/bin/sh
# Builds libvexa and passes all its tests: the unit, host and headless Scicos tests; the same unit
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer; and a bounded fuzzing run of
# the filter description file reader.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
sh "$top/scripts/setup.sh"
jobs=$(nproc); [ "$jobs" -gt 8 ] && jobs=8

sh "$top/scripts/build.sh" "$top/build"
ctest --test-dir "$top/build" --output-on-failure -j "$jobs"

sh "$top/scripts/build.sh" "$top/build-sanitize" -DVEXA_SANITIZE=ON -DVEXA_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$top/build-sanitize" --output-on-failure -j "$jobs"

sh "$top/tests/iir_filter/fuzz/run_fuzz.sh" "${VEXA_FUZZ_SECONDS:-60}"
echo "all tests passed"
