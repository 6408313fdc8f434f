#!/bin/sh
# Builds libvexa and its Scilab toolbox, then runs the demo: a Scicos diagram paced against the wall
# clock by the soft real-time block, with a summary of how well it kept time.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
sh "$top/scripts/setup.sh"
sh "$top/scripts/build.sh" "$top/build"
build="$top/build"
VEXA_TOOLBOX="$build/toolbox/vexa" VEXA_TEST_EXIT="$build/tests/libvexa_test_exit.so" \
    scilab-cli -nb -quit -f "$top/examples/paced_demo.sce" </dev/null
