#!/usr/bin/env bash
# What each instruction set buys, whole runs on one thread pinned to one core,
# all in one session so that the ratios compare like with like.
#   direct   the direct road at Nk = 192, Nw = 101: ns per grid point and
#            energy point, from the wall time of Ne = 101 less that of Ne = 1
#            (start-up and one frequency) over 100 * 101 * 192^3;
#   density  the density build at Nk = 2048, eta = 0.005 (480 001 nodes): ns
#            per symmetry-reduced point, from the record's density.build_s.
# Each build directory is timed as it is and, when its binary dispatches (the
# default build), with OPTCOND_SIMD=avx2 and generic as well.
#   bench/isa_costs.sh [rounds] [build dir ...]   (default 3 rounds of build/)
# An older build given beside build/ is timed the same way: that is how one
# compares with a build from before a change.
set -euo pipefail
shopt -s inherit_errexit  # a failed run inside $(...) stops the script too
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/mpi-env.sh"
. "$top/bench/machine.sh"
rounds=${1:-3}; shift || true
builds=("$@"); [ ${#builds[@]} -gt 0 ] || builds=("$top/build")
for b in "${builds[@]}"; do
  [ -x "$b/optcond" ] || { echo "error: no $b/optcond: run scripts/build.sh" >&2; exit 1; }
done
core=$(( $(nproc) - 1 ))
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
Nk=192; Nw=101; Ne=101; NkD=2048

# run BIN SIMD: one run in $dir pinned to $core, with OPTCOND_SIMD=SIMD unless
# SIMD is "-"; prints its wall time in s
run() {
  local s e simd=()
  [ "$2" = - ] || simd=(OPTCOND_SIMD="$2")
  s=$(date +%s%N)
  (cd "$dir" && env OMP_NUM_THREADS=1 "${simd[@]}" taskset -c "$core" "$1" > /dev/null 2> "$dir/err") ||
    { cat "$dir/err" >&2; exit 1; }
  e=$(date +%s%N)
  awk -v s="$s" -v e="$e" 'BEGIN { printf "%.4f", (e - s) / 1e9 }'
}
direct() {  # direct BIN SIMD
  local big small
  printf 'emin 0\nemax 4\nNe %s\nNw %s\nNk %s\nbeta 20\neta 0.05\nmu 0.3\nInteraction F\n' "$Ne" "$Nw" "$Nk" > "$dir/param.dat"
  big=$(run "$1" "$2")
  sed -i "s/^Ne .*/Ne 1/" "$dir/param.dat"
  small=$(run "$1" "$2")
  awk -v b="$big" -v s="$small" -v n="$(( (Ne - 1) * Nw ))" -v k="$Nk" \
    'BEGIN { printf "%.4f", (b - s) * 1e9 / (n * k * k * k) }'
}
density() {  # density BIN SIMD
  printf 'emin 0\nemax 0.6\nNe 1\nNw 101\nNk %s\nbeta 200\neta 0.005\nmu 0\nInteraction F\nMethod density\n' "$NkD" > "$dir/param.dat"
  run "$1" "$2" > /dev/null
  python3 -c "
import json
r = json.load(open('$dir/test.json')); R = $NkD // 2 + 1
print('%.2f' % (r['density']['build_s'] * 1e9 / (R * (R + 1) / 2 * ($NkD // 4 + 1))))"
}

machine_line
echo "one thread on core $core; direct: ns per grid point and energy point (Nk $Nk); density: ns per reduced point (Nk $NkD)"
for ((r = 1; r <= rounds; ++r)); do
  for b in "${builds[@]}"; do
    sets=(-)
    printf 'emin 0\nemax 0.1\nNe 1\nNw 11\nNk 4\nbeta 20\neta 0.05\nmu 0.3\nInteraction F\n' > "$dir/param.dat"
    run "$b/optcond" - > /dev/null
    simd=$(python3 -c "import json; print(json.load(open('$dir/test.json'))['build'].get('simd', 'native'))")
    [ "$simd" = native ] || sets=(- avx2 generic)
    for s in "${sets[@]}"; do
      label="$b ($([ "$s" = - ] && echo "$simd" || echo "forced $s"))"
      echo "round $r  $label: direct $(direct "$b/optcond" "$s"), density $(density "$b/optcond" "$s")"
    done
  done
done
