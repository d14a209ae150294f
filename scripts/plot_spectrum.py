#!/usr/bin/env python3
"""Plot sigma_zz(omega) from one or more optcond output files ("test.dat").

Several files are overlaid with a legend. The run parameters come from the
run record beside each file ("test.json" for "test.dat"), which holds the
inputs the run used, else from the "param.dat" beside it, which may have been
edited since. With --diff a second panel shows the relative difference of
each further spectrum from the first one, so that a convergence study (Nk,
Nw, cut) shows how far it has converged.

sigma is taken unrounded from the record's results where they belong to the
lines of "test.dat" (the same frequencies and, to the printed digits, the same
values), so that relative differences and a log axis are not limited by the
six printed digits; the other lines keep their printed values.
"""
import argparse
import json
import os
import sys

# Parameters shown in titles and legends, in this order.
SHOWN_KEYS = ("beta", "mu", "eta", "Nk", "Nw", "Interaction", "method")
SYMBOLS = {"beta": "β", "mu": "μ", "eta": "η"}
# The self-energy table an interacting run reads beside its param.dat.
TABLE_FILE = "Region1_SelfEnRA.dat"
X_LABEL = r"$\omega$ (energy unit of $H(k)$, see README)"
Y_LABEL = r"$\sigma_{zz}(\omega)$  ($e^2/\hbar a$)"


class InputError(Exception):
    """A problem with an input file, reported to the user without a traceback."""


def read_spectrum(path):
    """Return the (omega, sigma) of path, checking every line, with sigma
    unrounded where the run record beside it holds it (see the module's text)."""
    omega, sigma = read_columns(path)
    results = record_results(path)
    if results:
        unrounded = matching_results(omega, sigma, results)
        if unrounded is None:
            print(f"warning: {record_path(path)} does not hold the results of {path}; "
                  f"plotting its printed values", file=sys.stderr)
        else:
            sigma = unrounded
    return omega, sigma


def printed_equal(a, b):
    """True when a and b agree to the 6 significant digits of test.dat."""
    return abs(a - b) <= 1e-5 * max(abs(a), abs(b)) or a == b


def matching_results(omega, sigma, results):
    """sigma with each line's value replaced by the record's unrounded one.

    A record written before the last lines were done holds fewer results;
    those lines keep their printed values. None when a result does not
    print as its line, i.e. the record belongs to another run."""
    merged = list(sigma)
    for i, (w, s) in enumerate(results[:len(omega)]):
        if not (printed_equal(w, omega[i]) and printed_equal(s, sigma[i])):
            return None
        merged[i] = s
    return merged


def record_path(data_path):
    return os.path.splitext(data_path)[0] + ".json"


def record_results(data_path):
    """The (w, sigma) pairs of the run record beside data_path, or None
    when there is none or it cannot be read (said by read_params)."""
    try:
        with open(record_path(data_path)) as f:
            results = json.load(f).get("results")
        return [(float(r["w"]), float(r["sigma"])) for r in results]
    except (OSError, UnicodeDecodeError, ValueError, AttributeError, TypeError, KeyError):
        return None


def read_columns(path):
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
    path = record_path(data_path)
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
    if params is None:
        params = read_param_dat(data_path)
    if params.get("Interaction") == "T":
        params["table"] = os.path.join(os.path.dirname(data_path), TABLE_FILE)
    return params


def read_param_dat(data_path):
    """The shown parameters of the param.dat beside data_path."""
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


def describe(key, value, params=None):
    if key == "Interaction":
        if value == "T" and params and params.get("table"):
            return f"interacting (Σ from {params['table']})"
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
            tables = {p.get("table") for p in params_list}
            common.append(describe(key, values[0],
                                   params_list[0] if len(tables) == 1 else None))
        elif any(v is not None for v in values):
            differing.append(key)
    title = r"$\sigma_{zz}(\omega)$"
    if common:
        title += ": " + ", ".join(common)
    labels = [", ".join(describe(k, p[k], p) for k in differing if k in p) or None
              for p in params_list]
    if len(set(labels)) < len(labels):
        labels = [None] * len(labels)
    return title, labels


