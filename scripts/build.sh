#!/bin/sh
# build.sh [build dir] [extra cmake arguments...]: configures and builds libvexa, its tests,
# benchmarks, tools and the Scilab toolbox.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$top/build"}
[ $# -gt 0 ] && shift
cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$dir" -j "$(nproc)"
