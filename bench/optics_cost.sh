#!/bin/bash
# The cost of Optics T on the continuum road: the tutorial's free metal
# (emin 0, emax 8, Ne 81, beta 20, eta 0.05, mu 0.3, the default mesh) by a
# base build without it, this build without it and this build with it, one
# pinned thread, alternated round by round; wall times and the ratios of the
# medians, and the internal grid's size and time from the record.
#
#   bench/optics_cost.sh NEW_OPTCOND BASE_OPTCOND [core] [rounds]
set -euo pipefail
new=$(readlink -f "$1"); base=$(readlink -f "$2"); core=${3:-0}; rounds=${4:-3}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/machine.sh"
machine_line
export OMP_NUM_THREADS=1
work=$(mktemp -d /tmp/optics-cost.XXXX)
case="emin 0\nemax 8\nNe 81\nbeta 20\neta 0.05\nmu 0.3\nInteraction F\nMethod continuum\n"
declare -A times
for round in $(seq "$rounds"); do
  for which in base off on; do
    d=$work/$which.$round; mkdir -p "$d"; cd "$d"
    bin=$new; text=$case
    [ $which = base ] && bin=$base
    [ $which = on ] && text="${case}Optics T\nlattice_constant 3\nenergy_unit 1\n"
    printf "$text" > param.dat
    s=$(date +%s.%N); taskset -c "$core" "$bin" > out.txt 2> err.txt; e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc); times[$which]="${times[$which]:-} $t"
    echo "round $round $which: $t s"
  done
done
median() { printf '%s\n' $1 | sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
b=$(median "${times[base]}"); off=$(median "${times[off]}"); on=$(median "${times[on]}")
echo "median: base $b s, off $off s, on $on s; off/base $(echo "scale=3; $off/$b" | bc), on/base $(echo "scale=3; $on/$b" | bc)"
/usr/bin/python3 -c "
import json; g = json.load(open('$work/on.1/test.json'))['optics']['internal_grid']
print('internal grid: %d points to %g, %.1f s in the first round' % (g['points'], g['to'], g['seconds']))"
rm -rf "$work"
