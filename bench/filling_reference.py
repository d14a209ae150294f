#!/usr/bin/env python3
"""An independent route to mu(beta) at a fixed filling of the free model, for
the program's filling solver to be checked against.

The reference sums over every point of the periodic Nk^3 grid (NumPy, no
symmetries: not the program's levels), with the occupation of a level at x
(measured from mu) whose Lorentzian of half-width eta is convolved with the
Fermi function,

  n(x) = 1/2 - Im psi(1/2 + beta (eta + i x) / (2 pi)) / pi,

psi from SciPy (not the program's digamma), and solves

  mean_k [n(|d_k| - mu) + n(-|d_k| - mu)] - 1 = filling

by Brent's method to 1e-15 in mu. The program runs the same points as a
scan at Ne 0 on Method direct (so that only the solver runs) and its
record's points[].mu are compared.

    bench/filling_reference.py build/optcond [--quick] [--Nk N] [--eta E] [--filling F]

prints beta, the two mu and their difference, and exits 1 when a difference
is above --target (1e-8). --quick: Nk 16 and three temperatures (the CI test).
With --continuum it also runs Method continuum and prints its mu beside the
grid's (a figure of the lattice's convergence, not held to the target).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.optimize import brentq
from scipy.special import psi


def grid_energies(Nk, mass=0.0, tz=1.0):
    k = 2 * np.pi * np.arange(Nk) / Nk
    kx, ky, kz = np.meshgrid(k, k, k, indexing="ij")
    dx, dy = 2 * np.sin(kx), 2 * np.sin(ky)
    dz = -2 * (np.cos(kx) + np.cos(ky) + tz * np.cos(kz) - mass)
    return np.sqrt(dx * dx + dy * dy + dz * dz).ravel()


def occupation_minus_half(beta, eta, x):
    z = 0.5 + beta * (eta + 1j * x) / (2 * np.pi)
    return -psi(z).imag / np.pi


def reference_mu(eps, beta, eta, filling):
    def f(mu):
        return np.mean(occupation_minus_half(beta, eta, eps - mu) +
                       occupation_minus_half(beta, eta, -eps - mu)) - filling
    lo, hi = -1.0, 1.0
    while f(hi) < 0:
        hi *= 2
    while f(lo) > 0:
        lo *= 2
    return brentq(f, lo, hi, xtol=1e-15, rtol=1e-15, maxiter=500)


def program_mu(optcond, method, Nk, betas, eta, filling):
    with tempfile.TemporaryDirectory() as where:
        grid = f"Nk {Nk}\n" if method == "direct" else ""
        with open(os.path.join(where, "param.dat"), "w") as f:
            f.write(f"emin 0\nemax 0\nNe 0\nNw 11\n{grid}beta {betas[0]}\neta {eta}\n"
                    f"filling {filling}\nInteraction F\nMethod {method}\nScan T\n")
        with open(os.path.join(where, "scan.dat"), "w") as f:
            f.write("beta\n" + "".join(f"{b!r}\n" for b in betas))
        run = subprocess.run([optcond], cwd=where, capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"optcond failed ({run.returncode}):\n{run.stderr}")
        with open(os.path.join(where, "test.json")) as f:
            return [p["mu"] for p in json.load(f)["points"]]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("optcond")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--Nk", type=int, default=64)
    ap.add_argument("--eta", type=float, default=0.01)
    ap.add_argument("--filling", type=float, default=0.01)
    ap.add_argument("--target", type=float, default=1e-8)
    ap.add_argument("--continuum", action="store_true")
    a = ap.parse_args()
    a.optcond = os.path.abspath(a.optcond)
    Nk = 16 if a.quick else a.Nk
    betas = [10.0, 100.0, 1000.0] if a.quick else list(np.logspace(1, 3, 9))
    eps = grid_energies(Nk)
    mine = program_mu(a.optcond, "direct", Nk, betas, a.eta, a.filling)
    cont = program_mu(a.optcond, "continuum", Nk, betas, a.eta, a.filling) if a.continuum else None
    print(f"# filling {a.filling}, eta {a.eta}, Method direct Nk {Nk}: mu of optcond against the "
          f"reference{'; Method continuum beside' if cont else ''}")
    print("# beta    mu_optcond    mu_reference    difference" + ("    mu_continuum" if cont else ""))
    worst = 0.0
    for i, beta in enumerate(betas):
        ref = reference_mu(eps, beta, a.eta, a.filling)
        diff = mine[i] - ref
        worst = max(worst, abs(diff))
        print(f"{beta:.6g}    {mine[i]:.15f}    {ref:.15f}    {diff:.2e}" +
              (f"    {cont[i]:.15f}" if cont else ""))
    print(f"# largest |difference| {worst:.2e} (target {a.target:.0e})")
    return 0 if worst <= a.target else 1


if __name__ == "__main__":
    sys.exit(main())
