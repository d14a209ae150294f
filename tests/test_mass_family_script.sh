#!/bin/bash
# The mass-family example's script, in a copy of the source tree with fewer
# frequencies: six masses and two components run and kept with their
# records, the figure beside them (the docs' one left alone without
# --docs), the phases and laws printed: the four-node law at mass 0.5 within
# 2 %, the insulator's gap at mass 3.5.
# Arguments: the source tree, the optcond binary, a python3 with matplotlib.
set -u
src=$(realpath "$1") optcond=$(realpath "$2") python=$3
work=$(mktemp -d /tmp/optcond-mass-family-test-XXXXXX)
fail() { echo "FAIL: $*"; echo "kept: $work"; exit 1; }
top=$work/tree
mkdir -p "$top/examples" "$top/docs"
cp -r "$src/scripts" "$top/scripts"
cp -r "$src/examples/mass-family" "$top/examples/"
sed -i 's/^Ne .*/Ne 17/' "$top/examples/mass-family/param.dat"
echo "the figure as committed" > "$top/docs/mass-family.png"
out=$(OPTCOND="$optcond" PYTHON="$python" MPLCONFIGDIR="$work/mpl" bash "$top/examples/mass-family/draw.sh" 2>&1) ||
  fail "the script failed: $out"
[ "$(cat "$top/docs/mass-family.png")" = "the figure as committed" ] || fail "docs/mass-family.png was written"
runs=("$top"/run/mass-family-*)
[ ${#runs[@]} = 1 ] && [ -d "${runs[0]}" ] || fail "not one run directory: ${runs[*]}"
for m in 0 0.5 0.9 1.5 2.5 3.5; do
  for c in zz xx; do
    grep -q "^mass $m$" "${runs[0]}/M$m/$c/param.dat" || fail "M$m/$c/param.dat is not for mass $m"
    grep -q "\"mass\": *$m" "${runs[0]}/M$m/$c/test.json" || fail "M$m/$c/test.json: no model of mass $m"
  done
done
[ "$(head -c 8 "${runs[0]}/mass-family.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  fail "no figure in ${runs[0]}"
[ "$(grep -c '^mass ' <<< "$out")" = 6 ] || fail "not six lines of phases: $out"
grep -q '^mass 3.5 tz 1: insulator; gap 2, ' <<< "$out" || fail "no gap at mass 3.5: $out"
line=$(grep '^mass 0.5 tz 1: Weyl semimetal; ' <<< "$out") || fail "no Weyl semimetal at mass 0.5: $out"
"$python" - "$line" <<'PY' || fail "the node law at mass 0.5: $line"
import re, sys
got, law = map(float, re.search(r"sigma_zz ([\d.]+) \(law ([\d.]+)\)", sys.argv[1]).groups())
sys.exit(abs(got / law - 1) > 0.02)
PY
rm -rf "$work"
echo "ok"
