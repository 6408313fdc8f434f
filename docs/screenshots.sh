#!/bin/sh
# Takes the README's screenshot of Xcos with the "vexa" palette open beside a diagram of the six
# blocks (docs/xcos_palette.png), under a virtual display of the default size and a fresh HOME, so
# that the host lays its windows out the same way each time; and copies the demo's picture
# (docs/paced_demo.png, written by scripts/demo.sh) and the scope of the IIR_FILTER demo
# (docs/iir_frames_scope.png). Needs the built tree (build/), the graphical
# Scilab, Xvfb, xdotool and ImageMagick.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
export VEXA_TOOLBOX="$top/build/toolbox/vexa"
VEXA_SHOT_READY="$(mktemp -u)"
export VEXA_SHOT_READY
sh "$top/scripts/with_display.sh" sh -c '
    scilab -nb -f "$0/docs/screenshots.sce" </dev/null >/dev/null 2>&1 &
    scilab=$!
    i=0; until [ -e "$VEXA_SHOT_READY" ] || [ $i -ge 120 ]; do sleep 1; i=$((i + 1)); done
    sleep 8
    xdotool mousemove 35 462 click 1     # "vexa", the last palette of the browser tree
    sleep 3
    xdotool mousemove 1200 900           # no tooltip in the picture
    sleep 1
    import -window root -crop 1100x485+0+0 +repage "$0/docs/xcos_palette.png"
    kill "$scilab"
' "$top"
rm -f "$VEXA_SHOT_READY"
VEXA_SCOPE_PNG="$top/docs/iir_frames_scope.png" sh "$top/scripts/with_display.sh" \
    timeout 120 scilab -nw -nb -quit -f "$top/docs/scope_picture.sce" </dev/null >/dev/null 2>&1
cp "$top/build/paced_demo.png" "$top/docs/paced_demo.png"
echo "wrote $top/docs/xcos_palette.png, $top/docs/paced_demo.png and $top/docs/iir_frames_scope.png"
