#!/bin/sh
# install_test.sh <build dir> <examples dir> <scratch dir>
# Installs the build into a scratch prefix, then builds and runs an outside C program against the
# installed tree twice: with pkg-config and with find_package(vexa).
set -eu
build=$1; examples=$2; work=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"; mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

libdir=$(dirname "$(find "$prefix" -name libvexa.so.0 -not -path "*/toolbox/*" | head -n 1)")
test -f "$prefix/include/vexa/vexa.h"
test -f "$prefix/include/vexa/scicos_block.h"
test -L "$libdir/libvexa.so"

PKG_CONFIG_PATH="$libdir/pkgconfig"; export PKG_CONFIG_PATH
cc -Wall -Wextra -o "$work/with_pkg_config" "$examples/iir_example.c" $(pkg-config --cflags --libs vexa) -lm
LD_LIBRARY_PATH="$libdir" "$work/with_pkg_config"

cmake -S "$here/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
      -DEXAMPLE_SOURCE="$examples/iir_example.c" >"$work/consumer.log"
cmake --build "$work/consumer" >>"$work/consumer.log"
LD_LIBRARY_PATH="$libdir" "$work/consumer/iir_example"
echo "install test passed"
