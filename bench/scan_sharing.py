#!/usr/bin/env python3
"""How a scan's work is best shared over MPI processes: each point's energies
(what the program does) or the points themselves (an estimate).

A 24-point (mu, beta) scan of examples/weyl (15 frequencies): on the density
road at Nk 128 (eta 0.05, Nw 601) and on the continuum road (eta 1e-3, its
own mesh). All runs on one core (taskset), one thread, the process counts
alternated in rounds, so that a run's wall time is the CPU work of the whole
layout: P processes sharing each point's energies cost P x (the parallel
wall) when the work is perfectly shared, and their excess over the
one-process run is the layout's overhead. The ranks yield the core while
they wait (mpi_yield_when_idle): spinning, they would take its time from the
rank that works (seen: 50 s for the continuum scan at 4 processes against
13.7 s yielding), which says nothing of a run on its own cores.

The estimate for points over processes comes from each point run alone (a
one-point scan): its wall time less the run's fixed part (start, road build,
output), that part being (sum of the single points - the 24-point scan) / 23.
Point i goes to process i mod P; a process's wall is the fixed part plus its
points, the layout's wall the largest of them, and its one-core work the
fixed part times P plus every point.

    bench/scan_sharing.py build/optcond [--core 7] [--rounds 3] [--roads density continuum]

(--core 4-7: the runs on those cores instead, for the layouts' real parallel wall.)

prints, per road and P: the measured one-core wall of the current layout
(median over rounds), that divided by P (its parallel wall if nothing waits),
and the points layout's estimated parallel wall and one-core work.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def setup(where, road):
    with open(os.path.join(TOP, "examples", "weyl", "param.dat")) as f:
        lines = [l for l in f.read().splitlines() if l.strip()]
    keys = {l.split()[0]: l for l in lines}
    if road == "density":
        keys["eta"] = "eta 0.05"
        keys["Method"] = "Method density"
        keys["Nk"] = "Nk 128"
        keys["Nw"] = "Nw 601"
    else:
        keys["eta"] = "eta 1e-3"
    keys["Scan"] = "Scan T"
    os.makedirs(where, exist_ok=True)
    with open(os.path.join(where, "param.dat"), "w") as f:
        f.write("\n".join(keys.values()) + "\n")
    subprocess.run([sys.executable, os.path.join(TOP, "scripts", "make_scan.py"), "mu=-0.1:0.1:4",
                    "beta=200:2000:6", "-o", os.path.join(where, "scan.dat")], check=True)


def run(optcond, where, core, processes):
    for name in ("test.dat", "test.json", "spectra.dat"):
        if os.path.exists(os.path.join(where, name)):
            os.remove(os.path.join(where, name))
    env = dict(os.environ, OMP_NUM_THREADS="1", OMPI_ALLOW_RUN_AS_ROOT="1",
               OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1", OMPI_MCA_hwloc_base_binding_policy="none",
               OMPI_MCA_mpi_yield_when_idle="1")
    command = ["taskset", "-c", str(core)]
    if processes > 1:
        command += ["mpirun", "--oversubscribe", "--bind-to", "none", "-np", str(processes)]
    r = subprocess.run(command + [optcond], cwd=where, env=env, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"optcond failed in {where}:\n{r.stderr}")
    with open(os.path.join(where, "test.json")) as f:
        return json.load(f)["wall_time_s"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("optcond")
    ap.add_argument("--core", default="7", help="the core (or a taskset list of cores) every run is pinned to")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--roads", nargs="+", default=["density", "continuum"])
    a = ap.parse_args()
    optcond = os.path.abspath(a.optcond)
    counts = [1, 2, 4]
    with tempfile.TemporaryDirectory() as top:
        for road in a.roads:
            scan = os.path.join(top, road, "scan")
            setup(scan, road)
            with open(os.path.join(scan, "scan.dat")) as f:
                header, *points = f.read().splitlines()
            singles = []
            for i, line in enumerate(points):
                one = os.path.join(top, road, f"point{i}")
                os.makedirs(one)
                shutil.copy(os.path.join(scan, "param.dat"), one)
                with open(os.path.join(one, "scan.dat"), "w") as f:
                    f.write(header + "\n" + line + "\n")
                singles.append(one)
            walls = {P: [] for P in counts}
            point_walls = [[] for _ in points]
            for _ in range(a.rounds):
                for P in counts:
                    walls[P].append(run(optcond, scan, a.core, P))
                for i, one in enumerate(singles):
                    point_walls[i].append(run(optcond, one, a.core, 1))
            W = {P: statistics.median(walls[P]) for P in counts}
            t = [statistics.median(w) for w in point_walls]
            fixed = max(0.0, (sum(t) - W[1]) / (len(t) - 1))
            cost = [x - fixed for x in t]
            print(f"# {road}: 24-point scan, one core ({a.core}), medians of {a.rounds} rounds; "
                  f"fixed part {fixed:.3f} s, points {min(cost):.3f}..{max(cost):.3f} s (sum {sum(cost):.3f} s)")
            print("# P  energies:one_core_wall  energies:wall/P  points:est_parallel_wall  points:est_one_core_work")
            for P in counts:
                loads = [sum(cost[i] for i in range(p, len(cost), P)) for p in range(P)]
                print(f"{P}  {W[P]:9.3f}  {W[P] / P:9.3f}  {fixed + max(loads):9.3f}  {fixed * P + sum(cost):9.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
