#!/usr/bin/env python3
"""Write a scan.dat for optcond's Scan T: ranges of mu, beta, eta, filling and
lists of tables, combined as a grid (every combination, the last column
varying fastest) or side by side (--zip, point i of every column).

Each column is COLUMN=VALUES, VALUES one of
  a:b:n        n values from a to b, both included, evenly spaced
  a:b:n:log    n values from a to b, evenly spaced in the logarithm (a, b > 0)
  x,y,z        the values as given (numbers, or paths for table)

    scripts/make_scan.py beta=10:1000:12:log > scan.dat
    scripts/make_scan.py mu=-0.1:0.1:10 beta=200:2000:10 -o scan.dat
    scripts/make_scan.py --zip table=T10.dat,T20.dat,T40.dat beta=10,20,40
"""
import argparse
import itertools
import math
import sys

COLUMNS = ("mu", "beta", "eta", "filling", "table")


class InputError(Exception):
    """A bad argument, said without a traceback."""


def values(column, given):
    if column == "table":
        return given.split(",")
    parts = given.split(":")
    try:
        if len(parts) == 1:
            return [float(x) for x in given.split(",")]
        if len(parts) in (3, 4) and (len(parts) == 3 or parts[3] == "log"):
            a, b, n = float(parts[0]), float(parts[1]), int(parts[2])
        else:
            raise ValueError
    except ValueError:
        raise InputError(f"{column}={given}: give a:b:n, a:b:n:log or a list x,y,z of numbers")
    if n < 1:
        raise InputError(f"{column}={given}: n must be at least 1")
    if n == 1:
        return [a]
    if len(parts) == 4:
        if a <= 0 or b <= 0:
            raise InputError(f"{column}={given}: a logarithmic range needs a, b > 0")
        la, lb = math.log(a), math.log(b)
        return [a if i == 0 else b if i == n - 1 else math.exp(la + (lb - la) * i / (n - 1))
                for i in range(n)]
    return [a if i == 0 else b if i == n - 1 else a + (b - a) * i / (n - 1) for i in range(n)]


def text(x):
    # 15 digits: a range's rounding (100.00000000000004) is not a value meant.
    return x if isinstance(x, str) else repr(float(f"{x:.15g}"))


def scan_lines(pairs, zipped):
    names, lists = [], []
    for given in pairs:
        column, sep, rest = given.partition("=")
        if not sep or column not in COLUMNS:
            raise InputError(f"{given!r}: give COLUMN=VALUES, COLUMN one of {', '.join(COLUMNS)}")
        if column in names:
            raise InputError(f"column {column} is given twice")
        names.append(column)
        lists.append(values(column, rest))
    if zipped:
        if len({len(v) for v in lists}) != 1:
            raise InputError("--zip needs as many values in every column: " +
                             ", ".join(f"{n} {len(v)}" for n, v in zip(names, lists)))
        rows = zip(*lists)
    else:
        rows = itertools.product(*lists)
    return [" ".join(names)] + [" ".join(text(x) for x in row) for row in rows]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog=__doc__.split("\n\n", 1)[1])
    parser.add_argument("columns", nargs="+", metavar="COLUMN=VALUES")
    parser.add_argument("--zip", action="store_true", help="point i of every column, not the grid")
    parser.add_argument("-o", "--output", metavar="scan.dat", help="write here (default: standard output)")
    args = parser.parse_args(argv)
    try:
        lines = scan_lines(args.columns, args.zip)
    except InputError as e:
        print(f"make_scan.py: {e}", file=sys.stderr)
        return 2
    out = "\n".join(lines) + "\n"
    if args.output:
        with open(args.output, "w") as f:
            f.write(out)
    else:
        sys.stdout.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
