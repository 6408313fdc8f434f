#!/bin/sh
# with_display.sh COMMAND [ARGS...]: runs COMMAND with the graphical Scilab's needs met on a
# machine without a screen: its own virtual display (Xvfb on a free display number, or on the
# first free one from :$VEXA_XVFB_DISPLAY on when that is set), the OpenGL override without
# which figure export hangs, and, unless VEXA_KEEP_HOME is set, a scratch HOME so that the
# host's per-user folder starts clean.
set -u
if ! command -v Xvfb >/dev/null 2>&1; then
    echo "with_display.sh: Xvfb is not installed (apt-get install xvfb)" >&2
    exit 1
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vexa-display.XXXXXX")
xvfb_pid=""
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

if [ -n "${VEXA_XVFB_DISPLAY:-}" ]; then
    # the first free display from :$VEXA_XVFB_DISPLAY on (ten tries)
    n=$VEXA_XVFB_DISPLAY
    while [ "$n" -lt $((VEXA_XVFB_DISPLAY + 10)) ]; do
        if [ ! -e "/tmp/.X$n-lock" ]; then
            Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
            xvfb_pid=$!
            i=0
            until [ -e "/tmp/.X11-unix/X$n" ] || ! kill -0 "$xvfb_pid" 2>/dev/null || [ $i -ge 100 ]; do
                sleep 0.1; i=$((i + 1))
            done
            kill -0 "$xvfb_pid" 2>/dev/null && break
            xvfb_pid=""
        fi
        n=$((n + 1))
    done
    display=":$n"
else
    # -displayfd: the server picks a free display and writes its number once it accepts clients
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
    xvfb_pid=$!
    i=0
    until [ -s "$scratch/display" ] || [ $i -ge 100 ]; do sleep 0.1; i=$((i + 1)); done
    display=":$(tr -d '[:space:]' <"$scratch/display")"
fi
if [ -z "$xvfb_pid" ] || ! kill -0 "$xvfb_pid" 2>/dev/null || [ "$display" = ":" ]; then
    echo "with_display.sh: the virtual display did not start:" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
fi
export DISPLAY="$display"
export MESA_GL_VERSION_OVERRIDE=3.0
if [ -z "${VEXA_KEEP_HOME:-}" ]; then
    mkdir -p "$scratch/home"
    export HOME="$scratch/home"
fi
"$@"
status=$?
exit $status
