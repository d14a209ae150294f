#!/usr/bin/env python3
"""An independent route to sigma(w) of a free run on the Nk^3 grid, for the
adaptive energy integral to be checked against: the lattice sum in NumPy from
the 2x2 closed form (not the program's kernels), the unclamped Fermi
function, a window of +-40/beta beyond the steps and Simpson's rule on a
uniform grid refined until two refinements agree to 1e-11.

With G = (z + d.sigma) / (z^2 - |d|^2), z = e + mu + i eta, the spectral
matrix is A = a0 + alpha d.sigma, a0 = -2 Im z/(z^2 - |d|^2), alpha =
-2 Im 1/(z^2 - |d|^2), and

  Tr[sz A1 sz A2] = 2 (a0 b0 + alpha beta (dz^2 - dx^2 - dy^2)),
  T(e, w) = 1/(4 pi Nk^3) sum_k 4 sin^2 kz Tr[sz A(e) sz A(e + w)].

    bench/adaptive_reference.py build/optcond [Nk]

runs optcond (Method density, Quadrature adaptive, tol 1e-6) on a table of
free cases and prints its relative difference from the reference beside its
own error estimate.
"""
import json
import math
import os
import subprocess
import sys
import tempfile

import numpy as np


def lattice(Nk):
    k = 2 * np.pi * np.arange(Nk) / Nk
    kx, ky, kz = np.meshgrid(k, k, k, indexing="ij")
    dx, dy = 2 * np.sin(kx), 2 * np.sin(ky)
    dz = -2 * (np.cos(kx) + np.cos(ky) + np.cos(kz))
    eps2 = (dx**2 + dy**2 + dz**2).ravel()
    D = (dz**2 - dx**2 - dy**2).ravel()
    s = (4 * np.sin(kz) ** 2).ravel()
    # Group the points by |d|^2: T needs only the sums of s and s D over each.
    key = np.round(eps2, 11)
    uniq, inv = np.unique(key, return_inverse=True)
    S = np.bincount(inv, weights=s)
    SD = np.bincount(inv, weights=s * D)
    keep = S != 0
    return uniq[keep], S[keep], SD[keep], Nk**3


def trace(lat, mu, eta, e, w):
    eps2, S, SD, n = lat
    z1 = (e[:, None] + mu + 1j * eta)
    z2 = (e[:, None] + w + mu + 1j * eta)
    f1, f2 = 1 / (z1**2 - eps2), 1 / (z2**2 - eps2)
    a0, b0 = -2 * (z1 * f1).imag, -2 * (z2 * f2).imag
    al, be = -2 * f1.imag, -2 * f2.imag
    t = 2 * (a0 * b0 * S + al * be * SD)
    return t.sum(axis=1) / (4 * np.pi * n)


def weight(beta, e, w):
    d, s = abs(0.5 * beta * w), np.abs(0.5 * beta * (2 * e + w))
    m = np.maximum(s, d)
    shape = -math.expm1(-2 * d) / (2 * d) if d > 0 else 1.0
    return beta * shape * np.exp(d - m) / (np.exp(s - m) + np.exp(-s - m) + np.exp(d - m) + np.exp(-d - m))


def simpson(y, h):
    return h / 3 * (y[0] + y[-1] + 4 * y[1:-1:2].sum() + 2 * y[2:-1:2].sum())


def reference(lat, beta, eta, mu, w):
    lo, hi = min(0, -w) - 40 / beta, max(0, -w) + 40 / beta
    n = 2 * int(math.ceil((hi - lo) / min(eta, 1 / beta) * 2))
    previous = None
    while True:
        e = np.linspace(lo, hi, n + 1)
        y = np.concatenate([trace(lat, mu, eta, e[i:i + 512], w) for i in range(0, len(e), 512)])
        value = simpson(weight(beta, e, w) * y, (hi - lo) / n)
        if previous is not None and abs(value - previous) <= 1e-11 * abs(value):
            return value
        previous, n = value, 2 * n


def main():
    binary = os.path.abspath(sys.argv[1])
    Nk = int(sys.argv[2]) if len(sys.argv) > 2 else 48
    lat = lattice(Nk)
    # beta 2 .. 360, eta 0.05 .. 0.4, mu of either sign, w from 0 to many
    # broadenings.
    cases = [(2, 0.4, 0.3), (5, 0.1, -0.4), (20, 0.05, 0.3), (60, 0.1, 0.0), (150, 0.2, -0.2),
             (360, 0.05, 0.5)]
    worst = 0.0
    bounded = True
    with tempfile.TemporaryDirectory(prefix="optcond-ref-") as tmp:
        for beta, eta, mu in cases:
            # w = 0 and 4, then 0.3 and 1.5: two grids of two frequencies.
            results = []
            for emin, emax, ne in [(0, 4, 2), (0.3, 1.5, 2)]:
                with open(os.path.join(tmp, "param.dat"), "w") as f:
                    f.write("emin %g emax %g Ne %d Nk %d beta %g eta %g mu %g Interaction F "
                            "Method density Quadrature adaptive\n" % (emin, emax, ne, Nk, beta, eta, mu))
                subprocess.run([binary], cwd=tmp, check=True, capture_output=True)
                with open(os.path.join(tmp, "test.json")) as f:
                    results += json.load(f)["results"]
            for r in sorted(results, key=lambda r: r["w"]):
                ref = reference(lat, beta, eta, mu, r["w"])
                diff = abs(r["sigma"] - ref) / abs(ref)
                worst = max(worst, diff)
                bounded &= abs(r["sigma"] - ref) <= r["error_estimate"] + 1e-11 * abs(ref)
                print("beta %5g eta %5g mu %5g w %4g  sigma %.12e  ref %.12e  rel %.2e  "
                      "estimate/|sigma| %.2e  points %d" % (beta, eta, mu, r["w"], r["sigma"], ref, diff,
                                                            r["error_estimate"] / abs(r["sigma"]),
                                                            r["energy_points"]), flush=True)
    print("# Nk %d: worst relative difference %.2e; estimate bounds the difference: %s"
          % (Nk, worst, bounded))


if __name__ == "__main__":
    main()
