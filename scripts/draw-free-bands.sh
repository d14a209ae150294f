#!/usr/bin/env bash
# Draws docs/free-bands.png: sigma_zz and sigma_xx of the free example
# (examples/free, with 321 frequencies instead of 81 so that the Drude peak
# of width eta = 0.05 is drawn smooth) with their intraband and interband
# parts, from two runs with Bands T on 2 processes. Needs build/optcond.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/mpi-env.sh
. scripts/python.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/optcond-bands.XXXXXX")
trap 'rm -rf "$work"' EXIT
for c in zz xx; do
  mkdir "$work/$c"
  sed 's/^Ne .*/Ne 321/' examples/free/param.dat > "$work/$c/param.dat"
  printf 'Component %s\nBands T\n' "$c" >> "$work/$c/param.dat"
  (cd "$work/$c" && OMP_NUM_THREADS=1 mpirun --oversubscribe --bind-to none -np 2 "$OLDPWD/build/optcond" > /dev/null)
done
"$PYTHON" scripts/plot_bands.py "$work/zz/bands.dat" "$work/xx/bands.dat" -o docs/free-bands.png
