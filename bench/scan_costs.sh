#!/usr/bin/env bash
# What a scan costs against one single run of its first point: a 100-point
# (mu, beta) scan of examples/weyl (15 frequencies) at eta 1e-3 on the
# continuum road (its own mesh, and the default mesh Nt 768), and at eta
# 0.005 on the density road at Nk 2048 (Nw 601); one thread, pinned to one
# core, single runs and scans alternated in one session. Prints each run's
# wall time and its road's build time from the records.
#   bench/scan_costs.sh [core] [cases]   cases: any of low768 default768 density (default: all)
# OPTCOND=path another binary.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/mpi-env.sh"
bin=${OPTCOND:-$top/build/optcond}
[ -x "$bin" ] || { echo "error: no $bin: run scripts/build.sh" >&2; exit 1; }
core=${1:-$(( $(nproc) - 1 ))}
cases=${2:-"low default768 density"}
py=/usr/bin/python3
[ -x "$py" ] || py=python3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export OMP_NUM_THREADS=1

setup() {  # setup NAME EXTRA-KEYS...: one/ (the first point alone) and scan/
  local name=$1; shift
  mkdir -p "$dir/$name/one" "$dir/$name/scan"
  sed -e 's/^eta .*/eta 1e-3/' "$top/examples/weyl/param.dat" > "$dir/$name/base"
  for kv in "$@"; do
    key=${kv%% *}
    if grep -q "^$key " "$dir/$name/base"; then sed -i "s/^$key .*/$kv/" "$dir/$name/base"; else echo "$kv" >> "$dir/$name/base"; fi
  done
  sed -e 's/^mu .*/mu -0.1/' -e 's/^beta .*/beta 200/' "$dir/$name/base" > "$dir/$name/one/param.dat"
  (cat "$dir/$name/base"; echo "Scan T") > "$dir/$name/scan/param.dat"
  "$py" "$top/scripts/make_scan.py" mu=-0.1:0.1:10 beta=200:2000:10 -o "$dir/$name/scan/scan.dat"
}
timed() {  # timed DIR LABEL
  (cd "$1" && taskset -c "$core" "$bin" > stdout.txt 2> stderr.txt) || { cat "$1/stderr.txt" >&2; exit 1; }
  "$py" - "$1/test.json" "$2" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
build = (d.get("continuum", {}).get("densities", {}).get("build_seconds")
         or d.get("density", {}).get("build_s"))
print(f"{sys.argv[2]:<22} wall_s {d['wall_time_s']:8.3f}  build_s {build if build is None else round(build, 3)}"
      f"  points {len(d.get('points', [])) or 1}")
PY
}
for c in $cases; do
  case $c in
    low) setup low ;;
    default768) setup default768 "Nt 768" ;;
    density) setup density "eta 0.005" "Method density" "Nk 2048" "Nw 601" ;;
    *) echo "error: unknown case $c" >&2; exit 1 ;;
  esac
  timed "$dir/$c/one" "$c single"
  timed "$dir/$c/scan" "$c scan"
  timed "$dir/$c/one" "$c single"
done
