#!/usr/bin/env bash
# Every cost figure the documentation quotes, with the machine it was taken on:
#   bench/example_timings.sh [build dir] [rounds]   (default build, 3 rounds)
# 1. Each shipped example as its tutorial runs it, whole (start-up included):
#    processes x threads, the wall time of the mpirun job, the run's own time
#    from its record (wall_time_s), the densities' build within it, and the
#    peak resident memory of process 0 (the record's peak_memory_bytes).
# 2. Each road on one process of one thread: the cost of one energy point,
#    from two runs of one input that differ only in Ne (start-up, builds and
#    the f-sum rule's pass cancel), and what is left, the run's fixed cost;
#    the density road's build per grid point; the MPI start-up.
# 3. The density road against the direct sum (bench/density_costs.sh, on
#    the last core).
# 4. What the docs quote from these for runs too long to make: the direct sum
#    of the density study at Nk = 4096, the density road's build at the grid
#    the Weyl-node study would need (the Nk its own check asks for).
# 5. sigma_xx against sigma_zz and Bands T against F on each road, one
#    thread, from bench_trace and bench_density.
# 6. The continuum road's fixed cost with its density cache: examples/free's
#    inputs on the continuum road (the default mesh) with an empty cache and
#    with the densities kept by the run before; examples/weyl likewise.
# Every other run has the cache off (OPTCOND_CACHE=off), so that its fixed
# cost holds the build; the cache of section 6 is the script's own.
# Another job can only slow a run down: on a shared machine every time is the
# least of the rounds (each round runs everything once), the memory the
# largest. Needs GNU time at /usr/bin/time (for bench/density_costs.sh).
# TIMINGS_CORE=c runs every job pinned to core c (taskset; the jobs of more
# than one process or thread then share it, and MPI's waiting processes
# take its time: pin with TIMINGS_SECTIONS="2 6", the one-thread sections).
# TIMINGS_SECTIONS="2 6" runs only the sections named (default all; 4 needs 1 and 3).
set -euo pipefail
shopt -s inherit_errexit
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
rounds=${2:-3}
bin=$build/optcond
[ -x "$bin" ] || { echo "error: no $bin: run scripts/build.sh" >&2; exit 1; }
for b in bench_trace bench_density; do
  [ -x "$build/bench/$b" ] ||
    { echo "error: no $build/bench/$b: build with the benchmarks (-DOPTCOND_BENCH=ON)" >&2; exit 1; }
done
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "error: rounds \"$rounds\" is not a positive count" >&2; exit 1; }
. "$top/scripts/mpi-env.sh"
. "$top/bench/machine.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/optcond-timings.XXXXXX")
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3
[ -x "$py" ] || py=python3
cache=off
sections=" ${TIMINGS_SECTIONS:-1 2 3 4 5 6} "
wanted() { [[ $sections == *" $1 "* ]]; }
pin=()
[ -n "${TIMINGS_CORE:-}" ] && pin=(taskset -c "$TIMINGS_CORE")

