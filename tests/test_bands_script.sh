#!/bin/bash
# The script that draws the free example's bands, in a copy of the source
# tree: without --docs it leaves the docs' figure alone and keeps both runs
# with their records (the bands tutorial reads their f-sum rule), the figure
# beside them; --docs draws the docs' figure; a bad argument is one line.
# Arguments: the scripts directory, the optcond binary, a python3 with matplotlib.
set -u
scripts=$(realpath "$1") optcond=$(realpath "$2") python=$3
work=$(mktemp -d /tmp/optcond-bands-test-XXXXXX)
fail() { echo "FAIL: $*"; echo "kept: $work"; exit 1; }
top=$work/tree
mkdir -p "$top/examples/free" "$top/docs" "$top/build"
ln -s "$optcond" "$top/build/optcond"
cp -r "$scripts" "$top/scripts"
cp "$scripts/../examples/free/param.dat" "$top/examples/free/"
echo "the figure as committed" > "$top/docs/free-bands.png"
draw() { OPTCOND="$optcond" PYTHON="$python" MPLCONFIGDIR="$work/mpl" bash "$top/scripts/draw-free-bands.sh" "$@"; }
is_png() { [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]; }

out=$(draw 2>&1) || fail "the script failed: $out"
[ "$(cat "$top/docs/free-bands.png")" = "the figure as committed" ] || fail "docs/free-bands.png was written"
runs=("$top"/run/free-bands-*)
[ ${#runs[@]} = 1 ] && [ -d "${runs[0]}" ] || fail "not one run directory: ${runs[*]}"
for c in zz xx; do
  for f in param.dat test.dat bands.dat test.json; do
    [ -s "${runs[0]}/$c/$f" ] || fail "no $c/$f kept: $(ls -R "${runs[0]}")"
  done
  grep -q '"left_over_right"' "${runs[0]}/$c/test.json" || fail "$c/test.json holds no f-sum rule"
  grep -q "^Component $c$" "${runs[0]}/$c/param.dat" || fail "$c/param.dat is not for $c"
done
is_png "${runs[0]}/free-bands.png" || fail "no figure in the run directory"
grep -qF "figure: ${runs[0]}/free-bands.png" <<< "$out" || fail "the figure not named: $out"

out=$(draw --docs 2>&1) || fail "the script failed with --docs: $out"
is_png "$top/docs/free-bands.png" || fail "--docs did not draw docs/free-bands.png"
[ "$(ls -d "$top"/run/free-bands-* | wc -l)" = 2 ] || fail "--docs kept no runs"

draw --doc > "$work/stdout" 2> "$work/stderr"
status=$?
[ "$status" = 1 ] || fail "--doc: status $status"
[ "$(wc -l < "$work/stderr")" = 1 ] && grep -q 'unknown argument "--doc"' "$work/stderr" ||
  fail "--doc: $(cat "$work/stderr")"
rm -rf "$work"
echo "ok"
