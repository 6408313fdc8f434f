#!/bin/sh
# Runs Scilab test scripts in the graphical Scilab under a virtual display of their own, one after
# the other, in one scratch HOME (so that what one script installs, the next one sees):
#     run_graphics_test.sh STD|NW SCRIPT.sce [SCRIPT.sce...]
# STD runs the Scilab desktop, whose console is a window: the script writes its report to the file
# $VEXA_RESULT, printed here. NW runs the console Scilab with Java and graphics. Each script ends
# the process with its status (0 passed). Exits 77 (skipped) when the graphical Scilab is not
# installed; every other failure to run fails the test.
set -u
mode=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
scilab=${VEXA_SCILAB_GUI:-scilab}
if ! command -v "$scilab" >/dev/null 2>&1; then
    echo "SKIP: the graphical Scilab is not installed (Debian package scilab; scripts/setup.sh installs it)"
    exit 77
fi
export VEXA_SCILAB_GUI="$scilab"
exec sh "$top/scripts/with_display.sh" sh -c '
    mode=$1; shift
    for script in "$@"; do
        echo "== $script ($mode)"
        export VEXA_RESULT=$(mktemp)
        if [ "$mode" = STD ]; then
            timeout -k 5 "${VEXA_SCRIPT_TIMEOUT:-150}" "$VEXA_SCILAB_GUI" -nb -f "$script" </dev/null >"$VEXA_RESULT.log" 2>&1
        else
            timeout -k 5 "${VEXA_SCRIPT_TIMEOUT:-150}" "$VEXA_SCILAB_GUI" -nw -nb -quit -f "$script" </dev/null >"$VEXA_RESULT.log" 2>&1
        fi
        status=$?
        grep -v "^Picked up _JAVA_OPTIONS" "$VEXA_RESULT.log"
        [ "$mode" = STD ] && cat "$VEXA_RESULT"
        rm -f "$VEXA_RESULT" "$VEXA_RESULT.log"
        [ $status -eq 124 ] && echo "FAIL: $script did not end in time"
        [ $status -ne 0 ] && exit $status
    done
    exit 0
' run_graphics_test "$mode" "$@"
