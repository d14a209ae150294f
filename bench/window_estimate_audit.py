#!/usr/bin/env python3
"""The window quadrature's error_estimate against its true error.

The density road at small Nk (its T is the same whatever the quadrature) on
five sets of beta, eta, Nk, each at Nw 12 ... 400 and cut 5.5 and 10, nine
frequencies 0 ... 4, against Quadrature adaptive at tol 1e-11 on the same
grid. Prints every frequency (true error, estimate, the parts of
window_loss, estimate/error, whether the run warned), then how many
estimates are negative, below the error, and above 100 times it (where the
error is above 1e-8), apart for steps that resolve the peaks (h <= 0.4 of
min(eta, pi/beta)) and steps that do not. Usage:
    bench/window_estimate_audit.py [optcond]   (a few minutes on 3 threads)
"""
import itertools, json, math, os, subprocess, sys, tempfile

binary = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build/optcond")
work = tempfile.mkdtemp(prefix="optcond-window-")


def run(params):
    d = tempfile.mkdtemp(dir=work)
    with open(os.path.join(d, "param.dat"), "w") as f:
        for k, v in params.items():
            f.write(f"{k} {v}\n")
    p = subprocess.run([binary], cwd=d, env=dict(os.environ, OMP_NUM_THREADS="3"),
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if p.returncode:
        sys.exit(p.stderr)
    return json.load(open(os.path.join(d, "test.json"))), p.stderr


rows = []
for beta, eta, Nk in [(5, 0.2, 24), (20, 0.1, 24), (100, 0.2, 24), (20, 0.3, 16), (2.42, 0.065, 64)]:
    base = {"emin": 0, "emax": 4, "Ne": 9, "Nk": Nk, "beta": beta, "eta": eta, "mu": 0.3,
            "Interaction": "F", "Method": "density"}
    ref, _ = run(dict(base, Quadrature="adaptive", tol="1e-11"))
    for Nw, cut in itertools.product([12, 16, 24, 32, 64, 128, 400], [5.5, 10]):
        rec, err = run(dict(base, Nw=Nw, cut=cut))
        warned = "window integral" in err
        for r, s in zip(rec["results"], ref["results"]):
            ratio = (2 * cut / beta + r["w"]) / Nw / min(eta, math.pi / beta)
            rows.append((beta, eta, Nk, Nw, cut, r["w"], abs(r["sigma"] - s["sigma"]),
                         r["error_estimate"], r["window_loss"], ratio, warned))
print("beta eta Nk Nw cut w true_error estimate grid step dropped clamp end estimate/error warned")
for b, e, k, n, c, w, t, est, wl, ratio, warned in rows:
    print(b, e, k, n, c, w, "%.2e %.2e" % (t, est),
          " ".join("%.2e" % (wl.get(x) or 0) for x in ("grid", "step", "dropped", "clamp", "end")),
          "%.3g" % (est / t if t else math.inf), warned)
for name, keep in [("resolved (step <= 0.4 widths)", lambda r: r[9] <= 0.4),
                   ("unresolved", lambda r: r[9] > 0.4)]:
    sel = [r for r in rows if keep(r)]
    big = [r for r in sel if r[6] > 1e-8]
    print(f"# {name}: {len(sel)} frequencies, negative estimates {sum(r[7] < 0 for r in sel)}, "
          f"below the error {sum(r[7] < r[6] for r in sel)}, "
          f"above 100 x the error {sum(r[7] > 100 * r[6] for r in big)} of the {len(big)} above 1e-8")
