#!/bin/sh
# Installs what building, testing and running libvexa needs on Debian 12 or 13 (run as root): each
# package named here exists in both releases.
# Idempotent and non-interactive: packages already present are not fetched again.
# The graphical Scilab (scilab), a virtual display (xvfb), ImageMagick (the palette icons are
# rendered from SVG) and xdotool (screenshots) serve the toolbox in Xcos: its help pages, demo
# diagrams, the demo's picture and the graphical tests.
set -eu
packages="build-essential cmake pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          clang libclang-rt-dev python3 python3-numpy python3-scipy valgrind
          scilab-cli scilab-full-bin scilab-include
          scilab xvfb imagemagick xdotool"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    # shellcheck disable=SC2086
    apt-get install -y -q $missing
fi
