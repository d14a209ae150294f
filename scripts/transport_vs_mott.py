#!/usr/bin/env python3
"""S(T) and the Lorenz ratio of the free model at a small doping, against the
Mott formula and the Wiedemann-Franz law: for every beta, three runs of
optcond with Transport T (at mu and mu -+ h), each in a directory of its own
under OUT; prints one line per beta:

    beta  S  S_Mott  S/S_Mott  Lorenz  Lorenz/(pi^2/3)

S_Mott = -(pi^2/3) (1/beta) d ln sigma_dc/d mu by the central difference of
the two side runs' sigma_dc. The runs take the continuum road at eta > 0.

    scripts/transport_vs_mott.py --optcond build/optcond --out /tmp/tr --mu 0.1 --eta 0.05
"""
import argparse
import json
import math
import os
import subprocess


def run(optcond, where, keys):
    os.makedirs(where, exist_ok=True)
    with open(os.path.join(where, "param.dat"), "w") as f:
        for k, v in keys.items():
            f.write(f"{k} {v}\n")
    with open(os.path.join(where, "stdout.txt"), "w") as out:
        subprocess.run([optcond], cwd=where, stdout=out, stderr=subprocess.STDOUT, check=True)
    with open(os.path.join(where, "test.json")) as f:
        return json.load(f)["transport"]


def main():
    a = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    a.add_argument("--optcond", required=True)
    a.add_argument("--out", required=True)
    a.add_argument("--mu", type=float, default=0.1)
    a.add_argument("--eta", type=float, default=0.05)
    a.add_argument("--h", type=float, default=0.002, help="step in mu of the Mott derivative")
    a.add_argument("--betas", default="5,10,20,50,100,200")
    args = a.parse_args()
    optcond = os.path.abspath(args.optcond)
    print("# beta  S[k_B/e]  S_Mott[k_B/e]  S/S_Mott  Lorenz[(k_B/e)^2]  Lorenz/(pi^2/3)")
    for beta in [float(b) for b in args.betas.split(",")]:
        t = {}
        for name, mu in (("mid", args.mu), ("below", args.mu - args.h), ("above", args.mu + args.h)):
            keys = {"emin": 0, "emax": 0, "Ne": 1, "beta": beta, "eta": args.eta, "mu": mu,
                    "Interaction": "F", "Method": "continuum", "Transport": "T"}
            t[name] = run(optcond, os.path.join(args.out, f"beta{beta:g}-{name}"), keys)
        dlog = (math.log(t["above"]["sigma_dc"]) - math.log(t["below"]["sigma_dc"])) / (2 * args.h)
        mott = -(math.pi ** 2 / 3) / beta * dlog
        S, L = t["mid"]["seebeck"], t["mid"]["lorenz_ratio"]
        print(f"{beta:g}  {S:.6g}  {mott:.6g}  {S / mott:.5f}  {L:.6g}  {L / (math.pi ** 2 / 3):.5f}",
              flush=True)


if __name__ == "__main__":
    main()
