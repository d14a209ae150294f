#!/usr/bin/env bash
# Draws sigma_zz and sigma_xx of the free example (examples/free, with 321
# frequencies instead of 81 so that the Drude peak of width eta = 0.05 is
# drawn smooth) with their intraband and interband parts, from two runs with
# Bands T on 2 processes.
#   scripts/draw-free-bands.sh [--docs]
# The runs go to run/free-bands-<date>-<time>/{zz,xx}, each with its
# param.dat, test.dat, bands.dat and record test.json (the f-sum rule the
# bands tutorial reads), and the figure beside them as free-bands.png;
# --docs draws docs/free-bands.png instead, the figure of the docs.
# OPTCOND: the program (default build/optcond, built when missing);
# OPTCOND_RUN_DIR: where the runs go (default run/); PYTHON: the interpreter.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "draw-free-bands.sh: $*" >&2; exit 1; }
figures="docs/free-bands.png" build_missing=1
. "$top/scripts/draw-setup.sh" "$@"

out="${OPTCOND_RUN_DIR:-$top/run}/free-bands-$(date +%Y%m%d-%H%M%S)"
for c in zz xx; do
  mkdir -p "$out/$c"
  sed 's/^Ne .*/Ne 321/' "$top/examples/free/param.dat" > "$out/$c/param.dat"
  printf 'Component %s\nBands T\n' "$c" >> "$out/$c/param.dat"
  (cd "$out/$c" && OMP_NUM_THREADS=1 mpirun --oversubscribe --bind-to none -np 2 "$optcond" > optcond.log 2> warnings.txt) ||
    fail "the $c run failed in $out/$c: $(head -n 1 "$out/$c/warnings.txt")"
done
figure="$out/free-bands.png"
[ "$docs" = 0 ] || figure="$top/docs/free-bands.png"
"$PYTHON" "$top/scripts/plot_bands.py" "$out/zz/bands.dat" "$out/xx/bands.dat" -o "$figure" > /dev/null
echo "runs: $out/zz, $out/xx (test.json: the records, with the f-sum rule)"
echo "figure: $figure"
