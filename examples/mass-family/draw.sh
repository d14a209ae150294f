#!/usr/bin/env bash
# The spectrum across the model's phases: examples/mass-family/param.dat at
# mass 0, 0.5, 0.9, 1.5, 2.5 and 3.5 (tz 1), sigma_zz and sigma_xx, on 2
# processes, and the figure of the two components with the node-velocity
# law and the insulator's gap checked (plot_family.py prints them).
#   examples/mass-family/draw.sh [--docs]
# The runs go to run/mass-family-<date>-<time>/M<mass>/{zz,xx} with their
# records; the figure beside them as mass-family.png, or with --docs as
# docs/mass-family.png. OPTCOND: the program (default build/optcond);
# OPTCOND_RUN_DIR: where the runs go (default run/); PYTHON: the interpreter.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "draw.sh: $*" >&2; exit 1; }
figures="docs/mass-family.png"
. "$top/scripts/draw-setup.sh" "$@"

out="${OPTCOND_RUN_DIR:-$top/run}/mass-family-$(date +%Y%m%d-%H%M%S)"
dirs=()
for mass in 0 0.5 0.9 1.5 2.5 3.5; do
  for c in zz xx; do
    d="$out/M$mass/$c"
    mkdir -p "$d"
    sed "s/^mass .*/mass $mass/" "$top/examples/mass-family/param.dat" > "$d/param.dat"
    printf 'Component %s\n' "$c" >> "$d/param.dat"
    (cd "$d" && OMP_NUM_THREADS=1 mpirun --oversubscribe --bind-to none -np 2 "$optcond" > optcond.log 2> warnings.txt) ||
      fail "the run failed in $d: $(head -n 1 "$d/warnings.txt")"
  done
  dirs+=("$out/M$mass")
done
figure="$out/mass-family.png"
[ "$docs" = 0 ] || figure="$top/docs/mass-family.png"
"$PYTHON" "$top/examples/mass-family/plot_family.py" "$figure" "${dirs[@]}"
echo "runs: $out/M*/{zz,xx}"
echo "figure: $figure"
