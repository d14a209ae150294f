#!/usr/bin/env bash
# The continuum road (default mesh) against the references at the van Hove
# energies of bench/van_hove_references.json: per case the relative error, the
# reference's own relative uncertainty, the record's error estimate of the
# point (the epsilon-integral's) and whether it bounds the error, and the same
# for the estimate the record gives its densities (the mesh's, for the whole
# run: the clean limit's and the Drude weight's only one). Usage:
#   bench/van_hove_compare.sh [optcond] [threads] [references.json]
# (default build/optcond, all cores). One continuum run per frequency grid of
# the table; a few minutes on 6 cores.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${1:-$top/build/optcond}")
threads=${2:-$(nproc)}
refs=$(realpath "${3:-$top/bench/van_hove_references.json}")
work=$(mktemp -d "${TMPDIR:-/tmp}/optcond-vhcmp.XXXXXX")
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3
[ -x "$py" ] || py=python3
. "$top/bench/machine.sh"
machine_line
echo "# $bin, $threads threads"
"$py" - "$bin" "$threads" "$refs" "$work" <<'PY'
import json, os, subprocess, sys
binary, threads, refs, work = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
cases = json.load(open(refs))["cases"]

def run(params):
    d = os.path.join(work, str(len(os.listdir(work))))
    os.mkdir(d)
    with open(os.path.join(d, "param.dat"), "w") as f:
        for k, v in params.items():
            f.write(f"{k} {v}\n")
    p = subprocess.run([binary], cwd=d, env=dict(os.environ, OMP_NUM_THREADS=threads),
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if p.returncode != 0:
        sys.exit(f"optcond failed on {params}: {p.stderr}")
    return json.load(open(os.path.join(d, "test.json")))

groups = {}
for c in cases:
    r = c["run"]
    eta = 0 if c["quantity"] != "sigma" else c["eta"]
    g = (c["Component"], eta, c["beta"], c["mu"], r["emin"], r["emax"], r["Ne"])
    groups.setdefault(g, []).append(c)

print(f"{'case':58s} {'reference':>13s} {'rel. error':>10s} {'ref. unc.':>9s} {'estimate':>9s} bounds {'mesh est.':>9s} bounds")
worst = {}
for (comp, eta, beta, mu, emin, emax, ne), cs in groups.items():
    rec = run({"emin": emin, "emax": emax, "Ne": ne, "beta": beta, "eta": eta, "mu": mu,
               "Interaction": "F", "Method": "continuum", "Component": comp})
    for c in cs:
        if c["quantity"] == "drude_weight":
            got, est = rec["continuum"]["drude_weight"], None
        else:
            res = rec["results"][c["run"]["index"]]
            got, est = res["sigma"], res.get("error_estimate")
        ref = c["value"]
        err = abs(got - ref) / abs(ref)
        unc = c["uncertainty"] / abs(ref)
        if est is None:
            e_s, b_s = "-", "none"
        else:
            rel_est = est / abs(got)
            e_s, b_s = f"{rel_est:.1e}", "yes" if err <= rel_est + unc else "NO"
        mesh = rec["continuum"]["densities"]["predicted_error"]
        m_b = "yes" if err <= mesh + (rel_est if est is not None else 0) + unc else "NO"
        print(f"{c['id']:58s} {ref:13.8g} {err:10.2e} {unc:9.1e} {e_s:>9s} {b_s:6s} {mesh:9.1e} {m_b}")
        k = (c["quantity"], comp)
        worst[k] = max(worst.get(k, 0), err)
print("# largest relative error: " + ", ".join(f"{q} {comp} {e:.2e}" for (q, comp), e in sorted(worst.items())))
PY
