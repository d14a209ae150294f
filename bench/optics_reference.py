#!/usr/bin/env python3
"""Im sigma of a run with Optics T against an independent Kramers-Kronig
transform in NumPy, on a fine Re sigma computed by the program itself.

The reference: optcond computes Re sigma on a uniform grid of step h from 0 to
X (one run, Optics F); the transform is done by subtracting the singularity,

  Im sigma(w) = (2w/pi) int_0^X [s(x) - s(w)] / (w^2 - x^2) dx
              + s(w) (1/pi) ln((X + w)/(X - w)) + tail,

the first integrand regular (its value at x = w, s'(w)/(2w) with the sign of
the kernel, from the grid's central difference), integrated by Simpson's rule
on the same grid; the tail beyond X is (2w/pi) W / (w^2 - X^2)-like from the
f-sum rule's weight W left beyond X, taken as C/x^3 with C = 2 X^2 W, by
numerical quadrature on a log grid; in the clean limit D/(pi w) is added.
None of it shares code with the program's transform (piecewise quadratic,
segment by segment).

    bench/optics_reference.py build/optcond [h] [threads]

runs the free continuum case of the tutorial (eta 0.05, beta 20, mu 0.3) with
Optics T, then the fine Re sigma, and prints per frequency Im sigma of both
and their relative difference; the largest last.
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

CASE = """emin 0.1
emax 8
Ne 80
beta 20
eta 0.05
mu 0.3
Interaction F
Method continuum
"""


def run(binary, directory, text, threads):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "param.dat"), "w") as f:
        f.write(text)
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    subprocess.run([binary], cwd=directory, env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(directory, "test.json")) as f:
        return json.load(f)


def simpson(y, h):
    n = len(y)
    assert n % 2 == 1
    return h / 3 * (y[0] + y[-1] + 4 * y[1:-1:2].sum() + 2 * y[2:-1:2].sum())


def main():
    binary = os.path.abspath(sys.argv[1])
    h = float(sys.argv[2]) if len(sys.argv) > 2 else 0.01
    threads = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    work = tempfile.mkdtemp(prefix="optics-reference-")
    rec = run(binary, os.path.join(work, "optics"),
              CASE + "Optics T\nlattice_constant 3\nenergy_unit 1\n", threads)
    X = rec["optics"]["internal_grid"]["to"]
    n = int(round(X / h))
    n += n % 2  # an even count of intervals for Simpson
    X = n * h
    fine = run(binary, os.path.join(work, "fine"),
               CASE.replace("emin 0.1", "emin 0").replace("emax 8", "emax %r" % X)
                   .replace("Ne 80", "Ne %d" % (n + 1)), threads)
    x = np.array([r["w"] for r in fine["results"]])
    s = np.array([r["sigma"] for r in fine["results"]])
    right = fine["f_sum_rule"]["right_side"]
    W = max(right - simpson(s, h), 0.0)
    C = 2 * X * X * W
    worst = 0
    print("# w  Im_sigma_optcond  Im_sigma_reference  relative")
    for r in rec["results"]:
        w = r["w"]
        k = int(round(w / h))
        assert abs(x[k] - w) < 1e-9
        sw = s[k]
        with np.errstate(divide="ignore", invalid="ignore"):
            g = (s - sw) / (w * w - x * x)
        # The removable point: -(ds/dx)/(2w) at x = w.
        g[k] = -(s[k + 1] - s[k - 1]) / (2 * h) / (2 * w)
        main_part = 2 * w / np.pi * simpson(g, h) + sw / np.pi * np.log((X + w) / (X - w))
        t = np.geomspace(X, 1e4 * X, 20001)
        tail = 2 * w / np.pi * np.trapz(C / t**3 / (w * w - t * t), t)
        ref = main_part + tail
        ours = r["sigma_im"]
        rel = abs(ours - ref) / abs(complex(r["sigma"], ref))
        worst = max(worst, rel)
        print("%g  %.9g  %.9g  %.2e" % (w, ours, ref, rel))
    print("# largest relative difference (to |sigma|): %.2e; internal grid %d points to %g, %.1f s"
          % (worst, rec["optics"]["internal_grid"]["points"], rec["optics"]["internal_grid"]["to"],
             rec["optics"]["internal_grid"]["seconds"]))


if __name__ == "__main__":
    main()
