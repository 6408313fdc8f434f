#!/bin/sh
# Builds libvexa and passes all its tests: the unit, host and headless Scicos tests; the same unit
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer; the unit tests built with
# clang, plain and sanitized; and a bounded fuzzing run of the filter description file reader.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
sh "$top/scripts/setup.sh"
jobs=$(nproc); [ "$jobs" -gt 8 ] && jobs=8

sh "$top/scripts/build.sh" "$top/build"
ctest --test-dir "$top/build" --output-on-failure -j "$jobs"

sh "$top/scripts/build.sh" "$top/build-sanitize" -DVEXA_SANITIZE=ON -DVEXA_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$top/build-sanitize" --output-on-failure -j "$jobs"

# The library and its unit and host tests again built with clang, plain and under the sanitizers
# (where clang's own code generation and alignment rules show). The Scicos and graphical tests
# check the toolbox in the host, not the compiler: they run once, on the first build.
CC=clang CXX=clang++ sh "$top/scripts/build.sh" "$top/build-clang" -DVEXA_SCILAB_TESTS=OFF
ctest --test-dir "$top/build-clang" --output-on-failure -j "$jobs"

CC=clang CXX=clang++ sh "$top/scripts/build.sh" "$top/build-clang-sanitize" -DVEXA_SCILAB_TESTS=OFF \
    -DVEXA_SANITIZE=ON -DVEXA_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$top/build-clang-sanitize" --output-on-failure -j "$jobs"

sh "$top/tests/iir_filter/fuzz/run_fuzz.sh" "${VEXA_FUZZ_SECONDS:-60}"
echo "all tests passed"
