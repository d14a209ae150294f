#!/usr/bin/env python3
"""Plot sigma(omega) with its intraband and interband parts from optcond's
"bands.dat" files (a run with Bands T), one column per file, side by side:
the whole range above, the low frequencies (--zoom) below.

The component, the parameters and the grid shown come from the run record
beside each file ("test.json"): Nk on the grid roads, the mesh Nt the
continuum road used (its own choice when param.dat gives none).

    scripts/plot_bands.py run-zz/bands.dat run-xx/bands.dat -o bands.png
"""
import argparse
import json
import os
import sys

# The lower panels' share of the frequency range by default: the Drude peak
# and the Pauli edge of the free example (0 to 8: up to 1.2).
ZOOM_SHARE = 0.15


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


def run_record(path):
    """The run record beside path, {} without one."""
    record = os.path.join(os.path.dirname(path) or ".", "test.json")
    try:
        with open(record) as f:
            data = json.load(f)
    except (OSError, ValueError):
        return {}
    return data if isinstance(data, dict) else {}


def member(data, *keys):
    """data[keys[0]][keys[1]]..., or None where a level is missing or no object."""
    for key in keys:
        if not isinstance(data, dict) or key not in data:
            return None
        data = data[key]
    return data


def parameters(record):
    """The parameters of param.dat as the record holds them, {} without."""
    p = member(record, "inputs", "parameters")
    return p if isinstance(p, dict) else {}


def title(record):
    """The top panel's title: the component, beta, mu, eta and the grid."""
    p = parameters(record)
    comp = p.get("Component", "zz")
    if member(record, "inputs", "method") == "continuum":
        # The infinite lattice: no Nk, the tetrahedron mesh instead.
        mesh = member(record, "continuum", "densities", "mesh")
        grid = f"continuum road, Nt = {mesh if mesh is not None else p.get('Nt', '?')}"
    else:
        grid = f"Nk = {p.get('Nk', '?')}"
    return (r"$\sigma_{%s}$: $\beta$ = %s, $\mu$ = %s, $\eta$ = %s, %s"
            % (comp, p.get("beta", "?"), p.get("mu", "?"), p.get("eta", "?"), grid))


def zoom_end(w, zoom, path):
    """The upper frequency of the lower panel, within the data of path: zoom,
    or by default the lowest ZOOM_SHARE of its range."""
    lo, hi = min(w), max(w)
    if zoom is None:
        return lo + ZOOM_SHARE * (hi - lo)
    if zoom <= lo:
        sys.exit(f"--zoom {zoom:g} is not above the first frequency {lo:g} of {path}")
    if zoom > hi:
        print(f"note: --zoom {zoom:g} lies past the last frequency {hi:g} of {path}; "
              f"its lower panel ends there", file=sys.stderr)
        return hi
    return zoom


def figure(files, zoom=None):
    """The figure of the bands.dat files: one column each, the whole range
    above, up to the zoom below."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    n = len(files)
    fig, axes = plt.subplots(2, n, figsize=(5.2 * n, 7), squeeze=False)
    for col, path in enumerate(files):
        w, s, intra, inter = read_bands(path)
        record = run_record(path)
        comp = parameters(record).get("Component", "zz")
        for row, top in ((0, max(w)), (1, zoom_end(w, zoom, path))):
            ax = axes[row][col]
            ax.plot(w, s, "k-", lw=1.8, label=r"$\sigma_{%s}$" % comp)
            ax.plot(w, intra, "C3--", lw=1.4, label="intraband (Drude)")
            ax.plot(w, inter, "C0-.", lw=1.4, label="interband")
            ax.set_xlabel(r"$\omega$ (energy unit of $H(k)$)")
            ax.set_xlim(min(w), top)
            shown = [x for x, v in zip(s, w) if v <= top]
            ax.set_ylim(0, 1.05 * max(shown))
            ax.legend(fontsize=8)
        axes[0][col].set_title(title(record), fontsize=9)
    for row in range(2):
        axes[row][0].set_ylabel(r"$\sigma(\omega)$  ($e^2/\hbar a$)")
    fig.tight_layout()
    return fig


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("files", nargs="+", help="bands.dat files")
    ap.add_argument("-o", "--output", default="bands.png")
    ap.add_argument("--zoom", type=float, default=None,
                    help="upper frequency of the lower panels (default: the lowest "
                         f"{100 * ZOOM_SHARE:g} %% of each file's range)")
    args = ap.parse_args()
    fig = figure(args.files, args.zoom)
    fig.savefig(args.output, dpi=110)
    print(args.output)


if __name__ == "__main__":
    main()
