#!/bin/bash
# Wall time of the grid roads at mass 0 against mass 0.5 (tz 1) and tz 0.7
# (mass 0, which keeps the pairing of the kz planes), alternating the models,
# pinned to one core. Usage: model_costs.sh OPTCOND [CORE] [ROUNDS]
BIN=$(readlink -f "${1:-build/optcond}"); CORE=${2:-13}; ROUNDS=${3:-3}
export OMP_NUM_THREADS=1
W=$(mktemp -d)
declare -A C
C[direct_zz]="emin 0.2\nemax 2\nNe 5\nNw 201\nNk 384\nbeta 20\neta 0.2\nmu 0.3\nInteraction F\n"
C[direct_xx]="emin 0.2\nemax 2\nNe 5\nNw 201\nNk 384\nbeta 20\neta 0.2\nmu 0.3\nInteraction F\nComponent xx\n"
C[direct_odd]="emin 0.2\nemax 2\nNe 5\nNw 201\nNk 383\nbeta 20\neta 0.2\nmu 0.3\nInteraction F\n"
C[density_zz]="emin 0.2\nemax 2\nNe 3\nNw 401\nNk 2048\nbeta 20\neta 0.05\nmu 0.3\nInteraction F\nMethod density\n"
C[density_xx]="emin 0.2\nemax 2\nNe 3\nNw 401\nNk 2048\nbeta 20\neta 0.05\nmu 0.3\nInteraction F\nMethod density\nComponent xx\n"
for name in $(printf '%s\n' "${!C[@]}" | sort); do
    declare -A T=()
    for r in $(seq $ROUNDS); do
        for model in "0 1" "0.5 1" "0 0.7"; do
            d=$W/$name; rm -rf $d; mkdir -p $d
            printf "${C[$name]}" > $d/param.dat; set -- $model; printf "mass $1\ntz $2\n" >> $d/param.dat
            s=$(date +%s.%N); (cd $d && taskset -c $CORE $BIN > /dev/null 2>&1); e=$(date +%s.%N)
            T["$model"]+="$(echo "$e - $s" | bc) "
        done
    done
    /usr/bin/python3 - "$name" "${T[0 1]}" "${T[0.5 1]}" "${T[0 0.7]}" <<'PY'
import sys, statistics as st
name, a, b, c = sys.argv[1], *[list(map(float, x.split())) for x in sys.argv[2:5]]
ma, mb, mc = st.median(a), st.median(b), st.median(c)
print(f"{name}: mass 0 {ma:.2f} s, mass 0.5 {mb:.2f} s ({mb/ma:.2f}x), tz 0.7 {mc:.2f} s ({mc/ma:.2f}x)")
PY
done
rm -rf $W
