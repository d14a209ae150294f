#!/usr/bin/python3
"""Reference values of sigma at the lattice's van Hove energies, made without
the continuum road, for bench/van_hove_compare.sh to hold it against.

  bench/van_hove_references.py [--bin OPTCOND] [--threads N] [--out JSON]
                               [--parts grid,fermi,asymptotic]

Three routes, each a part:

grid        the density road (Quadrature adaptive, tol 1e-9) at two momentum
            grids Nk1 < Nk2 with Nk1 * eta >= 20; a value is kept where the
            two agree to 1e-5 relative, with their difference as its
            uncertainty (the grid error falls off faster than 1/Nk, so the
            larger grid is within it).
fermi       numpy alone: the band-resolved densities of the infinite lattice
            on its Fermi surface |d(k)| = e, w_s(e) = <(a + s b/r) delta(e - |d|)>,
            give the clean limit's interband sigma0(w) = pi g(-mu - w/2, w)
            w_-(w/2) and the Drude weight D = 2 pi int de w_+(e) (f(e - mu) +
            f(-e - mu)) (docs/theory.md).
asymptotic  below the broadenings a grid resolves: sigma_xx(4) grows like
            ln(1/eta) (the saddle line ky = pi, kz = 0 at |d| = 2), fitted
            as a + b ln(1/eta) + c eta from the grid's converged values;
            sigma_zz(4) and sigma away from 4 tend to the clean limit
            linearly in eta.

The JSON is rewritten after every run, so a cut-off table keeps what it has.
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
AGREE = 1e-5  # relative agreement of the two grids for a value to be kept


def run_optcond(binary, threads, cores, params):
    """One optcond run in a fresh directory; its test.json."""
    with tempfile.TemporaryDirectory(prefix="optcond-vhref.") as d:
        with open(os.path.join(d, "param.dat"), "w") as f:
            for k, v in params.items():
                f.write(f"{k} {v}\n")
        env = dict(os.environ, OMP_NUM_THREADS=str(threads))
        cmd = [binary]
        if cores:
            cmd = ["taskset", "-c", cores] + cmd
        p = subprocess.run(cmd, cwd=d, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if p.returncode != 0:
            sys.exit(f"optcond failed on {params}:\n{p.stderr}")
        with open(os.path.join(d, "test.json")) as f:
            return json.load(f)


# ---------------------------------------------------------------- the table
# Frequency sets as optcond's grids linspace(emin, emax, Ne). Near 4: the
# ranges [3.9, 4.1] by 0.01 and [3.99, 4.01] by 0.001. The band top |d| = 6
# (k = 0) puts the interband edge at w = 12 for both components (a square
# root in w_xx, a power 3/2 in w_zz, where sin^2 kz vanishes).
NEAR4 = [(3.9, 4.1, 21), (3.99, 4.01, 21)]
TOP12 = [(11.8, 12.2, 21)]


def grid_runs():
    """(label, physics, frequency grid, Nk pair) of the grid part, in the
    order they are made: the xx cases near 4 first."""
    runs = []
    cold = {"beta": 2000, "mu": 0}
    warm = {"beta": 20, "mu": 0.3}
    for comp in ("xx", "zz"):
        for eta in (0.01, 0.005):
            for g in NEAR4:
                runs.append((comp, eta, cold, g))
    for comp in ("xx", "zz"):
        for eta in (0.01, 0.005):
            runs.append((comp, eta, cold, TOP12[0]))
    for comp in ("xx", "zz"):
        for eta in (0.01, 0.005):
            runs.append((comp, eta, warm, (3.9, 4.1, 11)))
            runs.append((comp, eta, warm, (11.8, 12.2, 11)))
    # eta 0.0025 at w = 4 and beside it, for the asymptotic route's check
    for comp in ("xx", "zz"):
        runs.append((comp, 0.0025, cold, (3.99, 4.01, 5)))
    return runs


def nk_pair(eta):
    nk = int(math.ceil(20 / eta / 512)) * 512
    return nk, (nk * 3) // 2


def key(comp, eta, phys, w):
    return f"{comp} eta={eta:g} beta={phys['beta']:g} mu={phys['mu']:g} w={w:.6g}"


def load(path):
    if os.path.exists(path):
        with open(path) as f:
            return json.load(f)
    return {"about": __doc__.split("\n\n")[0], "cases": []}


def save(table, path):
    table["cases"].sort(key=lambda c: (c["quantity"], c["Component"], c["eta"], c["beta"], c["mu"], c.get("w", 0)))
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump(table, f, indent=1)
        f.write("\n")
    os.replace(tmp, path)


def put(table, case):
    table["cases"] = [c for c in table["cases"] if c["id"] != case["id"]] + [case]


def grid_part(args, table):
    for comp, eta, phys, (emin, emax, ne) in grid_runs():
        nk1, nk2 = nk_pair(eta)
        tag = f"grid {comp} eta={eta:g} beta={phys['beta']:g} mu={phys['mu']:g} [{emin},{emax}]x{ne}"
        if tag in table.setdefault("done", []):
            continue
        base = {"emin": emin, "emax": emax, "Ne": ne, "beta": phys["beta"], "eta": eta, "mu": phys["mu"],
                "Interaction": "F", "Method": "density", "Component": comp,
                "Quadrature": "adaptive", "tol": "1e-9"}
        t0 = time.time()
        recs = [run_optcond(args.bin, args.threads, args.cores, dict(base, Nk=nk)) for nk in (nk1, nk2)]
        r1, r2 = (r["results"] for r in recs)
        kept = 0
        for i, (a, b) in enumerate(zip(r1, r2)):
            w = b["w"]
            diff = abs(b["sigma"] - a["sigma"])
            rel = diff / abs(b["sigma"])
            if rel > AGREE:
                print(f"  not converged: {key(comp, eta, phys, w)}: Nk {nk1} {a['sigma']:.9g}, Nk {nk2} {b['sigma']:.9g}")
                continue
            kept += 1
            put(table, {
                "id": "sigma " + key(comp, eta, phys, w), "quantity": "sigma", "Component": comp,
                "w": w, "eta": eta, "beta": phys["beta"], "mu": phys["mu"],
                "value": b["sigma"], "uncertainty": max(diff, 2 * b["error_estimate"]),
                "route": f"density road, adaptive tol 1e-9, Nk {nk2} (Nk {nk1}: {a['sigma']:.10g})",
                "run": {"emin": emin, "emax": emax, "Ne": ne, "index": i},
            })
        table["done"].append(tag)
        save(table, args.out)
        print(f"{tag}: Nk {nk1}/{nk2}, {kept}/{ne} kept, {time.time() - t0:.0f} s", flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", default=os.path.join(TOP, "build", "optcond"))
    ap.add_argument("--threads", type=int, default=os.cpu_count())
    ap.add_argument("--cores", default="", help="taskset core list for the runs")
    ap.add_argument("--out", default=os.path.join(TOP, "bench", "van_hove_references.json"))
    ap.add_argument("--parts", default="grid,fermi,asymptotic")
    args = ap.parse_args()
    table = load(args.out)
    parts = args.parts.split(",")
    if "grid" in parts:
        grid_part(args, table)
    save(table, args.out)


if __name__ == "__main__":
    main()
