#!/usr/bin/env bash
# The continuum road against converged grid sums of the density road, on the
# cases of its accuracy targets: prints, per case, the largest relative
# difference over the frequencies of each range. Usage:
#   bench/continuum_targets.sh [build dir] [threads]   (default build, all cores)
# The grid sums at Nk = 8192 take minutes and some hundred MB per process.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$top/build}" && pwd)/optcond
threads=${2:-$(nproc)}
work=$(mktemp -d "${TMPDIR:-/tmp}/optcond-continuum.XXXXXX")
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3
[ -x "$py" ] || py=python3
. "$top/bench/machine.sh"
machine_line
echo "# $threads threads"

compare() {  # compare <reference dir> <dir> <w_min> <label>
    "$py" - "$work/$1/test.json" "$work/$2/test.json" "$3" "$4" <<'PY'
import json, sys
ref, new, wmin, label = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
r = [(x["w"], x["sigma"]) for x in json.load(open(ref))["results"]]
n = [x["sigma"] for x in json.load(open(new))["results"]]
err = max(abs(b - a) / abs(a) for (w, a), b in zip(r, n) if w >= wmin)
rec = json.load(open(new))
t = rec.get("wall_time_s", 0)
print(f"{label:58s} max rel. diff (w >= {wmin}) {err:.2e}   run {t:.2f} s")
PY
}

low=("emin 0" "emax 0.6" "Ne 31" "Nw 601" "beta 200" "eta 0.005" "Interaction F")
for mu in 0 0.3; do
    run_case "grid-$mu" "${low[@]}" "mu $mu" "Nk 8192" "Method density"
    for Nt in 0 96 192; do
        extra=(); [ "$Nt" != 0 ] && extra=("Nt $Nt")
        run_case "cont-$mu-$Nt" "${low[@]}" "mu $mu" "Method continuum" "Quadrature window" "${extra[@]}"
        compare "grid-$mu" "cont-$mu-$Nt" 0.05 "eta 0.005 beta 200 mu $mu, Nt ${Nt/#0/default}"
    done
done
high=("emin 0" "emax 8" "Ne 41" "Nw 2201" "beta 20" "eta 0.01" "mu 0.3" "Interaction F")
run_case grid-high "${high[@]}" "Nk 3072" "Method density"
for Nt in 0 128 256 512; do
    extra=(); [ "$Nt" != 0 ] && extra=("Nt $Nt")
    run_case "cont-high-$Nt" "${high[@]}" "Method continuum" "Quadrature window" "${extra[@]}"
    compare grid-high "cont-high-$Nt" 3 "eta 0.01 beta 20 mu 0.3, Nt ${Nt/#0/default}"
done
for pair in "0.01 2048" "0.002 8192"; do
    set -- $pair
    indep=("emin 0" "emax 0.3" "Ne 16" "Nw 1201" "beta 200" "eta $1" "mu 0" "Interaction F")
    run_case "grid-eta-$1" "${indep[@]}" "Nk $2" "Method density"
    run_case "cont-eta-$1" "${indep[@]}" "Method continuum" "Quadrature window"
    compare "grid-eta-$1" "cont-eta-$1" 0 "eta $1 beta 200 mu 0 (grid Nk $2), default mesh"
done
