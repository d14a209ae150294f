#!/usr/bin/env bash
# The continuum road with its default adaptive energy integral against
# references converged in every parameter: the density road with the
# adaptive integral at tol 1e-9 on a grid of Nk = 30/eta (Nk eta = 30, where
# the grid sum no longer moves), over a table of free cases from beta 2 to
# 360 and eta 0.005 to 0.4. Prints per case the largest relative difference
# below and above w = 3, relative to max(|sigma|, 1e-3 max |sigma|), and the
# estimate of the road at tol 1e-6 against its value at tol 1e-10. Usage:
#   bench/continuum_adaptive_table.sh [build dir] [threads]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$top/build}" && pwd)/optcond
threads=${2:-$(getconf _NPROCESSORS_ONLN)}
work=$(mktemp -d "${TMPDIR:-/tmp}/optcond-adaptive.XXXXXX")
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3
[ -x "$py" ] || py=python3
. "$top/bench/machine.sh"
machine_line
echo "# $threads threads"
printf '%-34s %10s %10s %12s\n' "case (beta eta mu)" "w < 3" "w >= 3" "est/true"
# beta eta mu
while read -r beta eta mu; do
    Nk=$(awk -v e="$eta" 'BEGIN { n = int(30 / e + 0.999); print n + n % 2 }')
    common=("emin 0" "emax 6" "Ne 7" "beta $beta" "eta $eta" "mu $mu" "Interaction F")
    run_case ref "${common[@]}" "Nk $Nk" "Method density" "Quadrature adaptive" "tol 1e-9"
    run_case road "${common[@]}" "Method continuum"
    run_case fine "${common[@]}" "Method continuum" "tol 1e-10"
    "$py" - "$work" "$beta $eta $mu (Nk $Nk)" <<'PY'
import json, sys
work, label = sys.argv[1], sys.argv[2]
def res(n): return json.load(open(f"{work}/{n}/test.json"))["results"]
ref, road, fine = res("ref"), res("road"), res("fine")
big = max(abs(r["sigma"]) for r in ref)
def err(a, b): return abs(a - b) / max(abs(b), 1e-3 * big)
low = max(err(x["sigma"], r["sigma"]) for x, r in zip(road, ref) if r["w"] < 3)
high = max((err(x["sigma"], r["sigma"]) for x, r in zip(road, ref) if r["w"] >= 3), default=0)
# the estimate against the true error of the integral (same road at tol 1e-10)
ratio = min(x["error_estimate"] / max(abs(x["sigma"] - f["sigma"]), 1e-300) for x, f in zip(road, fine))
print(f"{label:34s} {low:10.2e} {high:10.2e} {ratio:12.2e}")
PY
done <<'CASES'
2 0.4 0.3
5 0.2 0
20 0.1 0
20 0.05 0.3
50 0.05 0.5
100 0.02 -0.2
360 0.01 0.1
200 0.005 0
CASES
