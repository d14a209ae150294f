#!/usr/bin/env python3
"""Plot a scan of optcond (Scan T) from its "spectra.dat": sigma(omega) of
every point as a family of curves, the scanned parameters in the legend; with
many points (more than --curves, default 12) or --map, a colour map of
sigma(omega, point) with the scanned parameter on the vertical axis.

    scripts/plot_scan.py spectra.dat                 # spectra.png beside it
    scripts/plot_scan.py spectra.dat --map -o map.png
    scripts/plot_scan.py spectra.dat --channel sigma_inter
"""
import argparse
import os
import sys

SYMBOLS = {"mu": "μ", "beta": "β", "eta": "η", "filling": "filling", "table": "table"}
X_LABEL = r"$\omega$ (energy unit of $H(k)$, see README)"
Y_LABEL = r"$\sigma(\omega)$  ($e^2/\hbar a$)"


class InputError(Exception):
    """A problem with the input, said without a traceback."""


def read_scan(path):
    """The columns and the points of spectra.dat: a list of (parameters,
    omega list, {channel: list}) in the file's order of points."""
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except (OSError, UnicodeDecodeError) as e:
        raise InputError(f"{path}: cannot be read: {e}")
    header = None
    points = {}
    order = []
    for number, line in enumerate(lines, 1):
        if line.startswith("# point"):
            header = line[1:].split()
            continue
        if line.startswith("#") or not line.strip():
            continue
        if header is None:
            raise InputError(f"{path}: line {number} comes before the header '# point ...': "
                             "not a spectra.dat of optcond's Scan T")
        fields = line.split()
        if len(fields) != len(header):
            raise InputError(f"{path}: line {number} has {len(fields)} columns, the header {len(header)}")
        row = dict(zip(header, fields))
        try:
            key = int(row["point"])
            w = float(row["w"])
            values = {c: float(row[c]) for c in header[header.index("w") + 1:]}
        except ValueError:
            raise InputError(f"{path}: line {number} holds a value that is not a number")
        if key not in points:
            params = {c: row[c] for c in header[1:header.index("w")]}
            points[key] = (params, [], {c: [] for c in values})
            order.append(key)
        points[key][1].append(w)
        for c, v in values.items():
            points[key][2][c].append(v)
    if header is None or not order:
        raise InputError(f"{path}: holds no point")
    return header, [points[k] for k in order]


def shown(points):
    """The parameters a plot names: at a fixed filling mu is solved for, not scanned."""
    names = list(points[0][0])
    return [n for n in names if not (n == "mu" and "filling" in names)]


def scanned(points):
    """The parameters that differ between the points, in the file's order."""
    return [n for n in shown(points) if len({p[0][n] for p in points}) > 1]


def label(params, names):
    if not names:
        return ""
    return ", ".join(f"{SYMBOLS.get(n, n)} = {params[n]}" for n in names)


def pyplot():
    try:
        import matplotlib
    except ImportError:
        raise InputError("matplotlib is not available to this Python; install it "
                         "(Debian package python3-matplotlib)")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def plot(points, channel, out, as_map, title):
    plt = pyplot()
    names = scanned(points)
    fig, ax = plt.subplots(figsize=(7, 4.5))
    if channel not in points[0][2]:
        raise InputError(f"no channel {channel!r} in the file (it has {', '.join(points[0][2])})")
    if as_map:
        import numpy as np
        omega = points[0][1]
        if any(p[1] != omega for p in points):
            raise InputError("the points have different frequencies: no colour map")
        z = np.array([p[2][channel] for p in points])
        # One scanned number: it is the axis; else the point's number.
        numeric = len(names) == 1 and names[0] != "table"
        y = [float(p[0][names[0]]) for p in points] if numeric else list(range(1, len(points) + 1))
        mesh = ax.pcolormesh(omega, y, z, shading="nearest")
        fig.colorbar(mesh, ax=ax, label=Y_LABEL)
        ax.set_ylabel(SYMBOLS.get(names[0], names[0]) if numeric else "point of scan.dat")
        if numeric and names[0] == "beta" and min(y) > 0 and max(y) / min(y) > 20:
            ax.set_yscale("log")
    else:
        cmap = plt.get_cmap("viridis")
        for i, (params, omega, values) in enumerate(points):
            ax.plot(omega, values[channel], color=cmap(i / max(1, len(points) - 1)),
                    label=label(params, names) or f"point {i + 1}")
        ax.legend(fontsize="small")
        ax.set_ylabel(Y_LABEL)
    ax.set_xlabel(X_LABEL)
    fixed = [n for n in shown(points) if n not in names]
    ax.set_title(title if title is not None else
                 f"{channel}, {len(points)} points" +
                 (("; " + label(points[0][0], fixed)) if fixed else ""))
    fig.tight_layout()
    try:
        fig.savefig(out, dpi=120)
    except OSError as e:
        raise InputError(f"{out}: cannot be written: {e}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog=__doc__.split("\n\n", 1)[1])
    parser.add_argument("file", metavar="spectra.dat")
    parser.add_argument("-o", "--output", metavar="OUT.png", help="default: the file's name with .png")
    parser.add_argument("--channel", default="sigma", help="sigma (default), sigma_intra or sigma_inter")
    parser.add_argument("--map", action="store_true", help="a colour map, whatever the number of points")
    parser.add_argument("--curves", type=int, default=12,
                        help="most points drawn as curves before the colour map is taken (default 12)")
    parser.add_argument("--title", help="replace the title")
    args = parser.parse_args(argv)
    out = args.output or os.path.splitext(args.file)[0] + ".png"
    try:
        _, points = read_scan(args.file)
        plot(points, args.channel, out, args.map or len(points) > args.curves, args.title)
    except InputError as e:
        print(f"plot_scan.py: {e}", file=sys.stderr)
        return 1
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
