#!/usr/bin/env python3
"""Plot the optical constants of a run with Optics T from its "optics.dat":
the normal-incidence reflectivity R(w), the dielectric function eps1, eps2
and the conductivity sigma1, sigma2 in S/cm, against the photon energy in eV
(the column w[eV], from the key energy_unit).

    scripts/plot_optics.py optics.dat -o optics.png
    scripts/plot_optics.py optics.dat --measured reflectivity.txt --log

--measured overlays a measured reflectivity, two columns: photon energy in eV
and R (lines starting with '#' skipped). The columns are found by the names of
optics.dat's header line, so that a table with more columns still plots.
"""
import argparse
import math
import os
import re
import sys

NEEDED = ["w[eV]", "sigma1[S/cm]", "sigma2[S/cm]", "eps1", "eps2", "R"]


class InputError(Exception):
    pass


def read_table(path):
    """The columns of optics.dat by the names of its header line."""
    try:
        with open(path) as f:
            lines = f.readlines()
    except OSError as e:
        raise InputError(f"{path}: cannot read: {e.strerror or e}")
    if not lines or not lines[0].startswith("#"):
        raise InputError(f"{path}: no header line naming the columns (a table of Optics T begins "
                         f"with '# w[E]  w[eV] ...')")
    # Two spaces apart: a unit may hold one ("e^2/(hbar a)").
    names = re.split(r"\s{2,}", lines[0][1:].strip())
    missing = [n for n in NEEDED if n not in names]
    if missing:
        raise InputError(f"{path}: the header has no column {', '.join(missing)}")
    cols = {n: [] for n in names}
    for number, line in enumerate(lines[1:], start=2):
        fields = line.split()
        if not fields:
            continue
        if len(fields) != len(names):
            raise InputError(f"{path}:{number}: {len(fields)} fields, the header names {len(names)}")
        try:
            values = [float(x) for x in fields]
        except ValueError:
            raise InputError(f"{path}:{number}: not a number in {line.strip()!r}")
        for n, x in zip(names, values):
            cols[n].append(x)
    if not cols[names[0]]:
        raise InputError(f"{path}: no data lines")
    return cols


def read_measured(path):
    """Photon energy (eV) and R of a measurement, two columns."""
    e, r = [], []
    try:
        with open(path) as f:
            for number, line in enumerate(f, start=1):
                fields = line.split()
                if not fields or fields[0].startswith("#"):
                    continue
                if len(fields) < 2:
                    raise InputError(f"{path}:{number}: expected two columns, photon energy in eV and R")
                try:
                    e.append(float(fields[0]))
                    r.append(float(fields[1]))
                except ValueError:
                    raise InputError(f"{path}:{number}: not a number in {line.strip()!r}")
    except OSError as e2:
        raise InputError(f"{path}: cannot read: {e2.strerror or e2}")
    if not e:
        raise InputError(f"{path}: no data lines")
    return e, r


def finite(xs, *ys):
    """The points where every column is a number (w = 0 has no eps)."""
    keep = [i for i in range(len(xs)) if all(math.isfinite(c[i]) for c in (xs,) + ys)]
    return [xs[i] for i in keep], [[c[i] for i in keep] for c in ys]


def title_of(path):
    """The units behind the table, from the run record beside it (None
    without one)."""
    import json
    try:
        with open(os.path.join(os.path.dirname(path) or ".", "test.json")) as f:
            o = json.load(f)["optics"]
        return (f"a = {o['lattice_constant_A']:g} Å, E = {o['energy_unit_eV']:g} eV, "
                f"ε∞ = {o['eps_inf']:g}")
    except (OSError, ValueError, KeyError, TypeError):
        return None


def plot(cols, out, measured=None, log=False, title=None):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(3, 1, figsize=(6.4, 8.4), sharex=True)
    w = cols["w[eV]"]
    x, (R,) = finite(w, cols["R"])
    axes[0].plot(x, R, color="C0", label="optcond")
    if measured:
        axes[0].plot(measured[0], measured[1], "k.", markersize=3, label="measured")
        axes[0].legend()
    axes[0].set_ylabel("reflectivity R (normal incidence)")
    axes[0].set_ylim(0, 1)
    x, (e1, e2) = finite(w, cols["eps1"], cols["eps2"])
    axes[1].plot(x, e1, color="C1", label="ε₁")
    axes[1].plot(x, e2, color="C2", label="ε₂")
    axes[1].axhline(0, color="0.7", linewidth=0.8)
    axes[1].set_ylabel("dielectric function ε (dimensionless)")
    axes[1].legend()
    x, (s1, s2) = finite(w, cols["sigma1[S/cm]"], cols["sigma2[S/cm]"])
    axes[2].plot(x, s1, color="C3", label="σ₁")
    axes[2].plot(x, s2, color="C4", label="σ₂")
    axes[2].axhline(0, color="0.7", linewidth=0.8)
    axes[2].set_ylabel("conductivity σ (S/cm)")
    axes[2].set_xlabel("photon energy ħω (eV)")
    axes[2].legend()
    if log:
        for a in axes:
            a.set_xscale("log")
        # A Drude metal's eps runs over decades towards w = 0: linear within
        # +-10, logarithmic beyond.
        axes[1].set_yscale("symlog", linthresh=10)
    if title:
        axes[0].set_title(title)
    fig.tight_layout()
    fig.savefig(out, dpi=120)
    plt.close(fig)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("table", help="optics.dat of a run with Optics T")
    parser.add_argument("-o", "--output", help="the figure (default: optics.png beside the table)")
    parser.add_argument("--measured", help="a measured reflectivity: photon energy (eV) and R")
    parser.add_argument("--log", action="store_true", help="logarithmic photon-energy axis")
    args = parser.parse_args(argv)
    try:
        cols = read_table(args.table)
        measured = read_measured(args.measured) if args.measured else None
        if args.log and not any(x > 0 for x in cols["w[eV]"]):
            raise InputError(f"{args.table}: --log needs photon energies above 0")
    except InputError as e:
        sys.exit(f"plot_optics.py: {e}")
    out = args.output or os.path.join(os.path.dirname(args.table) or ".", "optics.png")
    if args.log:
        keep = [i for i, x in enumerate(cols["w[eV]"]) if x > 0]
        cols = {k: [v[i] for i in keep] for k, v in cols.items()}
    plot(cols, out, measured, args.log, title_of(args.table))
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
