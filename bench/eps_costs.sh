#!/usr/bin/env bash
# The continuum eps-integral per energy point, two builds of bench_eps side
# by side: each case one process pinned to one core, the builds alternating,
# the least of the rounds, and their ratio (new / old), in one session.
#   bench/eps_costs.sh [core] [rounds] OLD_BENCH_EPS [NEW_BENCH_EPS]
# (NEW defaults to build/bench/bench_eps; OLD is a bench_eps built from the
# older sources, bench_eps.cpp copied in.)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/machine.sh"
core=${1:-0}; rounds=${2:-3}; old=${3:?usage: eps_costs.sh [core] [rounds] OLD [NEW]}
new=${4:-$top/build/bench/bench_eps}
machine_line
echo "# core $core, least of $rounds rounds, us per energy point (eps-points per energy point)"
cases=("eps_point/768/4" "eps_point/128/4" "eps_point/768/2" "eps_point/128/2"
       "point_sums/768/4" "panels/768/4")
one() {  # one BIN CASE: us_per_energy_point and eps_points of one run
    taskset -c "$core" "$1" --benchmark_filter="^$2\$" --benchmark_format=csv 2>/dev/null |
        /usr/bin/python3 -c '
import csv, sys
rows = [r for r in csv.reader(sys.stdin) if r]
head = rows[0]; row = rows[1]
print(row[head.index("us_per_energy_point")], row[head.index("eps_points")])'
}
printf '%-20s %10s %10s %7s %8s\n' case old new ratio points
for c in "${cases[@]}"; do
    bo=""; bn=""; pts=""
    for ((k = 0; k < rounds; ++k)); do
        read -r t p < <(one "$old" "$c"); bo=$(/usr/bin/python3 -c "print(min(float('$t'), float('${bo:-inf}')))")
        read -r t p < <(one "$new" "$c"); bn=$(/usr/bin/python3 -c "print(min(float('$t'), float('${bn:-inf}')))")
        pts=$p
    done
    /usr/bin/python3 -c "print(f'{\"$c\":20s} {$bo:10.2f} {$bn:10.2f} {$bn / $bo:7.3f} {float(\"$pts\"):8.0f}')"
done
