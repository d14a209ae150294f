#!/usr/bin/python3
"""Reference values of sigma at the lattice's van Hove energies, made without
the continuum road, for bench/van_hove_compare.sh to hold it against.

  bench/van_hove_references.py [--bin OPTCOND] [--threads N] [--cores LIST]
                               [--workers N] [--out JSON] [--parts grid,fermi,asymptotic]

Cases the JSON already holds are kept, not made again: --out a new file to
make the whole table (some 30 minutes on 6 cores).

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
    # the band top's approach at beta 20, mu 0, on the frequencies of a 0 ... 12 by 0.25 spectrum
    for comp in ("xx", "zz"):
        runs.append((comp, 0.01, {"beta": 20, "mu": 0}, (11.0, 12.0, 5)))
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
    with open(tmp, "w") as f:  # one case a line
        head = {k: v for k, v in table.items() if k != "cases"}
        f.write(json.dumps(head, indent=1)[:-2] + ',\n "cases": [\n')
        f.write(",\n".join("  " + json.dumps(c) for c in table["cases"]))
        f.write("\n ]\n}\n")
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


# ------------------------------------------------------- the Fermi surface
# d(k) = (2 sx, 2 sy, -2 C), C = cx + cy + cz, e = |d|. On the surface e fixed
# each of the three axes can be solved for in closed form:
#   along z: C = +-sqrt(e^2/4 - sx^2 - sy^2), cz = C - cx - cy;
#   along x: e^2/4 = 1 + sy^2 + v^2 + 2 v cx with v = cy + cz, linear in cx
#   (y alike). |d_x e| = 4 |sx| |cy + cz| / e, |d_y e| = 4 |sy| |cx + cz| / e,
#   |d_z e| = 4 |sz| |C| / e.


def _weights(comp, sx2, cx, sy2, cy, sz2, C, r):
    if comp == "zz":
        a = sz2
        b = a * (4 * C * C - 4 * (sx2 + sy2))
    else:
        cz = C - cx - cy
        a = 1.0
        b = 4 * (sx2 * (cy + cz) ** 2 + sy2 * (cx + cz) ** 2) - r
    return a, b


def _projection(eps, comp, axis, sA, cA, sB, cB, p):
    """The surface over a block of the grid of the plane normal to `axis`,
    each point weighted by chi_axis / |d_axis e| with chi_i = g_i^p / sum_j
    g_j^p (g = |grad e|): a partition of unity on the surface that vanishes
    where the surface folds over the axis, so that each projection's integrand
    is smooth and periodic and the grid's sum converges fast."""
    e2 = eps * eps / 4
    shape = np.broadcast(sA, sB).shape
    sols = []
    if axis == 2:  # kx = A, ky = B
        Q = e2 - sA * sA - sB * sB
        sq = np.sqrt(np.maximum(Q, 0))
        for sgn in (1, -1):
            cz = sgn * sq - cA - cB
            sols.append((cA, cB, cz, (Q > 0) & (np.abs(cz) < 1)))
    else:  # the other in-plane axis = A, kz = B
        v = cA + cB
        with np.errstate(divide="ignore", invalid="ignore"):
            cs = (e2 - 1 - sA * sA - v * v) / (2 * v)
        ok = np.isfinite(cs) & (np.abs(cs) < 1)
        cs = np.where(ok, cs, 0.5)
        sols.append((cs, cA, cB, ok) if axis == 0 else (cA, cs, cB, ok))
    tot = np.zeros(2)
    for cx, cy, cz, ok in sols:
        cx, cy, cz = (np.where(ok, np.broadcast_to(c, shape), 0.5) for c in (cx, cy, cz))
        sx2, sy2, sz2 = 1 - cx * cx, 1 - cy * cy, 1 - cz * cz
        C = cx + cy + cz
        g = (4 * np.sqrt(sx2) * np.abs(cy + cz) / eps, 4 * np.sqrt(sy2) * np.abs(cx + cz) / eps,
             4 * np.sqrt(sz2) * np.abs(C) / eps)
        with np.errstate(divide="ignore", invalid="ignore"):
            jac = g[axis] ** (p - 1) / (g[0] ** p + g[1] ** p + g[2] ** p)
        jac = np.where(ok & np.isfinite(jac), jac, 0.0)
        r = eps * eps
        a, b = _weights(comp, sx2, cx, sy2, cy, sz2, C, r)
        # two points per solution: +-sin of the solved axis
        tot += 2 * np.array([np.sum((a + b / r) * jac), np.sum((a - b / r) * jac)])
    return tot


