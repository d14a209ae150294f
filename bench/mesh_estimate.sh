#!/bin/bash
# The continuum road's error estimate against its mesh error: sigma at Nt 8 ... 128 against
# Nt 768 (beta 20, eta 0.05, mu 0.3, w 2.5 ... 8), per mesh the largest relative error, the
# densities' predicted error, the largest error/estimate (at most 1: a bound) and the largest
# estimate/error where the error is above 1e-8, and the warnings. Usage:
#   bench/mesh_estimate.sh [optcond] [zz|xx]
B=$(realpath "${1:-build/optcond}"); comp=${2:-zz}
W=$(mktemp -d "${TMPDIR:-/tmp}/optcond-mesh.XXXXXX"); trap 'rm -rf "$W"' EXIT
for Nt in 768 8 10 12 16 20 24 32 48 64 128; do
  mkdir -p $W/$Nt; printf "emin 2.5\nemax 8\nNe 12\nbeta 20\neta 0.05\nmu 0.3\nInteraction F\nMethod continuum\nComponent $comp\nNt $Nt\n" > $W/$Nt/param.dat
  (cd $W/$Nt && OMP_NUM_THREADS=3 $B >/dev/null 2>err.txt)
done
/usr/bin/python3 - $W <<'PY'
import json,sys
W=sys.argv[1]
ref=json.load(open(W+'/768/test.json'))['results']
for Nt in [8,10,12,16,20,24,32,48,64,128]:
    r=json.load(open(f'{W}/{Nt}/test.json'))
    res=r["results"]
    if len(res)<len(ref): print(Nt,"failed:",open(f'{W}/{Nt}/err.txt').readline().strip()); continue
    d=r['continuum']['densities']
    errs=[abs(a['sigma']-b['sigma'])/abs(b['sigma']) for a,b in zip(res,ref)]
    ests=[a['error_estimate']/abs(a['sigma']) for a in res]
    under=max(e/s for e,s in zip(errs,ests))
    over=max(s/e for e,s,a in zip(errs,ests,res) if e*abs(a['sigma'])>1e-8)
    warned=open(f'{W}/{Nt}/err.txt').read().count('warning')
    print(Nt, "maxrel %.2e"%max(errs), "pred %.2e mesh %.2e"%(d['predicted_error'],d['predicted_error_mesh']), "err/est max %.3g"%under, "est/err max %.3g"%over, "warnings",warned)
PY
