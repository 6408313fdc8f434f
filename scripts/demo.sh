#!/bin/sh
# Builds what the demo needs (libvexa, vexa-peer, the Scilab toolbox, and, where the graphical
# Scilab is installed, the toolbox's help pages and demo diagrams for Xcos), then runs it: a Scicos loop
# paced against the wall clock by the soft real-time block, exchanging samples with vexa-peer and
# filtering its answers, with a summary of how well it kept time and a picture of the run
# (build/paced_demo.png) when the graphical Scilab is installed.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build"
sh "$top/scripts/setup.sh"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${VEXA_JOBS:-$(nproc)}" --target vexa_toolbox vexa_toolbox_docs vexa-peer vexa_test_exit

# The peer answers each sample times 2 and ends after the demo's one connection (or 2 minutes).
peer=$("$build/tools/vexa-peer" gain 2 --connections 1 --timeout 120 --background --quiet)
trap 'kill "$peer" 2>/dev/null || true' EXIT
export VEXA_TOOLBOX="$build/toolbox/vexa" VEXA_TEST_EXIT="$build/tests/libvexa_test_exit.so"
if command -v scilab >/dev/null 2>&1 && command -v Xvfb >/dev/null 2>&1; then
    # The console Scilab with graphics, under a virtual display of its own, draws the picture.
    # Its Java start-up line is dropped; the status goes round the filter through a file (caught
    # with ||, as set -e would otherwise end the group before it is written), and a filter that
    # lets nothing through is no failure.
    status=$(mktemp)
    { code=0
      VEXA_DEMO_PNG="$build/paced_demo.png" \
          sh "$top/scripts/with_display.sh" scilab -nw -nb -quit -f "$top/examples/paced_demo.sce" </dev/null ||
          code=$?
      echo "$code" >"$status"; } 2>&1 | { grep -v "^Picked up _JAVA_OPTIONS" || true; }
    code=$(cat "$status"); rm -f "$status"
    exit "$code"
else
    echo "(no picture: the graphical Scilab or Xvfb is not installed; scripts/setup.sh installs them)"
    scilab-cli -nb -quit -f "$top/examples/paced_demo.sce" </dev/null
fi