def surface_density(eps, comp, N, p=8, rows=256):
    """(w_+(e), w_-(e)), w_s = <(a + s b/r) delta(e - |d|)>_k, on the periodic
    N x N midpoint grid of each projection."""
    h = 2 * np.pi / N
    k = (np.arange(N) + 0.5) * h
    s1, c1 = np.sin(k), np.cos(k)
    tot = np.zeros(2)
    for axis in range(3):
        for r0 in range(0, N, rows):
            tot += _projection(eps, comp, axis, s1[r0:r0 + rows, None], c1[r0:r0 + rows, None],
                               s1[None, :], c1[None, :], p)
    return tot * h * h / (2 * np.pi) ** 3


def _density_job(job):
    eps, comp, N = job
    return surface_density(eps, comp, N)


def densities(eps_list, comp, grids, workers):
    """surface_density at each energy on `workers` processes; `grids` one N
    for all or one per energy."""
    from multiprocessing import Pool
    if isinstance(grids, int):
        grids = [grids] * len(eps_list)
    with Pool(workers) as pool:
        return np.array(pool.map(_density_job, [(e, comp, n) for e, n in zip(eps_list, grids)]))


def gauss_panels(edges, n):
    x, w = np.polynomial.legendre.leggauss(n)
    xs, ws = [], []
    for a, b in zip(edges[:-1], edges[1:]):
        xs.append((a + b) / 2 + (b - a) / 2 * x)
        ws.append((b - a) / 2 * w)
    return np.concatenate(xs), np.concatenate(ws)


def graded(a, b, ratio=4.0, levels=9):
    """Panel edges on [a, b] graded geometrically towards both ends."""
    m = (a + b) / 2
    left = [a + (m - a) * ratio ** -k for k in range(levels, 0, -1)]
    right = [b - (b - m) * ratio ** -k for k in range(1, levels + 1)]
    return [a] + left + [m] + right + [b]


def drude(comp, mu, beta, N, workers, vh=2.0, n=8):
    """D = 2 pi int de w_+(e) f(e - mu), f = -dnF/de (the hole band's
    f(-e - mu) is below 1e-300 at the mu, beta used here), in t = tanh(beta
    (e - mu) / 2), where f de = dt / 2, split and graded at the van Hove
    energy."""
    ts = math.tanh(beta * (vh - mu) / 2)
    edges = graded(-1.0, ts) + graded(ts, 1.0)[1:] if -1 < ts < 1 - 1e-12 else graded(-1.0, 1.0)
    t, wt = gauss_panels(edges, n)
    eps = mu + 2 / beta * np.arctanh(t)
    keep = (eps > 0) & (eps < 6)
    dens = densities(eps[keep], comp, N, workers)
    return 2 * math.pi * 0.5 * np.sum(wt[keep] * dens[:, 0])


def nF(x, beta):
    return 0.5 * (1 - math.tanh(beta * x / 2))


def clean_sigma(w, mu, beta, wminus):
    g = (nF(-mu - w / 2, beta) - nF(-mu + w / 2, beta)) / w
    return math.pi * g * wminus


CLEAN_W = [2.0, 3.0, 3.9, 3.99, 3.999, 3.9999, 4.0, 4.0001, 4.001, 4.01, 4.1, 6.0, 11.9, 11.99]
CLEAN_PHYS = {"beta": 2000, "mu": 0}
DRUDE = [(c, mu, 2000) for c in ("zz", "xx") for mu in (2.0, 1.99)]


