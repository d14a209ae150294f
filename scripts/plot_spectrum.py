#!/usr/bin/env python3
"""Plot sigma_zz(omega) from one or more optcond output files ("test.dat").

Several files are overlaid with a legend. The run parameters come from the
run record beside each file ("test.json" for "test.dat"), which holds the
inputs the run used, else from the "param.dat" beside it, which may have been
edited since.
"""
import argparse
import json
import os
import sys

# Parameters shown in titles and legends, in this order.
SHOWN_KEYS = ("beta", "mu", "eta", "Nk", "Nw", "Interaction", "method")
SYMBOLS = {"beta": "β", "mu": "μ", "eta": "η"}


class InputError(Exception):
    """A problem with an input file, reported to the user without a traceback."""


def read_spectrum(path):
    """Return the (omega, sigma) columns of path, checking every line."""
    try:
        with open(path) as f:
            lines = f.readlines()
    except FileNotFoundError:
        raise InputError(f"{path}: no such file")
    except (OSError, UnicodeDecodeError) as e:
        raise InputError(f"{path}: cannot read: {e}")
    omega, sigma = [], []
    for number, line in enumerate(lines, start=1):
        fields = line.split()
        if not fields:
            continue
        if len(fields) != 2:
            raise InputError(f"{path}:{number}: expected two numeric columns, "
                             f"found {len(fields)}")
        try:
            w, s = float(fields[0]), float(fields[1])
        except ValueError:
            raise InputError(f"{path}:{number}: not a number in {line.strip()!r}")
        omega.append(w)
        sigma.append(s)
    if not omega:
        raise InputError(f"{path}: empty file, no data to plot")
    return omega, sigma


def read_record_params(data_path):
    """Return the shown parameters of the run record beside data_path.

    None when there is no record; a record that cannot be read is ignored with
    a warning. The method is shown only when it is not the default one.
    """
    path = os.path.splitext(data_path)[0] + ".json"
    try:
        with open(path) as f:
            record = json.load(f)
    except FileNotFoundError:
        return None
    except (OSError, UnicodeDecodeError, ValueError) as e:
        print(f"warning: ignoring {path}: {e}", file=sys.stderr)
        return None
    inputs = record.get("inputs") if isinstance(record, dict) else None
    given = inputs.get("parameters") if isinstance(inputs, dict) else None
    if not isinstance(given, dict):
        print(f"warning: ignoring {path}: not a run record of optcond", file=sys.stderr)
        return None
    params = {key: normalise(str(value)) for key, value in given.items()
              if key in SHOWN_KEYS}
    method = inputs.get("method")
    if isinstance(method, str) and method != "direct":
        params["method"] = method
    return params


def read_params(data_path):
    """Return the shown parameters of the run that wrote data_path.

    From its run record when there is one, else from the param.dat beside it.

    A missing or malformed param.dat only costs the plot its annotations, so it
    yields what could be read (possibly nothing) instead of an error.
    """
    params = read_record_params(data_path)
    if params is not None:
        return params
    path = os.path.join(os.path.dirname(data_path) or ".", "param.dat")
    try:
        with open(path) as f:
            tokens = f.read().split()
    except FileNotFoundError:
        return {}
    except (OSError, UnicodeDecodeError) as e:
        print(f"warning: ignoring {path}: {e}", file=sys.stderr)
        return {}
    params = {}
    for key, value in zip(tokens[0::2], tokens[1::2]):
        if key in SHOWN_KEYS:
            params[key] = normalise(value)
    return params


def normalise(value):
    """Write numbers one way, so that "0.05" and "5e-2" compare equal."""
    try:
        return f"{float(value):g}"
    except ValueError:
        return value


def describe(key, value):
    if key == "Interaction":
        return {"T": "interacting", "F": "non-interacting"}.get(
            value, f"Interaction={value}")
    return f"{SYMBOLS.get(key, key)}={value}"


def title_and_labels(params_list):
    """Title from the parameters common to all runs, labels from the others.

    A label is None when the runs cannot be told apart by their parameters.
    """
    common, differing = [], []
    for key in SHOWN_KEYS:
        values = [p.get(key) for p in params_list]
        if values[0] is not None and all(v == values[0] for v in values):
            common.append(describe(key, values[0]))
        elif any(v is not None for v in values):
            differing.append(key)
    title = r"$\sigma_{zz}(\omega)$"
    if common:
        title += ": " + ", ".join(common)
    labels = [", ".join(describe(k, p[k]) for k in differing if k in p) or None
              for p in params_list]
    if len(set(labels)) < len(labels):
        labels = [None] * len(labels)
    return title, labels


def plot(curves, labels, title, out):
    try:
        import matplotlib
    except ImportError:
        raise InputError("matplotlib is not available to this Python; "
                         "run the script with /usr/bin/python3 "
                         "(Debian package python3-matplotlib)")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(7, 4.5))
    for (omega, sigma), label in zip(curves, labels):
        ax.plot(omega, sigma, label=label)
    ax.set_xlabel(r"$\omega$ (energy unit of the model)")
    ax.set_ylabel(r"$\sigma_{zz}(\omega)$ (arb. units)")
    ax.set_title(title)
    ax.grid(alpha=0.3)
    if len(curves) > 1:
        ax.legend()
    fig.tight_layout()
    try:
        fig.savefig(out, dpi=120)
    except OSError as e:
        raise InputError(f"{out}: cannot write: {e}")
    finally:
        plt.close(fig)


def default_output(files):
    if len(files) > 1:
        return "spectrum.png"
    stem = os.path.splitext(os.path.basename(files[0]))[0]
    return os.path.join(os.path.dirname(files[0]), stem + ".png")


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Plot sigma_zz(omega) from optcond output files; "
                    "several files are overlaid.")
    parser.add_argument("files", nargs="+", metavar="FILE",
                        help="two columns: omega and sigma_zz")
    parser.add_argument("-o", "--output", metavar="OUT.png",
                        help="PNG to write (default: FILE's stem with .png "
                             "beside it, or spectrum.png for several files)")
    # Repeated rather than nargs="+", which would swallow the FILEs after it.
    parser.add_argument("--label", action="append", metavar="L",
                        help="legend label, given once per FILE in order")
    parser.add_argument("--title", metavar="T", help="replace the title")
    args = parser.parse_args(argv)
    if args.label is not None and len(args.label) != len(args.files):
        parser.error(f"{len(args.label)} labels given for "
                     f"{len(args.files)} files")

    try:
        curves = [read_spectrum(path) for path in args.files]
        title, labels = title_and_labels([read_params(p) for p in args.files])
        labels = args.label or [label or path
                                for label, path in zip(labels, args.files)]
        out = args.output or default_output(args.files)
        plot(curves, labels, args.title or title, out)
    except InputError as e:
        print(f"plot_spectrum.py: error: {e}", file=sys.stderr)
        return 1
    print(f"wrote {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
