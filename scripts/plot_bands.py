#!/usr/bin/env python3
"""Plot sigma(omega) with its intraband and interband parts from optcond's
"bands.dat" files (a run with Bands T), one column per file, side by side:
the whole range above, the low frequencies (--zoom) below.

The component and the parameters shown come from the run record beside each
file ("test.json").

    scripts/plot_bands.py run-zz/bands.dat run-xx/bands.dat -o bands.png
"""
import argparse
import json
import os
import sys


def read_bands(path):
    """The columns w, sigma, intra, inter of path (its header line skipped)."""
    cols = [[], [], [], []]
    with open(path) as f:
        for number, line in enumerate(f, start=1):
            if line.startswith("#") or not line.strip():
                continue
            fields = line.split()
            if len(fields) != 4:
                sys.exit(f"{path}: line {number}: {len(fields)} fields, a line of bands.dat has 4")
            for c, x in zip(cols, fields):
                c.append(float(x))
    if not cols[0]:
        sys.exit(f"{path}: no data lines")
    return cols


def run_inputs(path):
    """The parameters of the run record beside path, {} without one."""
    record = os.path.join(os.path.dirname(path) or ".", "test.json")
    try:
        with open(record) as f:
            return json.load(f)["inputs"]["parameters"]
    except (OSError, ValueError, KeyError):
        return {}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("files", nargs="+", help="bands.dat files")
    ap.add_argument("-o", "--output", default="bands.png")
    ap.add_argument("--zoom", type=float, default=1.2, help="upper frequency of the lower panels")
    args = ap.parse_args()

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    n = len(args.files)
    fig, axes = plt.subplots(2, n, figsize=(5.2 * n, 7), squeeze=False)
    for col, path in enumerate(args.files):
        w, s, intra, inter = read_bands(path)
        p = run_inputs(path)
        comp = p.get("Component", "zz")
        for row, top in ((0, max(w)), (1, args.zoom)):
            ax = axes[row][col]
            ax.plot(w, s, "k-", lw=1.8, label=r"$\sigma_{%s}$" % comp)
            ax.plot(w, intra, "C3--", lw=1.4, label="intraband (Drude)")
            ax.plot(w, inter, "C0-.", lw=1.4, label="interband")
            ax.set_xlabel(r"$\omega$ (energy unit of $H(k)$)")
            ax.set_xlim(min(w), top)
            shown = [x for x, v in zip(s, w) if v <= top]
            ax.set_ylim(0, 1.05 * max(shown))
            ax.legend(fontsize=8)
        axes[0][col].set_title(r"$\sigma_{%s}$: $\beta$ = %s, $\mu$ = %s, $\eta$ = %s, Nk = %s"
                               % (comp, p.get("beta", "?"), p.get("mu", "?"), p.get("eta", "?"),
                                  p.get("Nk", "?")), fontsize=9)
    for row in range(2):
        axes[row][0].set_ylabel(r"$\sigma(\omega)$  ($e^2/\hbar a$)")
    fig.tight_layout()
    fig.savefig(args.output, dpi=110)
    print(args.output)


if __name__ == "__main__":
    main()
