#!/usr/bin/env bash
# Thread and process efficiency against the machine's own ceiling, all in one
# session. The compute phase of a run is its wall time less that of the same
# run at Ne = 1 (start-up and one frequency).
#   ceiling  N copies of a one-thread run, each pinned to its own core (the
#            last N), at once: one copy alone on the last core against the
#            mean copy's compute time (what N cores give when nothing is
#            shared but the memory and caches);
#   1 x N    one process of N threads;
#   3 x N/3  three processes of N/3 threads.
# Each efficiency is T1 / (N TN), and beside it its ratio to the ceiling.
#   bench/ceiling.sh [N] [road] [Nk] [Ne] [rounds]
#   (default 12 direct 256 201 2: at 21 frequencies the compute phase of
#   Nk = 256 is a few hundredths of a second, below the noise of start-up;
#   road density: Nk 4096, eta 0.005, Ne 1 and
#   the density build's own time from the record)
# Needs the program built (scripts/build.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/mpi-env.sh"
. "$top/bench/machine.sh"
N=${1:-12}; road=${2:-direct}
if [ "$road" = density ]; then Nk=${3:-4096}; else Nk=${3:-256}; fi
Ne=${4:-201}; rounds=${5:-2}
[ -x "$top/build/optcond" ] || { echo "error: no $top/build/optcond: run scripts/build.sh" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# params DIR NE: the run's param.dat in DIR
params() {
  if [ "$road" = density ]; then
    printf 'emin 0\nemax 0.6\nNe 1\nNw 101\nNk %s\nbeta 200\neta 0.005\nmu 0\nInteraction F\nMethod density\n' \
      "$Nk" > "$1/param.dat"
  else
    printf 'emin 0\nemax 4\nNe %s\nNw 101\nNk %s\nbeta 20\neta 0.05\nmu 0.3\nInteraction F\n' \
      "$2" "$Nk" > "$1/param.dat"
  fi
}

# seconds DIR START_NS: the compute time of the run just done in DIR
seconds() {
  if [ "$road" = density ]; then
    python3 -c "import json; print(json.load(open('$1/test.json'))['density']['build_s'])"
  else
    awk -v s="$2" -v e="$(date +%s%N)" 'BEGIN { printf "%.4f", (e - s) / 1e9 }'
  fi
}

# one P T [CORE]: compute seconds of one run of P processes of T threads
# (pinned to CORE when given)
one() {
  local P=$1 T=$2 core=${3:-} d full start
  d=$(mktemp -d "$dir/run.XXXX")
  local pin=()
  [ -n "$core" ] && pin=(taskset -c "$core")
  full=0
  for ne in "$Ne" 1; do
    params "$d" "$ne"
    start=$(date +%s%N)
    (cd "$d" && OMP_NUM_THREADS=$T "${pin[@]}" mpirun --oversubscribe --bind-to none -np "$P" \
      "$top/build/optcond" > /dev/null 2>&1)
    local t
    t=$(seconds "$d" "$start")
    if [ "$road" = density ]; then full=$t; break; fi
    if [ "$ne" = "$Ne" ]; then full=$t; else full=$(awk -v a="$full" -v b="$t" 'BEGIN { print a - b }'); fi
  done
  echo "$full"
}

best() {  # best P T: fastest of the rounds
  local b="" t
  for ((r = 0; r < rounds; ++r)); do
    t=$(one "$@")
    if [ -z "$b" ] || awk -v t="$t" -v b="$b" 'BEGIN { exit !(t < b) }'; then b=$t; fi
  done
  echo "$b"
}

# One alone and the copies on the last cores (core 0 of a virtual machine is
# often the one that serves its interrupts).
cores=$(nproc)
t1=$(best 1 1 $((cores - 1)))
# N pinned copies at once; the mean of their compute times
for ((c = cores - N; c < cores; ++c)); do (one 1 1 "$c" > "$dir/copy.$c") & done
wait
tN=$(cat "$dir"/copy.* | awk '{ s += $1 } END { print s / NR }')
threads=$(best 1 "$N")
procs=$(best 3 $((N / 3)))
machine_line
echo "road=$road Nk=$Nk Ne=$Ne N=$N, compute phase in s (best of $rounds rounds; copies: one round)"
awk -v t1="$t1" -v tc="$tN" -v tt="$threads" -v tp="$procs" -v N="$N" 'BEGIN {
  ceil = t1 / tc
  printf "one thread alone %.3f s; %d pinned copies %.3f s each: ceiling %.3f\n", t1, N, tc, ceil
  printf "1 x %d threads   %.3f s: efficiency %.3f, %.3f of the ceiling\n", N, tt, t1 / (N * tt), t1 / (N * tt) / ceil
  printf "3 x %d threads   %.3f s: efficiency %.3f, %.3f of the ceiling\n", N / 3, tp, t1 / (N * tp), t1 / (N * tp) / ceil
}'
