#!/bin/sh
# Takes the README's screenshot of Xcos with the "vexa" palette open beside a diagram of the six
# blocks (docs/xcos_palette.png), under a virtual display of the default size and a fresh HOME, so
# that the host lays its windows out the same way each time; and copies the demo's picture
# (docs/paced_demo.png, written by scripts/demo.sh) and the scope of the IIR_FILTER demo
# (docs/iir_frames_scope.png). Needs the built tree (build/), the graphical
# Scilab, Xvfb, xdotool and ImageMagick. The built tree is build/ or the folder given as argument.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
export VEXA_TOOLBOX="$build/toolbox/vexa"
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
export VEXA_SHOT_READY="$shots/ready" VEXA_SHOT_DIAGRAM="$shots/vexa_blocks.zcos"
sh "$top/scripts/with_display.sh" sh -c '
    scilab -nb -f "$0/docs/screenshots.sce" </dev/null >/dev/null 2>&1 &
    scilab=$!
    i=0; until [ -e "$VEXA_SHOT_READY" ] || [ $i -ge 120 ]; do sleep 1; i=$((i + 1)); done
    sleep 8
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
' "$top"
VEXA_SCOPE_PNG="$top/docs/iir_frames_scope.png" sh "$top/scripts/with_display.sh" \
    timeout 120 scilab -nw -nb -quit -f "$top/docs/scope_picture.sce" </dev/null >/dev/null 2>&1
cp "$build/paced_demo.png" "$top/docs/paced_demo.png"
echo "wrote $top/docs/xcos_palette.png, $top/docs/paced_demo.png and $top/docs/iir_frames_scope.png"