def fermi_part(args, table):
    for comp in ("zz", "xx"):
        for w in CLEAN_W:
            if comp == "xx" and w == 4.0:
                continue  # w_-(2) diverges like ln: the clean sigma_xx(4) is infinite
            cid = f"sigma_clean {comp} beta={CLEAN_PHYS['beta']:g} mu={CLEAN_PHYS['mu']:g} w={w:.6g}"
            if any(c["id"] == cid for c in table["cases"]):
                continue
            near = abs(w - 4) < 2e-3
            n1, n2 = (4096, 8192) if near else (2048, 4096)
            t0 = time.time()
            d1, d2 = densities([w / 2, w / 2], comp, [n1, n2], args.workers)
            s1, s2 = (clean_sigma(w, CLEAN_PHYS["mu"], CLEAN_PHYS["beta"], d[1]) for d in (d1, d2))
            put(table, {"id": cid, "quantity": "sigma_clean", "Component": comp, "w": w, "eta": 0,
                        "beta": CLEAN_PHYS["beta"], "mu": CLEAN_PHYS["mu"], "value": s2,
                        "uncertainty": max(abs(s2 - s1), 1e-12 * abs(s2)),
                        "route": f"Fermi-surface density w_-(w/2), three projections on N = {n2} grids (N = {n1}: {s1:.10g})",
                        "run": {"emin": w, "emax": w, "Ne": 1, "index": 0}})
            save(table, args.out)
            print(f"{cid}: {s2:.10g} (N {n1}: {s1:.10g}), {time.time() - t0:.0f} s", flush=True)
    for comp, mu, beta in DRUDE:
        cid = f"drude_weight {comp} beta={beta:g} mu={mu:g}"
        if any(c["id"] == cid for c in table["cases"]):
            continue
        t0 = time.time()
        v1, v2 = (drude(comp, mu, beta, n, args.workers) for n in (1024, 2048))
        put(table, {"id": cid, "quantity": "drude_weight", "Component": comp, "eta": 0, "beta": beta,
                    "mu": mu, "value": v2, "uncertainty": max(abs(v2 - v1), 1e-12),
                    "route": f"Fermi-surface density w_+(e) on N = 2048 grids, thermal average in tanh(beta (e - mu)/2) on Gauss panels graded at |d| = 2 (N = 1024: {v1:.10g})",
                    "run": {"emin": 1, "emax": 1, "Ne": 1, "index": 0}})
        save(table, args.out)
        print(f"{cid}: {v2:.10g} (N 1024: {v1:.10g}), {time.time() - t0:.0f} s", flush=True)


SMALL_ETA = [1e-3, 1e-4]


def _lstsq(rows, ys):
    return np.linalg.solve(np.array(rows, float), np.array(ys, float))


