#!/usr/bin/env python3
"""The Weyl-node law: sigma(w) / (w / 12 pi) - 1 of a broadened run and of
the clean limit eta = 0, from their run records, with the node law's
broadening term 2 eta / (9 pi^2) over w / (12 pi), i.e. (8 / 3 pi) eta / w.

Usage: plot_excess.py BROADENED/test.json CLEAN/test.json OUT.png
"""
import json
import math
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt


def spectrum(path):
    with open(path) as f:
        record = json.load(f)
    params = record["inputs"]["parameters"]
    return [r["w"] for r in record["results"]], [r["sigma"] for r in record["results"]], params


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    w, s, p = spectrum(sys.argv[1])
    w0, s0, _ = spectrum(sys.argv[2])
    eta = float(p["eta"])
    law = [x / (12 * math.pi) for x in w]
    fig, ax = plt.subplots(figsize=(6.4, 4.2))
    ax.plot(w, [a / b - 1 for a, b in zip(s, law)], "o-", label=f"η = {p['eta']}")
    ax.plot(w0, [a / (x / (12 * math.pi)) - 1 for a, x in zip(s0, w0)], "s-", label="η = 0 (clean limit)")
    ax.plot(w, [a / (x / (12 * math.pi)) - 1 + 8 * eta / (3 * math.pi * x) for a, x in zip(s0, w0)],
            "k--", lw=1, label="clean limit + (8/3π) η/ω")
    ax.set_xlabel(r"$\omega$")
    ax.set_ylabel(r"$\sigma(\omega)\,/\,(\omega/12\pi) - 1$")
    ax.set_title(f"Weyl nodes, μ = {p['mu']}, β = {p['beta']}: Method continuum")
    ax.legend()
    fig.tight_layout()
    fig.savefig(sys.argv[3], dpi=110)


if __name__ == "__main__":
    main()
