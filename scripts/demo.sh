#!/bin/sh
# Builds libvexa and its Scilab toolbox, then runs the demo: a Scicos loop paced against the wall
# clock by the soft real-time block, exchanging samples with vexa-peer and filtering its answers,
# with a summary of how well it kept time.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
sh "$top/scripts/setup.sh"
sh "$top/scripts/build.sh" "$top/build"
build="$top/build"

# The peer answers each sample times 2 and ends after the demo's one connection (or 2 minutes).
peer=$("$build/tools/vexa-peer" gain 2 --connections 1 --timeout 120 --background --quiet)
trap 'kill "$peer" 2>/dev/null || true' EXIT
VEXA_TOOLBOX="$build/toolbox/vexa" VEXA_TEST_EXIT="$build/tests/libvexa_test_exit.so" \
    scilab-cli -nb -quit -f "$top/examples/paced_demo.sce" </dev/null
