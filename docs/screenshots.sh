#!/bin/sh
# Takes the README's screenshots, each under a virtual display of the default size and a fresh
# HOME, so that the host lays its windows out the same way each time: Xcos with the "vexa" palette
# open beside a diagram of the six blocks (docs/xcos_palette.png); each demo diagram open in Xcos
# (docs/<demo>_diagram.png) and its scope after a run (docs/<demo>_scope.png; the socket demo's
# with vexa-peer answering on port 2602, which must be free); and copies the demo's picture
# (docs/paced_demo.png, written by scripts/demo.sh). Needs the built tree with its demo diagrams
# (build/, or the folder given as argument), the graphical Scilab, Xvfb, xdotool and ImageMagick.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
export VEXA_TOOLBOX="$build/toolbox/vexa"
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
export VEXA_SHOT_READY="$shots/ready" VEXA_SHOT_DIAGRAM="$shots/vexa_blocks.zcos"
# The start of each picture's script, run with the repository as $0 and the Scilab script of the
# picture as $1: the graphical Scilab opens the windows and writes $VEXA_SHOT_READY, and Xcos gets
# a while to draw them.
open_windows='
    scilab -nb -f "$0/docs/$1" </dev/null >/dev/null 2>&1 &
    scilab=$!
    i=0; until [ -s "$VEXA_SHOT_READY" ] || [ $i -ge 120 ]; do sleep 1; i=$((i + 1)); done
    sleep 8'
sh "$top/scripts/with_display.sh" sh -c "$open_windows"'
    # The two windows side by side at known places, whatever the host chose
    palette=$(xdotool search --name "^Palette browser" | head -1)
    diagram=$(xdotool search --name "^vexa_blocks " | head -1)
    if [ -z "$palette" ] || [ -z "$diagram" ]; then
        echo "screenshots.sh: the palette browser or the diagram window did not open" >&2
        kill "$scilab"; exit 1
    fi
    xdotool windowmove "$palette" 0 0 windowsize "$palette" 500 485
    xdotool windowmove "$diagram" 500 0 windowsize "$diagram" 600 485
    sleep 2
    # "vexa" is the last palette of the tree: focus the tree (a click on its rows) and go to its
    # last row, which opens the palette
    xdotool mousemove --window "$palette" 60 150 click 1
    sleep 1
    xdotool key End
    sleep 3
    xdotool mousemove 1200 900           # no tooltip in the picture
    sleep 1
    import -window root -crop 1100x485+0+0 +repage "$0/docs/xcos_palette.png"
    kill "$scilab"
' "$top" screenshots.sce
demos="paced_loop iir_frames socket_exchange"
for demo in $demos; do
    rm -f "$VEXA_SHOT_READY"
    VEXA_SHOT_DEMO=$demo sh "$top/scripts/with_display.sh" sh -c "$open_windows"'
        palette=$(xdotool search --name "^Palette browser" | head -1)
        diagram=$(xdotool search --name "^$VEXA_SHOT_DEMO " | head -1)
        if [ -z "$diagram" ]; then
            echo "screenshots.sh: the window of $VEXA_SHOT_DEMO did not open" >&2
            kill "$scilab"; exit 1
        fi
        # the palette browser, which Xcos opens too, out of the picture
        [ -n "$palette" ] && xdotool windowunmap "$palette"
        read -r width height <"$VEXA_SHOT_READY"
        xdotool windowmove "$diagram" 0 0 windowsize "$diagram" "$width" "$height"
        sleep 3
        xdotool mousemove 1590 990           # no tooltip in the picture
        sleep 1
        import -window root -crop "${width}x${height}+0+0" +repage "$0/docs/${VEXA_SHOT_DEMO}_diagram.png"
        kill "$scilab"
    ' "$top" demo_diagram.sce
done
peer=""
for demo in $demos; do
    if [ "$demo" = socket_exchange ]; then
        "$build/tools/vexa-peer" gain 2 --connections 1 --timeout 60 --quiet &
        peer=$!
        sleep 1
    fi
    VEXA_SHOT_DEMO=$demo VEXA_SCOPE_PNG="$top/docs/${demo}_scope.png" sh "$top/scripts/with_display.sh" \
        timeout 120 scilab -nw -nb -quit -f "$top/docs/scope_picture.sce" </dev/null >/dev/null 2>&1
done
# the peer ends by itself after its one connection; stop it only if it has not
[ -z "$peer" ] || kill "$peer" 2>/dev/null || true
cp "$build/paced_demo.png" "$top/docs/paced_demo.png"
echo "wrote $top/docs/xcos_palette.png, $top/docs/paced_demo.png and, for $demos, docs/<demo>_diagram.png and docs/<demo>_scope.png"
