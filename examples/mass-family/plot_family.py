#!/usr/bin/env python3
"""sigma_zz and sigma_xx across the model's phases: one run per mass, from
their records (the model's phase and gap in each), with the node-velocity
law at small w and the insulator's optical gap.

Usage: plot_family.py OUT.png RUN_DIR...   (each RUN_DIR holds zz/test.json and xx/test.json)

Prints, per mass, the phase, the ratios of sigma_zz and sigma_xx at small w
to the Weyl model's against the cones' laws (four nodes: sqrt(1 - M^2) and
its inverse; two: sqrt(1 - (M -+ 2)^2) / 2 and 1 / (4 of that)), and for an
insulator its gap and the largest sigma_zz below half of it.
"""
import json
import math
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt


def record(path):
    with open(path) as f:
        r = json.load(f)
    return [x["w"] for x in r["results"]], [x["sigma"] for x in r["results"]], r


def law(mass, tz):
    """sigma_zz's node-velocity factor relative to mass 0, tz 1: the cones'
    v_z / 2 summed over the nodes, over the Weyl model's four of v_z = 2."""
    if abs(mass) < abs(tz):
        return math.sqrt(tz * tz - mass * mass)
    for c in (2, -2):
        if abs(mass - c) < abs(tz):
            return math.sqrt(tz * tz - (mass - c) ** 2) / 2
    return 0.0


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out, runs = sys.argv[1], sys.argv[2:]
    fig, (az, ax) = plt.subplots(1, 2, figsize=(11, 4.2))
    weyl = None
    rows = []
    for d in runs:
        wz, sz, rz = record(d + "/zz/test.json")
        wx, sx, _ = record(d + "/xx/test.json")
        m = rz["model"]
        mass, tz = m["mass"], m["tz"]
        label = f"M = {mass:g} ({m['phase']})"
        az.plot(wz, sz, label=label)
        ax.plot(wx, sx, label=label)
        rows.append((mass, tz, m, wz, sz, sx))
        if mass == 0 and tz == 1:
            weyl = (wz, sz, sx)
    for a, c in ((az, "zz"), (ax, "xx")):
        a.set_xlabel(r"$\omega$")
        a.set_ylabel(r"$\sigma_{%s}(\omega)$" % c)
        a.set_xlim(0, max(wz))
        a.set_ylim(bottom=0)
    p = rz["inputs"]["parameters"]
    az.set_title(f"σ_zz, η = {p['eta']}, β = {p['beta']}, Nk = {p['Nk']}: Method density")
    ax.set_title("σ_xx")
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(out, dpi=110)
    at = 0.5  # small against the bands, large against eta
    for mass, tz, m, w, s, x in rows:
        line = f"mass {mass:g} tz {tz:g}: {m['phase']}"
        if weyl and m["phase"] == "Weyl semimetal":
            i = min(range(len(w)), key=lambda j: abs(w[j] - at))
            f, n = law(mass, tz), len(m["nodes"])
            line += (f"; at w = {w[i]:.3g} over the Weyl model's: sigma_zz {s[i] / weyl[1][i]:.3f} "
                     f"(law {f:.3f}), sigma_xx {x[i] / weyl[2][i]:.3f} (law {(n / 4) ** 2 / f:.3f})")
        if "gap" in m:
            below = max(x for x, y in zip(s, w) if y < m["gap"] / 2)
            line += f"; gap {m['gap']:g}, largest sigma_zz below w = {m['gap'] / 2:g}: {below:.2e}"
        print(line)


if __name__ == "__main__":
    main()