# run NAME EXAMPLE P T [KEY=VALUE | KEY=]...: one run of examples/EXAMPLE on
# P processes of T threads, its param.dat with KEY set to VALUE (or removed);
# its figures are appended to $work/runs.jsonl, with $section.
run() {
  local name=$1 example=$top/examples/$2 np=$3 threads=$4 d kv key start ms
  shift 4
  d=$(mktemp -d "$work/run.XXXXXX")
  cp "$example"/param.dat "$d"/
  [ -f "$example/Region1_SelfEnRA.dat" ] && cp "$example/Region1_SelfEnRA.dat" "$d"/
  for kv in "$@"; do
    key=${kv%%=*}
    sed -i "/^$key /d" "$d/param.dat"
    [ -z "${kv#*=}" ] || echo "$key ${kv#*=}" >> "$d/param.dat"
  done
  start=$(date +%s%N)
  (cd "$d" && OMP_NUM_THREADS=$threads OPTCOND_CACHE=$cache "${pin[@]}" mpirun --oversubscribe --bind-to none \
     -x OMP_NUM_THREADS -x OPTCOND_CACHE -np "$np" "$bin" > stdout.txt 2> stderr.txt) ||
    { echo "error: run \"$name\" failed in $d:" >&2; cat "$d/stderr.txt" >&2; exit 1; }
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  "$py" - "$d" "$name" "$np" "$threads" "$ms" "$section" >> "$work/runs.jsonl" <<'PY'
import json, sys
d, name, np, threads, ms, section = sys.argv[1:]
r = json.load(open(d + "/test.json"))
build = r.get("density", {}).get("build_s")
if build is None:
    build = r.get("continuum", {}).get("densities", {}).get("build_seconds")
print(json.dumps({"name": name, "section": int(section), "P": int(np), "T": int(threads), "wall": int(ms) / 1000,
                  "run": r["wall_time_s"], "build": build, "peak": r["peak_memory_bytes"],
                  "points": sum(x.get("energy_points", 0) for x in r["results"]),
                  "mesh": r.get("continuum", {}).get("densities", {}).get("mesh"),
                  "nodes": r.get("density", {}).get("nodes"),
                  "Nk": int(r["inputs"]["parameters"].get("Nk", 0)),
                  "stderr": open(d + "/stderr.txt").read()}))
PY
  rm -rf "$d"
}

machine_line > "$work/machine_before"
window=(Quadrature=window)
for ((round = 0; round < rounds; ++round)); do
  # 1. The examples as their tutorials run them.
  section=1
  if wanted 1; then
    run "free" free 2 1
    run "free, \`Method direct\`" free 2 1 Method=direct
    run "interacting" interacting 4 1
    run "weyl" weyl 1 1
  fi
  if wanted 1 || wanted 2; then
    run "weyl, \`Quadrature window\`, \`Nw 8001\`" weyl 1 1 "${window[@]}" Nw=8001
  fi
  if wanted 1; then
    run "weyl-clean" weyl-clean 1 1
    for Nk in 1024 2048 4096; do
      run "density-study, Nk = $Nk" density-study 1 4 Nk=$Nk
    done
  fi
  # 2. The roads on one thread, each input also with Ne 2 (both ends of its
  # frequencies, so that the continuum road chooses the same mesh).
  section=2
  if wanted 2; then
    run "density 1x1" density-study 1 1
    run "density 1x1 Ne 2" density-study 1 1 Ne=2
    run "weyl window Ne 2" weyl 1 1 "${window[@]}" Nw=8001 Ne=2
    run "continuum free window" free 1 1 Method=continuum "${window[@]}" Nk= cut=
    run "continuum free window Ne 2" free 1 1 Method=continuum "${window[@]}" Nk= cut= Ne=2
  fi
  # 6. The density cache: empty, then warm.
  section=6
  if wanted 6; then
    cache=$work/cache
    rm -rf "$cache"
    run "continuum free, cold cache" free 1 1 Method=continuum Nk= cut=
    run "continuum free, warm cache" free 1 1 Method=continuum Nk= cut=
    rm -rf "$cache"
    run "weyl, cold cache" weyl 1 1
    run "weyl, warm cache" weyl 1 1
    cache=off
  fi
done
# The Nk the Weyl-node study's own check asks for (a grid far too small, one point).
if wanted 4; then
  run "weyl grid check" weyl 1 1 Method=direct Nk=16 Ne=1 "${window[@]}" Nw=11
fi

# 3. The density road against the direct sum.
if wanted 3; then
  ROUNDS=$rounds OPTCOND=$bin bash "$top/bench/density_costs.sh" ${TIMINGS_CORE:-} > "$work/density_costs.txt"
fi

