#!/usr/bin/env bash
# Whole-run wall time and peak memory of optcond at several process counts,
# and the parallel efficiency T1 / (P TP). The counts are run in turn, several
# rounds, and the fastest round of each count is kept: on a shared machine
# that is the least disturbed one.
#   bench/scaling.sh [Nk] [Ne] [Nw] [rounds] [process counts...]   (default 384 11 101 3  1 2 4 8)
# THREADS=T (default 1) gives every process T threads, unbound; the
# efficiency compares the process counts at that same T.
# Needs the program built (scripts/build.sh) and GNU time (Debian package
# "time", which scripts/install-deps.sh installs).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/mpi-env.sh"
. "$top/bench/machine.sh"
[ -x /usr/bin/time ] || { echo "error: needs GNU time at /usr/bin/time: run scripts/install-deps.sh" >&2; exit 1; }
[ -x "$top/build/optcond" ] || { echo "error: no $top/build/optcond: run scripts/build.sh" >&2; exit 1; }
command -v mpirun >/dev/null || { echo "error: no mpirun on PATH: run scripts/install-deps.sh" >&2; exit 1; }
Nk=${1:-384}; Ne=${2:-11}; Nw=${3:-101}; rounds=${4:-3}
shift $(( $# < 4 ? $# : 4 ))
counts=(${@:-1 2 4 8})
threads=${THREADS:-1}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'emin 0\nemax 4\nNe %s\nNw %s\nNk %s\nbeta 20\neta 0.05\nmu 0.3\nInteraction F\n' \
  "$Ne" "$Nw" "$Nk" > "$dir/param.dat"
cd "$dir"
declare -A best mem
for ((r = 0; r < rounds; ++r)); do
  for P in "${counts[@]}"; do
    start=$(date +%s%N)
    OMP_NUM_THREADS=$threads /usr/bin/time -f '%M' -o time.txt \
      mpirun --oversubscribe --bind-to none -x OMP_NUM_THREADS -np "$P" "$top/build/optcond" > /dev/null
    ms=$(( ($(date +%s%N) - start) / 1000000 ))
    if [ -z "${best[$P]:-}" ] || [ "$ms" -lt "${best[$P]}" ]; then best[$P]=$ms; fi
    mem[$P]=$(tail -1 time.txt)  # largest resident set of one process, KiB
  done
done
machine_line
echo "Nk=$Nk Ne=$Ne Nw=$Nw, $threads thread(s) per process, best of $rounds rounds"
printf '%4s %10s %16s %10s\n' P wall_s peak_MiB/proc efficiency
t1=${best[${counts[0]}]}
for P in "${counts[@]}"; do
  awk -v P="$P" -v ms="${best[$P]}" -v t1="$t1" -v kb="${mem[$P]}" -v P1="${counts[0]}" \
    'BEGIN { printf "%4d %10.2f %16.1f %10.3f\n", P, ms / 1000, kb / 1024, t1 * P1 / (P * ms) }'
done
