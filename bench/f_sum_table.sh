#!/usr/bin/env bash
# The f-sum rule's two sides on runs that cover the spectrum (w in [0, 14],
# beyond the interband top at 12): the density road at Nk 64 (window, Nw
# 401, cut 10) and the continuum road (its defaults), beta 20, eta 0.05
# (701 frequencies; `ETAS="0.05 0.01"` adds eta 0.01 on 2801, whose window
# needs Nw 4001: long), mu 0 and 0.3, both components. Prints
# left + tail / right = left_over_right and the tail's uncertainty from the
# records (docs/theory.md's table). Usage:
#   bench/f_sum_table.sh [optcond] [threads] [roads: density continuum]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${1:-$top/build/optcond}")
threads=${2:-$(nproc)}
roads=${3:-density continuum}
work=$(mktemp -d "${TMPDIR:-/tmp}/optcond-fsum.XXXXXX")
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3
[ -x "$py" ] || py=python3
. "$top/bench/machine.sh"
machine_line
echo "# $bin, $threads threads"
printf '%-10s %-5s %-4s %-4s %-38s %-9s\n' road eta mu comp "left + tail / right = ratio" "tail unc."
for road in $roads; do
  for eta in ${ETAS:-0.05}; do
    Ne=$([ $eta = 0.05 ] && echo 701 || echo 2801)
    Nw=$([ $eta = 0.05 ] && echo 401 || echo 4001)
    for mu in 0 0.3; do
      for comp in zz xx; do
        d="$work/$road-$eta-$mu-$comp"; mkdir -p "$d"
        {
          printf 'emin 0\nemax 14\nNe %s\nbeta 20\neta %s\nmu %s\nInteraction F\nComponent %s\n' "$Ne" "$eta" "$mu" "$comp"
          if [ "$road" = density ]; then printf 'Method density\nNk 64\nNw %s\ncut 10\n' "$Nw"; else printf 'Method continuum\n'; fi
        } > "$d/param.dat"
        (cd "$d" && OMP_NUM_THREADS=$threads "$bin" > /dev/null 2>&1)
        "$py" - "$d/test.json" "$road" "$eta" "$mu" "$comp" <<'PY'
import json, sys
f = json.load(open(sys.argv[1]))["f_sum_rule"]
left, tail, right = f["left_side"], f.get("tail_estimate") or 0, f["right_side"]
print(f"{sys.argv[2]:10s} {sys.argv[3]:5s} {sys.argv[4]:4s} {sys.argv[5]:4s} "
      f"{left + tail:.7f} / {right:.7f} = {f['left_over_right']:.6f}   "
      f"{f.get('left_over_right_tail_uncertainty', float('nan')):.1e}")
PY
      done
    done
  done
done
