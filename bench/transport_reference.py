#!/usr/bin/env python3
"""An independent route to the dc transport of the free model on the periodic
Nk^3 grid, for the program's `Transport T` (Method direct) to be checked
against.

The reference sums over every point of the grid k = 2 pi j / Nk (NumPy, no
symmetries), with the spectral matrix of G = [(e + mu + i eta) - d.sigma]^-1,

  A = i (G - G^dagger) = f0 1 + f1 d.sigma,
  f0 = -2 Im[z / (z^2 - |d|^2)],  f1 = -2 Im[1 / (z^2 - |d|^2)],  z = e + mu + i eta,

and the current vertex v = u.sigma (u = (0, 0, 2 tz sin kz) for zz,
(2 cos kx, 0, 2 sin kx) for xx), so that

  Tr[v A v A] = 2 |u|^2 f0^2 + 2 f1^2 (2 (u.d)^2 - |u|^2 |d|^2)

(checked here against the 2x2 matrix product at random points before use),
T(e, 0) = mean_k Tr[v A v A] / (4 pi), and

  L_n = int de beta / (4 cosh^2(beta e / 2)) e^n T(e, 0)

over x = beta e in [-45, 45] by composite 20-point Gauss-Legendre on panels of
width min(1, beta eta) in x, and once more on panels half as wide: the
difference of the two is the reference's own error, printed. S, kappa and the
Lorenz ratio follow from the L_n.

    bench/transport_reference.py build/optcond [--quick] [--tol T] [--np P] [--case "Nk comp mass tz beta eta mu"]

prints a table (program, reference, |difference|, the program's stated error
and their ratio) for each case and quantity (--markdown: a line per case), and exits 1 when a difference
is above its stated error plus the reference's own (or, with --relative R,
above R relative), or when sigma(0) of the run's spectrum and L_0 differ
by more than their two errors. --quick: two cheap cases (the CI test).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

# (Nk, Component, mass, tz, beta, eta, mu[, tol instead of --tol])
CASES = [
    (16, "zz", 0.0, 1.0, 10.0, 0.05, 0.2),
    (16, "xx", 0.0, 1.0, 40.0, 0.1, -0.4),
    (20, "zz", 0.5, 1.0, 10.0, 0.1, -0.4),
    (20, "xx", 0.5, 1.0, 40.0, 0.05, 0.2),
    (24, "zz", 0.0, 0.7, 40.0, 0.05, 0.2),
    (24, "xx", 0.0, 0.7, 10.0, 0.1, 0.0),
    (16, "zz", 0.5, 0.7, 100.0, 0.05, 0.6),
    (16, "xx", 0.5, 0.7, 100.0, 0.05, -0.4),
    (24, "zz", 0.5, 1.0, 4.0, 0.1, 0.0),
    (20, "xx", 0.0, 1.0, 4.0, 0.05, 1.5),
    (24, "zz", 0.0, 1.0, 200.0, 0.05, -0.2),
    (16, "xx", 0.5, 1.0, 200.0, 0.1, 0.3),
]
# The second: a level of the coarse grid just past the interval's right end
# (at tol 1e-5), whose e^2-weighted tail L_2's error must count.
QUICK = [
    (12, "zz", 0.5, 0.7, 40.0, 0.1, 0.2),
    (8, "xx", 0.0, 0.7, 41.701, 0.0321, 0.733, 1e-5),
]
QUANTITIES = ["L0", "L1", "L2", "sigma_dc", "seebeck", "thermal_conductivity", "lorenz_ratio"]


def random_cases(N, seed, narrow):
    r = np.random.default_rng(seed)
    out = []
    for _ in range(N):
        Nk = int(r.choice([8, 12] if narrow else [12, 16]))
        comp = str(r.choice(["zz", "xx"]))
        mass, tz = float(r.choice([0, 0.5])), float(r.choice([1, 0.7]))
        lb, le = ((1.5, 3.3), (-2.3, -1.3)) if narrow else ((0, 3.3), (-2, -0.3))
        beta = float(np.round(10 ** r.uniform(*lb), 3))
        eta = float(np.round(10 ** r.uniform(*le), 4))
        mu = float(np.round(r.uniform(-2, 2), 3))
        out.append((Nk, comp, mass, tz, beta, eta, mu))
    return out


def grid(Nk, component, mass, tz):
    """|d|^2, |u|^2 and (u.d)^2 at every point of the grid."""
    k = 2 * np.pi * np.arange(Nk) / Nk
    kx, ky, kz = (a.ravel() for a in np.meshgrid(k, k, k, indexing="ij"))
    d = np.stack([2 * np.sin(kx), 2 * np.sin(ky), -2 * (np.cos(kx) + np.cos(ky) + tz * np.cos(kz) - mass)])
    if component == "zz":
        u = np.stack([0 * kz, 0 * kz, 2 * tz * np.sin(kz)])
    else:
        u = np.stack([2 * np.cos(kx), 0 * kx, 2 * np.sin(kx)])
    return d, u


def trace_weights(d, u):
    E2 = np.sum(d * d, axis=0)
    U2 = np.sum(u * u, axis=0)
    UD = np.sum(u * d, axis=0)
    return E2, U2, UD * UD


def check_closed_form(rng):
    """The closed form of Tr[v A v A] against the 2x2 matrices themselves."""
    s = [np.array([[0, 1], [1, 0]], complex), np.array([[0, -1j], [1j, 0]]), np.array([[1, 0], [0, -1]], complex)]
    for _ in range(20):
        d, u = rng.normal(size=3) * 2, rng.normal(size=3) * 2
        z = rng.normal() + 1j * abs(rng.normal())
        H = sum(d[i] * s[i] for i in range(3))
        v = sum(u[i] * s[i] for i in range(3))
        G = np.linalg.inv(z * np.eye(2) - H)
        A = 1j * (G - G.conj().T)
        direct = np.trace(v @ A @ v @ A).real
        E2, U2, UD2 = trace_weights(d[:, None], u[:, None])
        den = z * z - E2
        f0, f1 = -2 * (z / den).imag, -2 * (1 / den).imag
        closed = (2 * U2 * f0 ** 2 + 2 * f1 ** 2 * (2 * UD2 - U2 * E2))[0]
        if abs(direct - closed) > 1e-10 * (1 + abs(direct)):
            sys.exit(f"closed form of the trace wrong: {direct} against {closed}")


def transport_function(E2, U2, UD2, energies, mu, eta, chunk=64):
    """T(e, 0) at each energy (measured from mu)."""
    out = np.empty(len(energies))
    cross = 2 * UD2 - U2 * E2
    for i in range(0, len(energies), chunk):
        z = (energies[i:i + chunk] + mu + 1j * eta)[:, None]
        inv = 1 / (z * z - E2[None, :])
        f0 = -2 * (z * inv).imag
        f1 = -2 * inv.imag
        out[i:i + chunk] = np.mean(2 * U2 * f0 * f0 + 2 * f1 * f1 * cross, axis=1) / (4 * np.pi)
    return out


def coefficients(E2, U2, UD2, beta, eta, mu, width, X=45.0):
    panels = int(np.ceil(2 * X / width))
    edges = np.linspace(-X, X, panels + 1)
    t, w = np.polynomial.legendre.leggauss(20)
    mid, half = (edges[1:] + edges[:-1]) / 2, (edges[1:] - edges[:-1]) / 2
    x = (mid[:, None] + half[:, None] * t[None, :]).ravel()
    wx = (half[:, None] * w[None, :]).ravel()
    e = x / beta
    T = transport_function(E2, U2, UD2, e, mu, eta)
    g = wx / (4 * np.cosh(x / 2) ** 2)  # beta de (-f') = dx / (4 cosh^2(x/2))
    return np.array([np.sum(g * e ** n * T) for n in range(3)])


def derived(L, beta):
    L0, L1, L2 = L
    return {"L0": L0, "L1": L1, "L2": L2, "sigma_dc": L0, "seebeck": -beta * L1 / L0,
            "thermal_conductivity": beta * (L2 - L1 * L1 / L0),
            "lorenz_ratio": beta * beta * (L2 / L0 - (L1 / L0) ** 2)}


def reference(case):
    Nk, comp, mass, tz, beta, eta, mu = case[:7]
    d, u = grid(Nk, comp, mass, tz)
    E2, U2, UD2 = trace_weights(d, u)
    width = min(1.0, beta * eta)
    coarse = coefficients(E2, U2, UD2, beta, eta, mu, width)
    fine = coefficients(E2, U2, UD2, beta, eta, mu, width / 2)
    a, b = derived(fine, beta), derived(coarse, beta)
    return a, {q: abs(a[q] - b[q]) for q in a}


def program(optcond, case, tol, processes):
    Nk, comp, mass, tz, beta, eta, mu = case[:7]
    tol = case[7] if len(case) > 7 else tol
    with tempfile.TemporaryDirectory() as where:
        with open(os.path.join(where, "param.dat"), "w") as f:
            f.write(f"emin 0\nemax 0\nNe 1\nNw 11\nNk {Nk}\nbeta {beta!r}\neta {eta!r}\nmu {mu!r}\n"
                    f"mass {mass!r}\ntz {tz!r}\nComponent {comp}\nInteraction F\nMethod direct\n"
                    f"Quadrature adaptive\ntol {tol!r}\nTransport T\n")
        command = [optcond]
        if processes > 1:
            command = ["mpirun", "--oversubscribe", "--bind-to", "none", "-np", str(processes), optcond]
        env = dict(os.environ, OMP_NUM_THREADS=os.environ.get("OMP_NUM_THREADS", "1"),
                   OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
        run = subprocess.run(command, cwd=where, capture_output=True, text=True, env=env)
        if run.returncode != 0:
            sys.exit(f"optcond failed ({run.returncode}):\n{run.stderr}")
        with open(os.path.join(where, "test.json")) as f:
            record = json.load(f)
    t = record["transport"]
    values = {q: t[q] for q in QUANTITIES}
    errors = {q: t[q + "_error"] for q in QUANTITIES}
    r = record["results"][0]
    return values, errors, (r["sigma"], r["error_estimate"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("optcond")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--tol", type=float, default=1e-6)
    ap.add_argument("--np", type=int, default=1, dest="processes")
    ap.add_argument("--relative", type=float, default=None,
                    help="hold each quantity to this relative difference instead of its stated error")
    ap.add_argument("--markdown", action="store_true", help="print the table in Markdown")
    ap.add_argument("--random", type=int, default=0, metavar="N",
                    help="N random cases instead of the table: Nk 12 or 16, beta 1..2000, eta 0.01..0.5, "
                         "|mu| < 2 (with --narrow: Nk 8 or 12, beta 30..2000, eta 0.005..0.05)")
    ap.add_argument("--narrow", action="store_true")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--case", action="append", default=[], metavar="'Nk comp mass tz beta eta mu'",
                    help="a case of one's own instead of the table (repeatable)")
    a = ap.parse_args()
    optcond = os.path.abspath(a.optcond)
    check_closed_form(np.random.default_rng(1))
    cases = QUICK if a.quick else CASES
    if a.random:
        cases = random_cases(a.random, a.seed, a.narrow)
    if a.case:
        cases = []
        for c in a.case:
            f = c.split()
            cases.append((int(f[0]), f[1]) + tuple(float(x) for x in f[2:]))
    failed = 0
    mismatched = 0
    worst = 0.0
    if a.markdown:
        print("| Nk | comp | M | t_z | β | η | μ | σ_dc | S | Lorenz | σ_dc rel. diff | S diff | κ rel. diff "
              "| Lorenz rel. diff | largest diff / stated error |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    else:
        print(f"# tol {a.tol:g}, {a.processes} process(es); ratio = |difference| / stated error")
        print("# Nk comp mass tz beta eta mu  quantity  optcond  reference  |difference|  stated_error"
              "  reference_error  ratio")
    for case in cases:
        ref, own = reference(case)
        mine, err, (sigma0, sigma0_error) = program(optcond, case, a.tol, a.processes)
        head = " ".join(f"{x:g}" if not isinstance(x, str) else x for x in case[:7])
        if len(case) > 7:
            head += f" tol={case[7]:g}"
        ratios = []
        for q in QUANTITIES:
            diff = abs(mine[q] - ref[q])
            ratio = diff / err[q] if err[q] > 0 else float("inf")
            ratios.append(ratio)
            worst = max(worst, ratio)
            if a.relative is not None:
                bad = diff > a.relative * abs(ref[q]) + own[q]
            else:
                bad = diff > err[q] + own[q]
            failed += bad
            if not a.markdown:
                print(f"{head}  {q:<20s} {mine[q]: .12e} {ref[q]: .12e} {diff:.2e} {err[q]:.2e} "
                      f"{own[q]:.1e} {ratio:.3f}{'  OVER' if bad else ''}")
        if a.markdown:
            rel = {q: abs(mine[q] - ref[q]) / abs(ref[q]) for q in QUANTITIES}
            print(f"| {' | '.join(head.split())} | {ref['sigma_dc']:.6g} | {ref['seebeck']:.6g} | "
                  f"{ref['lorenz_ratio']:.6g} | {rel['sigma_dc']:.1e} | {abs(mine['seebeck'] - ref['seebeck']):.1e} | "
                  f"{rel['thermal_conductivity']:.1e} | {rel['lorenz_ratio']:.1e} | {max(ratios):.2f} |")
        # sigma(0) of the adaptive spectrum is L_0 by an integral of its own.
        if abs(sigma0 - mine["L0"]) > sigma0_error + err["L0"]:
            print(f"{head}  sigma(0) {sigma0!r} is not L0 {mine['L0']!r} within their errors")
            mismatched += 1
    print(f"# largest |difference| / stated error {worst:.3f}; {failed} over; "
          f"{mismatched} of {len(cases)} with sigma(0) and L0 apart")
    return 1 if failed or mismatched else 0


if __name__ == "__main__":
    sys.exit(main())