def relative_differences(curves):
    """(omega, difference) of every curve after the first, relative to it.

    The further curves are interpolated onto the first one's frequencies
    within their common range. The scale is max(|sigma_1|, 1e-3 max|sigma_1|),
    as in optcond's accuracy warnings, so a zero of sigma_1 does not blow up.
    """
    import numpy as np
    w0, s0 = (np.asarray(c, dtype=float) for c in curves[0])
    scale = np.maximum(np.abs(s0), 1e-3 * np.max(np.abs(s0)))
    scale[scale == 0] = np.nan
    out = []
    for omega, sigma in curves[1:]:
        omega, sigma = np.asarray(omega, dtype=float), np.asarray(sigma, dtype=float)
        order = np.argsort(omega)
        omega, sigma = omega[order], sigma[order]
        inside = (w0 >= omega[0]) & (w0 <= omega[-1])
        other = np.interp(w0[inside], omega, sigma)
        out.append((w0[inside], (other - s0[inside]) / scale[inside]))
    return out


def pyplot():
    try:
        import matplotlib
    except ImportError:
        raise InputError("matplotlib is not available to this Python; "
                         "run the script with /usr/bin/python3 "
                         "(Debian package python3-matplotlib)")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def wrap_title(title, width=70):
    """Title broken after its commas into lines of at most about width
    characters, so that a long parameter list stays inside the figure."""
    lines, line = [], ""
    for item in title.split(", "):
        if line and len(line) + 2 + len(item) > width:
            lines.append(line + ",")
            line = item
        else:
            line = f"{line}, {item}" if line else item
    return "\n".join(lines + [line])


def figure(curves, labels, title, diff=False, log=False):
    """The figure: the spectra, and with diff their relative differences;
    with log the spectra's axis is logarithmic (values <= 0 are left out)."""
    plt = pyplot()

    if diff:
        fig, (ax, dax) = plt.subplots(2, 1, sharex=True, figsize=(7, 6.5),
                                      gridspec_kw={"height_ratios": [3, 2]})
    else:
        fig, ax = plt.subplots(figsize=(7, 4.5))
    lines = []
    for (omega, sigma), label in zip(curves, labels):
        lines += ax.plot(omega, sigma, label=label)
    ax.set_ylabel(Y_LABEL)
    if log:
        ax.set_yscale("log")
    ax.set_title(wrap_title(title))
    ax.grid(alpha=0.3)
    if len(curves) > 1:
        ax.legend()
    if diff:
        for (omega, rel), line in zip(relative_differences(curves), lines[1:]):
            dax.plot(omega, rel, color=line.get_color())
        dax.axhline(0, color="black", linewidth=0.8)
        dax.set_ylabel(f"relative difference\nfrom {labels[0] or 'the first'}")
        dax.grid(alpha=0.3)
        dax.set_xlabel(X_LABEL)
    else:
        ax.set_xlabel(X_LABEL)
    fig.tight_layout()
    return fig


def plot(curves, labels, title, out, diff=False, log=False):
    fig = figure(curves, labels, title, diff, log)
    plt = pyplot()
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
    parser.add_argument("--diff", action="store_true",
                        help="add a panel with the relative difference of each "
                             "further FILE from the first one")
    parser.add_argument("--log", action="store_true",
                        help="logarithmic sigma axis (values <= 0 are not drawn)")
    args = parser.parse_args(argv)
    if args.diff and len(args.files) < 2:
        parser.error("--diff needs at least two files")
    if args.label is not None and len(args.label) != len(args.files):
        parser.error(f"{len(args.label)} labels given for "
                     f"{len(args.files)} files")

    try:
        curves = [read_spectrum(path) for path in args.files]
        if args.log:
            for path, (_, sigma) in zip(args.files, curves):
                dropped = sum(1 for s in sigma if not s > 0)
                if dropped:
                    print(f"note: {path}: {dropped} value(s) <= 0 not drawn on the log axis",
                          file=sys.stderr)
        title, labels = title_and_labels([read_params(p) for p in args.files])
        labels = args.label or [label or path
                                for label, path in zip(labels, args.files)]
        out = args.output or default_output(args.files)
        plot(curves, labels, args.title or title, out, diff=args.diff, log=args.log)
    except InputError as e:
        print(f"plot_spectrum.py: error: {e}", file=sys.stderr)
        return 1
    print(f"wrote {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
