#!/bin/sh
# run_loop.sh PROGRAM INPUT: the main loop of a generated program (the paced loop's, built by the
# standalone_paced_loop test). Without a limit it runs paced until SIGINT or SIGTERM, then ends
# every block and exits 0; a truncated input record, a bad option or a missing input fail with
# a message and a non-zero status.
set -u
prog=$1 input=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
check() { if [ "$1" -eq 0 ]; then echo "PASS $2"; else echo "FAIL $2"; fail=1; fi; }

for sig in INT TERM; do
    "$prog" --input /dev/zero --output "$dir/out.bin" 2>"$dir/err" &
    pid=$!
    sleep 0.5
    kill -s "$sig" "$pid"
    wait "$pid"
    rc=$?
    check "$rc" "SIG$sig: exit status 0 (got $rc)"
    grep -q "stopped by signal" "$dir/err"; check $? "SIG$sig: says it stopped"
    n=$(( $(wc -c <"$dir/out.bin") / 32 ))
    [ "$n" -ge 20 ] && [ "$n" -le 80 ]; check $? "SIG$sig: paced at 10 ms, $n steps in 0.5 s"
    # whole records only: the last step written is complete
    [ $(( $(wc -c <"$dir/out.bin") % 32 )) -eq 0 ]; check $? "SIG$sig: whole records"
done

# read as it comes: on a pipe, the first record is there one step after the start, not when
# a buffer fills (128 records at 10 ms)
mkfifo "$dir/fifo"
"$prog" --input /dev/zero --output "$dir/fifo" 2>"$dir/err" &
pid=$!
timeout 0.8 head -c 32 "$dir/fifo" >"$dir/first.bin"
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
[ "$(wc -c <"$dir/first.bin")" -eq 32 ]; check $? "on a pipe, each record is written at its step"

"$prog" --steps 25 --input /dev/zero --output "$dir/out.bin" 2>"$dir/err"
check $? "--steps 25 ends with status 0"
[ "$(wc -c <"$dir/out.bin")" -eq 800 ]; check $? "--steps 25 writes 25 records"

head -c 8 "$input" >"$dir/one.bin"
head -c 12 "$input" >"$dir/cut.bin"
"$prog" --input "$dir/one.bin" --output "$dir/out.bin" 2>"$dir/err"
check $? "the end of the input ends the run with status 0"
"$prog" --input "$dir/cut.bin" --output "$dir/out.bin" 2>"$dir/err"
rc=$?; [ "$rc" -eq 1 ]; check $? "a truncated record: status 1 (got $rc)"
grep -q "input ended inside step 2's record" "$dir/err"; check $? "a truncated record is named"
"$prog" --output "$dir/out.bin" 2>"$dir/err"
rc=$?; [ "$rc" -eq 2 ]; check $? "no input: status 2 (got $rc)"
"$prog" --steps -3 --input /dev/zero 2>"$dir/err"
rc=$?; [ "$rc" -eq 2 ]; check $? "bad option value: status 2 (got $rc)"
printf '0.25\n-1e300\n' >"$dir/in.txt"
"$prog" --text --input "$dir/in.txt" --output "$dir/out.txt" 2>"$dir/err"
[ "$(cut -d' ' -f1,2 "$dir/out.txt" | tr '\n' ';')" = "0 1.125;1 -5.0000000000000003e+299;" ]
check $? "text records, 17 significant digits: $(tr '\n' ';' <"$dir/out.txt")"
exit $fail
