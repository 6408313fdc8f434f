#!/bin/sh
# run_proof.sh DEMO STEPS WIDTH "COLUMNS" [find|pkg-config]: generates the program of a demo's
# superblock, builds it against libvexa installed into a scratch prefix (found through its CMake
# package or through pkg-config alone), feeds it the inputs the simulation had, and compares its
# outputs with the simulation's to the bit. Needs VEXA_BUILD_DIR, VEXA_TOOLBOX, VEXA_TEST_HELPERS,
# VEXA_TEST_EXIT, SCILAB_CLI and COMPARE set; runs vexa-peer gain 2 beside it when VEXA_SA_PEER is set.
set -eu
demo=$1 steps=$2 width=$3 columns=$4 how=${5:-find}
work=$VEXA_BUILD_DIR/tests/standalone/$demo
rm -rf "$work" && mkdir -p "$work"
cmake --install "$VEXA_BUILD_DIR" --prefix "$work/prefix" >/dev/null
peer=
if [ -n "${VEXA_SA_PEER:-}" ]; then
    "$VEXA_SA_PEER" gain 2 >"$work/peer.log" 2>&1 &
    peer=$!
    trap 'kill $peer 2>/dev/null || true' EXIT
    sleep 0.3
fi
VEXA_SA_DEMO=$demo VEXA_SA_DIR=$work/program VEXA_SA_STEPS=$steps \
    "$SCILAB_CLI" -nb -quit -f "$(dirname "$0")/standalone_proof.sce" </dev/null
if [ "$how" = pkg-config ]; then
    PKG_CONFIG_PATH=$work/prefix/lib/pkgconfig cmake -S "$work/program" -B "$work/program/build" \
        -DCMAKE_DISABLE_FIND_PACKAGE_vexa=ON >/dev/null
else
    cmake -S "$work/program" -B "$work/program/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
fi
cmake --build "$work/program/build" 2>&1 | tee "$work/build.log"
if grep -q 'warning:' "$work/build.log"; then
    echo "FAIL: the generated project builds with warnings"
    exit 1
fi
if ldd "$work/program/build/$demo" | grep -q -i scilab; then
    echo "FAIL: the program links a Scilab library"
    exit 1
fi
"$work/program/build/$demo" --steps "$steps" --input "$work/program/input.bin" --output "$work/actual.bin"
# shellcheck disable=SC2086 # the columns are separate arguments
"$COMPARE" "$work/program/expected.bin" "$work/actual.bin" "$width" $columns