def asymptotic_part(args, table):
    """sigma below the broadenings a grid resolves, from the grid's converged
    values at eta = 0.01, 0.005, 0.0025 and the clean limit."""
    by_id = {c["id"]: c for c in table["cases"]}
    phys = {"beta": 2000, "mu": 0}

    def grid(comp, eta, w):
        c = by_id.get("sigma " + key(comp, eta, phys, w))
        return None if c is None else c["value"]

    def clean(comp, w):
        c = by_id.get(f"sigma_clean {comp} beta=2000 mu=0 w={w:.6g}")
        return None if c is None else (c["value"], c["uncertainty"])

    etas = (0.01, 0.005, 0.0025)
    out = []
    # sigma_xx(4): the saddle line's logarithm. Under the broadening (a
    # Lorentzian of half-width 2 eta in w) -A ln|w - 4| becomes A ln(1/(2 eta)),
    # the steps beside it their mean, the next terms eta ln eta and eta.
    s = [grid("xx", e, 4.0) for e in etas]
    if None not in s:
        L = [math.log(1 / e) for e in etas]
        f1 = _lstsq([[1, l, e] for l, e in zip(L, etas)], s)
        f2 = _lstsq([[1, l, e * l] for l, e in zip(L, etas)], s)
        f0 = _lstsq([[1, l] for l in L[1:]], s[1:])
        slope = ""
        lo, hi = clean("xx", 3.999), clean("xx", 4.001)
        lo2, hi2 = clean("xx", 3.9999), clean("xx", 4.0001)
        if None not in (lo, hi, lo2, hi2):
            A = ((lo2[0] - lo[0]) + (hi2[0] - hi[0])) / 2 / math.log(10)
            slope = f"; its ln(1/eta) coefficient {f1[1]:.5g}, the clean limit's ln|w - 4| coefficient {A:.5g}"
        for e in SMALL_ETA:
            l = math.log(1 / e)
            v1 = f1 @ [1, l, e]
            v2 = f2 @ [1, l, e * l]
            v0 = f0 @ [1, l]
            out.append(("xx", e, 4.0, v1, max(abs(v1 - v2), abs(v1 - v0)),
                        "asymptotic: a + b ln(1/eta) + c eta through the converged grid values at eta 0.01, 0.005, 0.0025; "
                        f"uncertainty the spread of the forms with c eta ln(1/eta) ({v2:.8g}) and without c from 0.005, 0.0025 ({v0:.8g}){slope}"))
    # sigma_zz(4) and sigma at 3.9, 4.1: the clean limit plus a power series in eta
    # (at 4 the zz weight vanishes on the saddle line: a term eta ln eta).
    for comp, w in (("zz", 4.0), ("xx", 3.9), ("xx", 4.1), ("zz", 3.9), ("zz", 4.1)):
        c0 = clean(comp, w)
        s = [grid(comp, e, w) for e in etas[:2]]
        if c0 is None or None in s:
            continue
        y = [v - c0[0] for v in s]
        if w == 4.0:
            g1 = _lstsq([[e * math.log(e), e] for e in etas[:2]], y)
            g2 = _lstsq([[e, e * e] for e in etas[:2]], y)
            b1, b2 = (lambda e: g1 @ [e * math.log(e), e]), (lambda e: g2 @ [e, e * e])
            form = "c eta ln eta + d eta (spread: d eta + e eta^2)"
        else:
            g1 = _lstsq([[e, e * e] for e in etas[:2]], y)
            g2 = [y[1] / etas[1]]
            b1, b2 = (lambda e: g1 @ [e, e * e]), (lambda e: g2[0] * e)
            form = "d eta + e eta^2 (spread: d eta from 0.005 alone)"
        for e in SMALL_ETA:
            v = c0[0] + b1(e)
            out.append((comp, e, w, v, abs(b1(e) - b2(e)) + c0[1],
                        f"asymptotic: the clean limit (Fermi surface) + {form} through the grid at eta 0.01, 0.005"))
    for comp, e, w, v, u, route in out:
        put(table, {"id": "sigma " + key(comp, e, phys, w), "quantity": "sigma", "Component": comp, "w": w,
                    "eta": e, "beta": 2000, "mu": 0, "value": float(v), "uncertainty": float(u), "route": route,
                    "run": {"emin": w, "emax": w, "Ne": 1, "index": 0}})
        print(f"{key(comp, e, phys, w)}: {v:.8g} +- {u:.1e}", flush=True)
    save(table, args.out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", default=os.path.join(TOP, "build", "optcond"))
    ap.add_argument("--threads", type=int, default=os.cpu_count())
    ap.add_argument("--cores", default="", help="taskset core list for the runs")
    ap.add_argument("--out", default=os.path.join(TOP, "bench", "van_hove_references.json"))
    ap.add_argument("--workers", type=int, help="processes of the Fermi-surface sums (default: threads)")
    ap.add_argument("--parts", default="grid,fermi,asymptotic")
    args = ap.parse_args()
    args.workers = args.workers or args.threads
    table = load(args.out)
    parts = args.parts.split(",")
    if "grid" in parts:
        grid_part(args, table)
    if "fermi" in parts:
        fermi_part(args, table)
    if "asymptotic" in parts:
        asymptotic_part(args, table)
    save(table, args.out)


if __name__ == "__main__":
    main()
