#!/usr/bin/env bash
# Installs what is missing, builds (saying so, with its progress: a first
# build takes minutes), runs optcond on an example in a fresh run directory
# under run/, and plots the spectrum beside its test.dat.
#   scripts/run-example.sh [EXAMPLE_DIR] [NPROCS]     (default: examples/free, 2)
# OPTCOND_SKIP_INSTALL=1 skips the installer; PYTHON picks the interpreter of
# the plot.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
example=$(cd "${1:-$top/examples/free}" && pwd)
np=${2:-2}

if [ "${OPTCOND_SKIP_INSTALL:-0}" != 1 ]; then "$top/scripts/install-deps.sh"; fi
"$top/scripts/build.sh"
. "$top/scripts/mpi-env.sh"
. "$top/scripts/python.sh"

rundir="$top/run/$(basename "$example")-$(date +%Y%m%d-%H%M%S)"
mkdir -p "$rundir"
cp "$example"/param.dat "$rundir"/
[ -f "$example/Region1_SelfEnRA.dat" ] && cp "$example/Region1_SelfEnRA.dat" "$rundir"/
cd "$rundir"
start=$(date +%s%N)
mpirun --oversubscribe --bind-to none -np "$np" "$top/build/optcond" > optcond.log
ms=$(( ($(date +%s%N) - start) / 1000000 ))
printf 'optcond ran in %d.%03d s on %s processes; console output in %s\n' $((ms / 1000)) $((ms % 1000)) "$np" "$rundir/optcond.log"
if [ -n "$PYTHON" ]; then "$PYTHON" "$top/scripts/plot_spectrum.py" test.dat; fi
echo "spectrum: $rundir/test.dat"