# 5. The components and the band split, per point of each road, one thread.
bench() {
  local out=$1; shift
  OMP_NUM_THREADS=1 "${pin[@]}" "$@" --benchmark_repetitions="$rounds" --benchmark_format=json \
    > "$work/$out" 2> "$work/bench.err" ||
    { echo "error: $* failed:" >&2; cat "$work/bench.err" >&2; exit 1; }
}
if wanted 5; then
  bench trace.json "$build/bench/bench_trace" --benchmark_filter='^(zz|xx)(-bands)?/'
  bench density.json "$build/bench/bench_density" --benchmark_filter='^(density_point_of|continuum_point)/'
fi

cat "$work/machine_before"
echo "# least of $rounds rounds (peak memory: the largest); $(basename "$0") $*"
"$py" - "$work" "$sections" <<'PY'
import json, os, re, sys
work = sys.argv[1]
wanted = set(sys.argv[2].split())
runs = [json.loads(l) for l in open(work + "/runs.jsonl")]
least, walls = {}, {}
for r in runs:
    walls.setdefault(r["name"], []).append(r["wall"])
    b = least.setdefault(r["name"], dict(r))
    for k in ("wall", "run", "build"):
        if r[k] is not None:
            b[k] = min(b[k], r[k])
    b["peak"] = max(b["peak"], r["peak"])
L = least

if "1" in wanted:
    print("\n1. The examples ([the table](docs/tutorials/README.md#timings)):\n")
    print("| run | P × T | wall_s | run_s | build_s | peak MiB |")
    print("|---|---|---|---|---|---|")
    for name, r in L.items():
        if r["section"] != 1:
            continue
        build = "" if r["build"] is None else f"{r['build']:.2f}"
        print(f"| {name} | {r['P']} × {r['T']} | {r['wall']:.2f} | {r['run']:.2f} | {build} | {r['peak'] / 2**20:.0f} |")
    spread = max((max(w) / min(w), n) for n, w in walls.items() if L[n]["section"] == 1)
    print(f"\nWall times between rounds: up to {spread[0]:.2f} x the least ({spread[1]}: "
          f"{min(walls[spread[1]]):.2f}–{max(walls[spread[1]]):.2f} s)")


def per_point(full, small):
    """Seconds per energy point and the fixed cost of the input."""
    f, s = L[full], L[small]
    p = (f["run"] - s["run"]) / (f["points"] - s["points"])
    return p, s["run"] - s["points"] * p


if "2" in wanted:
    print("\n2. The roads on one process of one thread:\n")
    start = min(r["wall"] - r["run"] for r in L.values() if r["P"] == 1)
    print(f"- MPI start-up and exit (the job's wall time less the run's own), least: {start:.2f} s")
    for label, full, small in (("mesh 128 (examples/weyl, Quadrature window, Nw 8001)",
                                "weyl, `Quadrature window`, `Nw 8001`", "weyl window Ne 2"),
                               ("mesh 768, the default (examples/free, Method continuum, Quadrature window)",
                                "continuum free window", "continuum free window Ne 2")):
        p, fixed = per_point(full, small)
        mesh = L[full]["mesh"]
        print(f"- continuum, {label}: {p * 1e6:.1f} µs per energy point; fixed cost {fixed:.2f} s, "
              f"of it the densities' build at Nt = {mesh} {L[full]['build']:.2f} s")
    p, fixed = per_point("density 1x1", "density 1x1 Ne 2")
    d = L["density 1x1"]
    build_ns = d["build"] / (d["Nk"]**3 / 32) * 1e9
    print(f"- density, examples/density-study (Nk = {d['Nk']}, {d['nodes']} nodes): {p * 1e6:.0f} µs per energy point; "
          f"fixed cost {fixed:.2f} s, of it the build {d['build']:.2f} s = {build_ns:.1f} ns per reduced grid point "
          f"(Nk³/32); the whole run {d['run']:.2f} s for {d['points']} energy points")

