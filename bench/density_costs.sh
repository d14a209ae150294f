#!/usr/bin/env bash
# The density road against the direct sum, whole runs on one process with one
# thread, pinned to one core, all in one session so that the ratios compare
# like with like. The compute phase (the density road's build included) is
# the wall time less that of the same run with Ne = 0 on the grid Nk = 8, the
# start-up: at the run's own Nk a run without frequencies still makes the
# f-sum rule's pass over the grid, which costs about a build. The direct sum
# is timed at a smaller Nk and scaled by Nk^3, which its cost follows.
#   bench/density_costs.sh [core] [reach]   (default the last core; "reach" adds
#                                            the Nk = 4096, eta = 0.005 run)
# ROUNDS=R (default 1) runs each case R times and keeps the least time (on a
# shared machine, the least disturbed run); OPTCOND=path another binary.
# Needs the program built (scripts/build.sh) and GNU time at /usr/bin/time.
set -euo pipefail
shopt -s inherit_errexit  # a failed run inside $(...) stops the script too
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/mpi-env.sh"
. "$top/bench/machine.sh"
[ -x /usr/bin/time ] || { echo "error: needs GNU time at /usr/bin/time: run scripts/install-deps.sh" >&2; exit 1; }
bin=${OPTCOND:-$top/build/optcond}
[ -x "$bin" ] || { echo "error: no $bin: run scripts/build.sh" >&2; exit 1; }
rounds=${ROUNDS:-1}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "error: ROUNDS=\"$rounds\" is not a positive count" >&2; exit 1; }
core=${1:-$(( $(nproc) - 1 ))}
reach=${2:-}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
export OMP_NUM_THREADS=1

# run Nk Ne Nw eta method: prints wall milliseconds and peak KiB
run() {
  local Nk=$1 Ne=$2 Nw=$3 eta=$4 method=$5
  printf 'emin 0\nemax 0.6\nNe %s\nNw %s\nNk %s\nbeta 200\neta %s\nmu 0\nInteraction F\nMethod %s\n' \
    "$Ne" "$Nw" "$Nk" "$eta" "$method" > param.dat
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o time.txt taskset -c "$core" mpirun --bind-to none -np 1 \
    "$bin" > /dev/null 2> stderr.txt ||
    { echo "error: run Nk=$Nk Ne=$Ne $method on core $core failed: $(tail -2 stderr.txt)" >&2; exit 1; }
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000000 )) $(tail -1 time.txt)"
}

# least Nk Ne Nw eta method: the least wall milliseconds of the rounds, and
# the largest peak KiB
least() {
  local r i best=''
  for ((i = 0; i < rounds; ++i)); do
    r=$(run "$@")
    best=$(awk -v r="$r" -v b="$best" 'BEGIN { split(r, x, " "); split(b, y, " ");
      if (b == "" || x[1] < y[1]) y[1] = x[1]; if (b == "" || x[2] > y[2]) y[2] = x[2];
      print y[1], y[2] }')
  done
  echo "$best"
}

# compute Nk Ne Nw eta method: compute-phase, wall seconds and peak MiB (start-up subtracted)
compute() {
  local full zero
  full=$(least "$1" "$2" "$3" "$4" "$5")
  zero=$(least 8 0 "$3" "$4" "$5")
  awk -v f="${full% *}" -v z="${zero% *}" -v kb="${full#* }" \
    'BEGIN { printf "%.3f %.3f %.1f\n", (f - z) / 1000, f / 1000, kb / 1024 }'
}

machine_line
[ "$rounds" -gt 1 ] && echo "# least of $rounds rounds"
printf '%-42s %10s %10s %10s\n' case compute_s wall_s peak_MiB
line() { printf '%-42s %10s %10s %10s\n' "$1" $2; }
a_den=$(compute 1024 4 301 0.025 density);  line "(a) density Nk=1024" "$a_den"
a_dir=$(compute 256 4 301 0.025 direct);    line "(a) direct  Nk=256 (x64 for 1024)" "$a_dir"
b_den=$(compute 2048 31 601 0.01 density);  line "(b) density Nk=2048" "$b_den"
b_dir=$(compute 256 31 601 0.01 direct);    line "(b) direct  Nk=256 (x512 for 2048)" "$b_dir"
awk -v d="${a_den%% *}" -v r="${a_dir%% *}" 'BEGIN { printf "(a) direct/density = %.0f\n", r * 64 / d }'
awk -v d="${b_den%% *}" -v r="${b_dir%% *}" 'BEGIN { printf "(b) direct/density = %.0f\n", r * 512 / d }'
if [ "$reach" = reach ]; then
  r=$(least 4096 31 601 0.005 density)
  awk -v ms="${r% *}" -v kb="${r#* }" \
    'BEGIN { printf "reach Nk=4096 eta=0.005: wall %.1f s, peak %.1f MiB\n", ms / 1000, kb / 1024 }'
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
