#!/bin/sh
# demo_status.sh DEMO_SH: runs the demo script with its build, peer, display and Scilab replaced by
# stand-ins, and checks that it ends with the status Scilab ended with, whatever Scilab printed.
set -eu
demo=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/scripts" "$tmp/build/tools" "$tmp/bin"
cp "$demo" "$tmp/scripts/demo.sh"
stub() { printf '#!/bin/sh\n%s\n' "$2" >"$1"; chmod +x "$1"; }
stub "$tmp/scripts/setup.sh" 'exit 0'
stub "$tmp/scripts/with_display.sh" 'exec "$@"'
# The peer stand-in is a sleep that the demo's exit trap ends.
stub "$tmp/build/tools/vexa-peer" 'sleep 60 >/dev/null 2>&1 & echo $!'
stub "$tmp/bin/cmake" 'exit 0'
stub "$tmp/bin/Xvfb" 'exit 0'
stub "$tmp/bin/scilab" 'printf "%b" "$FAKE_OUTPUT"; exit "$FAKE_STATUS"'

failed=0
# status Scilab ends with | what it prints
while IFS='|' read -r status output; do
    got=0
    out=$(FAKE_STATUS=$status FAKE_OUTPUT=$output PATH="$tmp/bin:$PATH" sh "$tmp/scripts/demo.sh" 2>&1) || got=$?
    if [ "$got" != "$status" ]; then
        echo "FAIL: Scilab ended with $status and printed '$output'; the demo ended with $got:"
        echo "$out"
        failed=1
    fi
done <<'CASES'
0|summary\n
7|filter: Wrong size for input argument #3\n
3|Picked up _JAVA_OPTIONS: -Dawt.useSystemAAFontSettings=on\n
0|
CASES
exit "$failed"
