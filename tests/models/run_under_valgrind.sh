#!/bin/sh
# Runs a headless Scicos script under valgrind memcheck and checks its standard output:
#   run_under_valgrind.sh <scilab-cli> <script.sce> <expected-lines file> <scratch dir>
# Fails when the script fails, when an expected line is missing, or when valgrind records an
# error with a frame in libvexa (Scilab's own reports are not ours to judge).
set -u
scilab=$1 script=$2 expected=$3 scratch=$4
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
valgrind --tool=memcheck --trace-children=yes --child-silent-after-fork=yes --error-limit=no \
    --xml=yes --xml-file="$scratch/memcheck.%p.xml" \
    "$scilab" -nb -quit -f "$script" </dev/null >"$scratch/stdout" 2>"$scratch/stderr"
status=$?
cat "$scratch/stdout"
fail=0
[ "$status" -eq 0 ] || { echo "FAIL the script ended with status $status"; fail=1; }
while IFS= read -r line; do
    grep -qxF -- "$line" "$scratch/stdout" || { echo "FAIL missing line: $line"; fail=1; }
done <"$expected"
ls "$scratch"/memcheck.*.xml >/dev/null 2>&1 || { echo "FAIL valgrind wrote no report"; fail=1; }
ours=$(python3 - "$scratch" <<'PY'
import glob, sys, xml.etree.ElementTree as ET
n = 0
for path in glob.glob(sys.argv[1] + "/memcheck.*.xml"):
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError:
        print("unreadable report " + path, file=sys.stderr); n += 1; continue
    for err in root.iter("error"):
        if any("libvexa" in (f.findtext("obj") or "") for f in err.iter("frame")):
            n += 1
            print(err.findtext("kind"), err.findtext("what") or err.findtext("xwhat/text"), file=sys.stderr)
print(n)
PY
)
[ "$ours" = 0 ] || { echo "FAIL valgrind: $ours error(s) with a frame in libvexa"; fail=1; }
exit $fail
