#!/usr/bin/env bash
# The temperature scan at a fixed filling: examples/scan-temperature on 2
# processes, then its figures, sigma(w) at every beta (scripts/plot_scan.py)
# and mu(T) (plot_mu.py, which prints mu beside the Sommerfeld estimate).
#   examples/scan-temperature/draw.sh [--docs]
# The run goes to run/scan-temperature-<date>-<time>/ with its record; the
# figures beside it, or with --docs as docs/scan-temperature.png and
# docs/scan-temperature-mu.png. OPTCOND: the program (default build/optcond);
# OPTCOND_RUN_DIR: where the run goes (default run/); PYTHON: the interpreter.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "draw.sh: $*" >&2; exit 1; }
figures="docs/scan-temperature*.png"
. "$top/scripts/draw-setup.sh" "$@"

out="${OPTCOND_RUN_DIR:-$top/run}/scan-temperature-$(date +%Y%m%d-%H%M%S)"
mkdir -p "$out"
cp "$top/examples/scan-temperature/param.dat" "$top/examples/scan-temperature/scan.dat" "$out/"
(cd "$out" && OMP_NUM_THREADS=2 mpirun --oversubscribe --bind-to none -np 2 "$optcond" > optcond.log 2> warnings.txt) ||
  fail "the run failed in $out: $(head -n 1 "$out/warnings.txt")"
spectra="$out/scan-temperature.png" mu="$out/scan-temperature-mu.png"
if [ "$docs" = 1 ]; then spectra="$top/docs/scan-temperature.png" mu="$top/docs/scan-temperature-mu.png"; fi
"$PYTHON" "$top/scripts/plot_scan.py" "$out/spectra.dat" -o "$spectra" > /dev/null
"$PYTHON" "$top/examples/scan-temperature/plot_mu.py" "$out/test.json" "$mu"
echo "run: $out"
echo "figures: $spectra $mu"