if "6" in wanted:
    print("\n6. The continuum road with its density cache, one process of one thread:\n")
    print("| run | wall_s | run_s | wall_s − run_s (MPI start-up and exit) |")
    print("|---|---|---|---|")
    for name, r in L.items():
        if r["section"] == 6:
            print(f"| {name} | {r['wall']:.2f} | {r['run']:.2f} | {r['wall'] - r['run']:.2f} |")

if "3" in wanted:
    print("\n3. The density road against the direct sum (bench/density_costs.sh):\n")
    costs = open(work + "/density_costs.txt").read()
    print(costs.rstrip())
    direct = re.search(r"^\(b\) direct\s+Nk=256\S*.*?\s([\d.]+)\s+[\d.]+\s+[\d.]+$", costs, re.M)
    direct_s = float(direct.group(1))
    points_b = 31 * 601  # case (b): Ne x Nw

if {"1", "2", "3", "4"} <= wanted:
    print("\n4. Derived:\n")
    free, direct_free = L["free"], L["free, `Method direct`"]
    print(f"- examples/free with Method direct: {direct_free['run'] / free['run']:.1f} x the run's own time, "
          f"{direct_free['wall'] / free['wall']:.1f} x the job's")
    ms = direct_s / points_b * 1e3
    print(f"- direct at Nk = 256: {ms:.2f} ms per energy point ({direct_s:.2f} s / {points_b}); "
          f"at Nk = 64 {ms / 64 * 1e3:.1f} µs")
    print(f"- the density study's direct sum at Nk = 4096: {ms:.2f} ms x 4096³/256³ x {d['points']} "
          f"= {ms * 1e-3 * 4096 * d['points'] / 3600:.1f} core-hours")
    check = L["weyl grid check"]["stderr"]
    need = int(re.search(r"momentum grid Nk = \d+ .*?use Nk >= (\d+)", check).group(1))
    days = build_ns * 1e-9 * need**3 / 32 / 86400
    print(f"- the Weyl-node study (eta 1e-4) asks for Nk >= {need}: the density road's build alone "
          f"{need}³/32 x {build_ns:.1f} ns = {days:.0f} core-days")

if "5" in wanted:
    print("\n5. sigma_xx / sigma_zz and Bands T / F, one thread (bench_trace, bench_density):\n")


def fastest(path):
    best = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type") == "iteration":
            best[b["run_name"]] = min(best.get(b["run_name"], float("inf")), b["real_time"])
    return best


def span(values):
    lo, hi = min(values), max(values)
    return f"{lo:.2f}" if f"{lo:.2f}" == f"{hi:.2f}" else f"{lo:.2f}–{hi:.2f}"


if "5" in wanted:
    t = fastest(work + "/trace.json")
    cases = [f"{s}/w0.5/Nk{n}" for s in ("free", "int") for n in (64, 192)]
    xx = [t[f"xx/{c}"] / t[f"zz/{c}"] for c in cases]
    bands = [t[f"{k}-bands/{c}"] / t[f"{k}/{c}"] for k in ("zz", "xx") for c in cases]
    dens = fastest(work + "/density.json")
    print("| road | σ_xx / σ_zz | with `Bands T` / without |")
    print("|---|---|---|")
    print(f"| direct, per grid point (Nk 64, 192; free and interacting) | {span(xx)} | {span(bands)} |")
    for road, name in (("density, per energy point (240 001 nodes)", "density_point_of/{c}/{b}/240001"),
                       ("continuum, per energy point", "continuum_point/{c}/{b}")):
        x = dens[name.format(c=1, b=0)] / dens[name.format(c=0, b=0)]
        b = [dens[name.format(c=c, b=1)] / dens[name.format(c=c, b=0)] for c in (0, 1)]
        print(f"| {road} | {x:.2f} | {span(b)} |")

PY
echo "# load after: $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%Y-%m-%d %H:%M UTC')"
