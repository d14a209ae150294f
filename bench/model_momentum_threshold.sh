#!/bin/bash
# The momentum grid's error against Nk * eta at tz 1 and tz 2 (mass 0 and
# 0.5): the direct road at Nk against Nk = 96, the largest relative
# difference over the frequencies. Usage: model_momentum_threshold.sh OPTCOND
BIN=$(readlink -f "${1:-build/optcond}")
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMP_NUM_THREADS=${OMP_NUM_THREADS:-1}
W=$(mktemp -d)
eta=${ETA:-0.5}
run() {  # mass tz Nk -> directory
    local d=$W/$1_$2_$3; mkdir -p $d
    printf "emin 0\nemax 4\nNe 9\nNw 201\nNk $3\nbeta 2\neta $eta\nmu 0.3\nInteraction F\ncut 10\nmass $1\ntz $2\n" > $d/param.dat
    (cd $d && $BIN > out.txt 2> err.txt)
    echo $d
}
for model in "0 1" "0 2" "0.5 1" "0.5 2"; do
    set -- $model
    ref=$(run $1 $2 96)
    for Nk in 20 30 40; do
        d=$(run $1 $2 $Nk)
        /usr/bin/python3 - "$1" "$2" "$Nk" "$eta" $ref/test.dat $d/test.dat <<'PY'
import sys
m, tz, Nk, eta = sys.argv[1:5]
ref = [float(l.split()[1]) for l in open(sys.argv[5])]
got = [float(l.split()[1]) for l in open(sys.argv[6])]
err = max(abs(g - r) / abs(r) for g, r in zip(got, ref))
print(f"mass {m} tz {tz} Nk {Nk} Nk*eta {int(Nk)*float(eta):g}: largest relative error {err:.2e}")
PY
    done
done
rm -rf $W
