#!/usr/bin/env python3
"""Audit of the window quadrature's warnings: random parameter sets run as a
user writes them (default keys, the set's Nw, Nk and cut), each against a
reference converged in every numerical parameter (Quadrature adaptive at
tol 1e-8 on the density road, Nk q >= 25, the unclamped Fermi function).
Sets: beta 2-500 and eta 0.02-0.5 log-uniform, mu -1..1, a quarter
interacting (the example's self-energy), Nk q 4-40, Nw 32-4000, cut 5.5-10,
both roads. A set fails when it gives no warning and is off by more than 1e-3 relative
to max(|sigma|, 1e-3 max sigma) at some frequency.

    bench/warning_audit.py build/optcond [sets] [seed] > audit.txt

Prints one line per set and a summary; exits 1 when a set fails.
"""
import json
import math
import os
import random
import subprocess
import sys
import tempfile


def example_sigma(x):
    # The shipped example's self-energy: -i 0.02 + 0.09 / (x + 0.5 i).
    z = 0.09 / complex(x, 0.5)
    return complex(z.real, z.imag - 0.02)


def table_text(lo=-40.0, hi=40.0, step=0.01):
    lines = []
    n = int(round((hi - lo) / step))
    for k in range(n + 1):
        x = lo + step * k
        s = example_sigma(x)
        lines.append("%.10f %.17g %.17g" % (x, s.real, s.imag))
    return "\n".join(lines) + "\n"


def run(binary, where, keys, table):
    os.makedirs(where, exist_ok=True)
    with open(os.path.join(where, "param.dat"), "w") as f:
        for k, v in keys.items():
            f.write("%s %s\n" % (k, v))
    if keys["Interaction"] == "T":
        with open(os.path.join(where, "Region1_SelfEnRA.dat"), "w") as f:
            f.write(table)
    env = dict(os.environ, OMP_NUM_THREADS=os.environ.get("OMP_NUM_THREADS", "4"))
    p = subprocess.run([binary], cwd=where, env=env, capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError("%s: %s" % (where, p.stderr))
    with open(os.path.join(where, "test.json")) as f:
        record = json.load(f)
    return [r["sigma"] for r in record["results"]], p.stderr


def random_set(rng):
    beta = math.exp(rng.uniform(math.log(2), math.log(500)))
    eta = math.exp(rng.uniform(math.log(0.02), math.log(0.5)))
    mu = rng.uniform(-1, 1)
    interacting = rng.random() < 0.25
    q = eta + 0.02 if interacting else eta  # the example's Im Sigma <= -0.02
    # Half the sets near or inside every rule, so that many are quiet.
    nkq = math.exp(rng.uniform(math.log(4), math.log(40)))
    Nk = max(4, int(round(nkq / q)))
    Nw = int(round(math.exp(rng.uniform(math.log(32), math.log(4000)))))
    cut = rng.choice([5.5, 7, 9, 10, 10, 10])
    emax = rng.uniform(0.3, 4)
    method = "direct" if Nk <= 40 and rng.random() < 0.5 else "density"
    keys = {"emin": 0, "emax": "%.4g" % emax, "Ne": 5, "Nw": Nw, "Nk": Nk,
            "beta": "%.4g" % beta, "eta": "%.4g" % eta, "mu": "%.4g" % mu,
            "Interaction": "T" if interacting else "F", "Method": method}
    if cut != 5.5:
        keys["cut"] = cut
    return keys, q


def audit_cases():
    # The three cases: the window alone, the grid at low
    # temperature, the missing end point.
    return [
        ({"emin": 0, "emax": 1, "Ne": 3, "Nw": 780, "Nk": 453, "beta": 2.42, "eta": 0.0653,
          "mu": 0.43, "Interaction": "F", "Method": "density"}, 0.0653),
        ({"emin": 0, "emax": 1, "Ne": 3, "Nw": 400, "Nk": 44, "beta": 217, "eta": 0.236,
          "mu": -0.181, "Interaction": "F", "Method": "density"}, 0.236),
        ({"emin": 0, "emax": 1, "Ne": 3, "Nw": 32, "Nk": 400, "beta": 26, "eta": 0.2,
          "mu": 0.1, "Interaction": "F", "Method": "density"}, 0.2),
    ]


def main():
    binary = os.path.abspath(sys.argv[1])
    sets = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 18
    rng = random.Random(seed)
    table = table_text()
    cases = audit_cases() + [random_set(rng) for _ in range(sets)]
    failed = alarms = quiet = 0
    worst_quiet = 0.0
    with tempfile.TemporaryDirectory(prefix="optcond-audit-") as tmp:
        for i, (keys, q) in enumerate(cases):
            sigma, err = run(binary, os.path.join(tmp, "w%d" % i), keys, table)
            ref_keys = {k: v for k, v in keys.items() if k not in ("Nw", "cut")}
            ref_keys.update({"Method": "density", "Nk": max(keys["Nk"], int(math.ceil(25 / q))),
                             "Quadrature": "adaptive", "tol": "1e-8"})
            ref, _ = run(binary, os.path.join(tmp, "r%d" % i), ref_keys, table)
            big = max(abs(s) for s in ref)
            error = max(abs(s - r) / max(abs(r), 1e-3 * big) for s, r in zip(sigma, ref))
            warned = any(line.startswith("warning:") for line in err.splitlines())
            verdict = "warned" if warned else ("FAILED" if error > 1e-3 else "quiet")
            if not warned:
                quiet += 1
                worst_quiet = max(worst_quiet, error)
                failed += error > 1e-3
            elif error <= 1e-3:
                alarms += 1
            print("%3d %-6s err %9.2e  %s  %s" % (i, verdict, error,
                  " ".join("%s=%s" % kv for kv in keys.items()),
                  " | ".join(line[9:60] for line in err.splitlines())), flush=True)
    print("# %d sets (3 audit cases + %d random, seed %d): %d quiet (worst error %.2e), "
          "%d quiet and off by more than 1e-3, %d warned though within 1e-3"
          % (len(cases), sets, seed, quiet, worst_quiet, failed, alarms))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
