#!/bin/bash
# The temperature scan's script, in a copy of the source tree with fewer
# frequencies: the run kept with its record, its two figures beside it (the
# docs' left alone without --docs), mu printed for the seven temperatures,
# falling as T rises.
# Arguments: the source tree, the optcond binary, a python3 with matplotlib.
set -u
src=$(realpath "$1") optcond=$(realpath "$2") python=$3
work=$(mktemp -d /tmp/optcond-scan-temperature-test-XXXXXX)
fail() { echo "FAIL: $*"; echo "kept: $work"; exit 1; }
top=$work/tree
mkdir -p "$top/examples" "$top/docs"
cp -r "$src/scripts" "$top/scripts"
cp -r "$src/examples/scan-temperature" "$top/examples/"
sed -i 's/^Ne .*/Ne 5/' "$top/examples/scan-temperature/param.dat"
echo "the figure as committed" > "$top/docs/scan-temperature-mu.png"
out=$(OPTCOND="$optcond" PYTHON="$python" MPLCONFIGDIR="$work/mpl" bash "$top/examples/scan-temperature/draw.sh" 2>&1) ||
  fail "the script failed: $out"
[ "$(cat "$top/docs/scan-temperature-mu.png")" = "the figure as committed" ] || fail "docs/scan-temperature-mu.png was written"
runs=("$top"/run/scan-temperature-*)
[ ${#runs[@]} = 1 ] && [ -f "${runs[0]}/test.json" ] || fail "not one run with its record: ${runs[*]}"
for png in scan-temperature.png scan-temperature-mu.png; do
  [ "$(head -c 8 "${runs[0]}/$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "no figure $png"
done
# beta, T, mu, Sommerfeld: seven rows, mu rising with beta.
rows=$(printf '%s\n' "$out" | awk '$1 ~ /^[0-9]/ && NF == 4')
[ "$(printf '%s\n' "$rows" | wc -l)" = 7 ] || fail "not seven temperatures printed: $out"
printf '%s\n' "$rows" | awk 'NR > 1 && $3 <= prev { exit 1 } { prev = $3 }' || fail "mu does not rise with beta: $rows"
rm -rf "$work"
echo "PASS"
