#!/bin/sh
# Builds the readIIRfilt fuzz target with clang (libFuzzer, AddressSanitizer, UBSan) from the
# library's filter sources and runs it for a bounded time on a copy of the seed corpus.
# usage: run_fuzz.sh [seconds]   (default 60); exits non-zero when the target crashes.
set -eu

seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
CXX=${CXX_FUZZ:-clang++}

work=$(mktemp -d "${TMPDIR:-/tmp}/vexa-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

flags="-std=c++20 -O1 -g -fno-omit-frame-pointer -ffp-contract=off -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=all -I$root/include -I$root/src"
# The kernels for each instruction set name it in their sources; which of them runs is chosen at
# run time.
objects=""
pids=""
for name in console iir_filter iir_design iir_file iir_file_reader cpu_isa iir_channels iir_lanes_sse2 iir_tracks_sse2 \
            iir_lanes_avx2 iir_tracks_avx2 iir_lanes_avx512; do
    # shellcheck disable=SC2086
    "$CXX" $flags -c "$root/src/$name.cpp" -o "$work/$name.o" &
    pids="$pids $!"
    objects="$objects $work/$name.o"
done
for pid in $pids; do wait "$pid"; done
# shellcheck disable=SC2086
"$CXX" $flags "$here/fuzz_readIIRfilt.cpp" $objects -o "$work/fuzz_readIIRfilt"

mkdir "$work/corpus"
cp "$here"/corpus/* "$work/corpus/"

# stdout and stderr of the target are closed (the reader talks a lot); libFuzzer and the
# sanitizers keep reporting on a duplicate of stderr. Crash inputs land in the work directory
# and are printed in the report.
cd "$work"
status=0
"$work/fuzz_readIIRfilt" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -close_fd_mask=3 -dict="$here/readIIRfilt.dict" -print_final_stats=1 "$work/corpus" || status=$?
if [ "$status" -ne 0 ]; then
    for f in "$work"/crash-* "$work"/timeout-* "$work"/leak-* "$work"/oom-*; do
        [ -e "$f" ] || continue
        echo "failing input $f (base64):"
        base64 "$f"
    done
fi
exit "$status"
