#!/usr/bin/env bash
# The timings the documentation quotes: each shipped example run as its
# tutorial runs it, whole (start-up included), with the machine it ran on.
#   bench/example_timings.sh [build dir]   (default build)
# Prints per run the processes x threads, the wall time of the whole job,
# the time of the run itself from its record (wall_time_s), the build of the
# densities within it (density and continuum roads) and the peak memory of
# process 0. One run each: on a shared machine, run it twice and
# compare before quoting a figure.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$top/build}" && pwd)/optcond
[ -x "$bin" ] || { echo "error: no $bin: run scripts/build.sh" >&2; exit 1; }
. "$top/scripts/mpi-env.sh"
. "$top/bench/machine.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/optcond-timings.XXXXXX")
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3
[ -x "$py" ] || py=python3

# time_example NAME EXAMPLE P T [KEY VALUE]...: one run of EXAMPLE on P
# processes of T threads, with the keys given replaced.
time_example() {
  local name=$1 example=$top/examples/$2 np=$3 threads=$4 d=$work/$1
  shift 4
  mkdir -p "$d"
  cp "$example"/param.dat "$d"/
  [ -f "$example/Region1_SelfEnRA.dat" ] && cp "$example/Region1_SelfEnRA.dat" "$d"/
  while [ $# -ge 2 ]; do sed -i "s/^$1 .*/$1 $2/" "$d/param.dat"; shift 2; done
  local start ms
  start=$(date +%s%N)
  (cd "$d" && OMP_NUM_THREADS=$threads mpirun --oversubscribe --bind-to none -x OMP_NUM_THREADS \
     -np "$np" "$bin" > stdout.txt 2> stderr.txt) || { cat "$d/stderr.txt" >&2; exit 1; }
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  "$py" - "$d/test.json" "$name" "$np" "$threads" "$ms" <<'PY'
import json, sys
path, name, np, threads, ms = sys.argv[1:]
r = json.load(open(path))
build = r.get("density", {}).get("build_s")
if build is None:
    build = r.get("continuum", {}).get("densities", {}).get("build_seconds")
build = "" if build is None else f"{build:.2f}"
print(f"{name:28s} {np:>2s} x {threads:<2s} {int(ms) / 1000:9.2f} {r['wall_time_s']:9.2f} "
      f"{build:>9s} {r['peak_memory_bytes'] / 2**20:9.0f}")
PY
}

machine_line
printf '%-28s %7s %9s %9s %9s %9s\n' run 'P x T' wall_s run_s build_s peak_MiB
time_example free free 2 1
time_example "free, Method direct" free 2 1 Method direct
time_example interacting interacting 4 1
time_example weyl weyl 1 1
time_example weyl-clean weyl-clean 1 1
for Nk in 1024 2048 4096; do
  time_example "density-study Nk=$Nk" density-study 1 4 Nk "$Nk"
done
