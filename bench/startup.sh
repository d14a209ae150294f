#!/usr/bin/env bash
# Where the start-up of a run goes: examples/weyl on one process of one
# thread under mpirun, its densities read from a cache the script primes,
# with Open MPI's default point-to-point layer and with `--mca pml ob1`.
# A preloaded shim (built here with mpicc) stamps the process's start, the
# entry and end of MPI_Init and of MPI_Finalize; the first line of standard
# output and the job's end are stamped as they come. Times from mpirun's start.
#   bench/startup.sh [build dir] [rounds] [core]   (default build, 3 rounds, the last core)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
rounds=${2:-3}
core=${3:-$(( $(nproc) - 1 ))}
bin=$build/optcond
[ -x "$bin" ] || { echo "error: no $bin: run scripts/build.sh" >&2; exit 1; }
command -v mpicc > /dev/null || { echo "error: needs mpicc (the MPI compiler wrapper)" >&2; exit 1; }
. "$top/scripts/mpi-env.sh"
. "$top/bench/machine.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/optcond-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3
[ -x "$py" ] || py=python3
cat > "$work/shim.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <mpi.h>
#include <stdio.h>
#include <time.h>
static double now(void) { struct timespec t; clock_gettime(CLOCK_REALTIME, &t); return t.tv_sec + 1e-9 * t.tv_nsec; }
__attribute__((constructor)) static void loaded(void) { fprintf(stderr, "T loaded %.6f\n", now()); }
int MPI_Init_thread(int* c, char*** v, int r, int* p)
{
    double t0 = now();
    int (*f)(int*, char***, int, int*) = dlsym(RTLD_NEXT, "MPI_Init_thread");
    int x = f(c, v, r, p);
    fprintf(stderr, "T init %.6f %.6f\n", t0, now());
    return x;
}
int MPI_Init(int* c, char*** v)
{
    double t0 = now();
    int (*f)(int*, char***) = dlsym(RTLD_NEXT, "MPI_Init");
    int x = f(c, v);
    fprintf(stderr, "T init %.6f %.6f\n", t0, now());
    return x;
}
int MPI_Finalize(void)
{
    double t0 = now();
    int (*f)(void) = dlsym(RTLD_NEXT, "MPI_Finalize");
    int x = f();
    fprintf(stderr, "T fin %.6f %.6f\n", t0, now());
    return x;
}
C
mpicc -shared -fPIC -O2 -o "$work/shim.so" "$work/shim.c" -ldl
cp "$top/examples/weyl/param.dat" "$work/"
export OMP_NUM_THREADS=1 OPTCOND_CACHE=$work/cache
(cd "$work" && mpirun --bind-to none -np 1 -x OMP_NUM_THREADS -x OPTCOND_CACHE "$bin" > /dev/null 2>&1)  # primes the cache
machine_line
echo "# $(basename "$0") $*: seconds from mpirun's start, least–most of $rounds rounds, pinned to core $core"
for ((round = 0; round < rounds; ++round)); do
  for pml in default ob1; do
    extra=()
    [ $pml = ob1 ] && extra=(--mca pml ob1)
    (cd "$work" && "$py" - "$pml" taskset -c "$core" mpirun --bind-to none -np 1 "${extra[@]}" \
        -x LD_PRELOAD="$work/shim.so" -x OMP_NUM_THREADS -x OPTCOND_CACHE "$bin" <<'PY'
import subprocess, sys, time
pml, cmd = sys.argv[1], sys.argv[2:]
t0 = time.time()
p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
first = None
for line in p.stdout:
    first = first or time.time()
err = p.stderr.read()
p.wait()
end = time.time()
ev = {l.split()[1]: [float(x) - t0 for x in l.split()[2:]] for l in err.splitlines() if l.startswith("T ")}
if p.returncode or "init" not in ev:
    sys.exit("error: the run failed: " + err)
print(pml, ev["loaded"][0], ev["init"][0], ev["init"][1], first - t0, ev["fin"][0], ev["fin"][1], end - t0)
PY
    ) >> "$work/stamps.txt"
  done
done
"$py" - "$work/stamps.txt" <<'PY'
import sys
rows = {}
for line in open(sys.argv[1]):
    w = line.split()
    rows.setdefault(w[0], []).append([float(x) for x in w[1:]])
print("| pml | process started | MPI_Init | first line | the run (first line to MPI_Finalize) | MPI_Finalize | mpirun's exit | whole job |")
print("|---|---|---|---|---|---|---|---|")
for pml, rs in rows.items():
    least = lambda f: min(f(r) for r in rs)
    most = lambda f: max(f(r) for r in rs)
    span = lambda f: f"{least(f):.3f}–{most(f):.3f}"
    print(f"| {pml} | {span(lambda r: r[0])} | {span(lambda r: r[2] - r[1])} | {span(lambda r: r[3])} | "
          f"{span(lambda r: r[4] - r[3])} | {span(lambda r: r[5] - r[4])} | {span(lambda r: r[6] - r[5])} | {span(lambda r: r[6])} |")
PY
