#!/usr/bin/env python3
"""mu(T) of a scan at a fixed filling, from its record's points, against the
Sommerfeld expansion of a density of states rho ~ eps^2 (the Weyl cones):
mu(T) = mu0 - (pi^2/3) T^2 / mu0, mu0 the lowest temperature's mu.

Usage: plot_mu.py test.json OUT.png

Prints beta, T, mu and the Sommerfeld estimate per point.
"""
import json
import math
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("\n\n")[1])
    with open(sys.argv[1]) as f:
        record = json.load(f)
    points = [p for p in record.get("points", []) if "filling" in p]
    if not points:
        sys.exit(f"{sys.argv[1]}: no point at a fixed filling")
    points.sort(key=lambda p: p["beta"])
    T = [1 / p["beta"] for p in points]
    mu = [p["mu"] for p in points]
    mu0 = points[-1]["mu"]
    sommerfeld = [mu0 - math.pi ** 2 / 3 * t * t / mu0 for t in T]
    print(f"# filling {points[0]['filling']}, eta {points[0]['eta']}")
    print("# beta    T    mu    sommerfeld")
    for p, t, m, s in zip(points, T, mu, sommerfeld):
        print(f"{p['beta']:g}    {t:.4g}    {m:.10f}    {s:.6f}")
    fig, ax = plt.subplots(figsize=(6, 4))
    ax.plot(T, mu, "o-", label="optcond (solved at each point)")
    ax.plot(T, sommerfeld, "--", label=r"Sommerfeld, $\rho \propto \varepsilon^2$")
    ax.set_xscale("log")
    ax.set_xlabel("T = 1/β (energy unit of the Hamiltonian)")
    ax.set_ylabel("μ")
    ax.set_title(f"μ(T) at filling {points[0]['filling']}, η = {points[0]['eta']}")
    ax.legend()
    fig.tight_layout()
    fig.savefig(sys.argv[2], dpi=120)


if __name__ == "__main__":
    main()
