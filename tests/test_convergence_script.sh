#!/bin/bash
# The convergence script on a parameter file written as one line with a
# comment, as the README lays out the Weyl study: the Nk and Nw runs must
# really be run at twice Nk and Nw, and differ from the first. On the
# continuum road the mesh Nt is doubled and the adaptive tolerance refined.
# Arguments: the script, the optcond binary.
set -u
script=$(realpath "$1") optcond=$(realpath "$2")
work=$(mktemp -d /tmp/optcond-converge-XXXXXX)
fail() { echo "FAIL: $*"; echo "kept: $work"; exit 1; }

mkdir "$work/example"
echo 'emin 0 emax 2 Ne 5 Nw 21 Nk 6 beta 4 eta 0.3 mu 0.2 Interaction F  # Nk 4 for a quick look' \
    > "$work/example/param.dat"
out=$(OPTCOND="$optcond" OPTCOND_RUN_DIR="$work/run" PYTHON= OMP_NUM_THREADS=1 \
      bash "$script" "$work/example" 1 2 2>&1) || fail "the script failed: $out"
grep -Eq '^base Nk 6 +Nw 21 ' <<< "$out" || fail "base run not as written: $out"
grep -Eq '^nk +Nk 12 +Nw 21 ' <<< "$out" || fail "Nk not doubled: $out"
grep -Eq '^nw +Nk 6 +Nw 42 ' <<< "$out" || fail "Nw not doubled: $out"
for what in "Nk x 2" "Nw x 2"; do
    line=$(grep "max relative difference, $what:" <<< "$out") || fail "no line for $what: $out"
    [[ $line != *" 0.00e+00 "* ]] || fail "the $what run is the same run: $line"
done
echo 'emin 0 emax 2 Ne 5 beta 4 eta 0.3 mu 0.2 Interaction F Method continuum Nt 16 tol 1e-4' \
    > "$work/example/param.dat"
out=$(OPTCOND="$optcond" OPTCOND_RUN_DIR="$work/run" PYTHON= OMP_NUM_THREADS=1 \
      bash "$script" "$work/example" 1 2 2>&1) || fail "the script failed: $out"
grep -Eq '^nk +Nt 32 +tol 1e-4 ' <<< "$out" || fail "Nt not doubled: $out"
grep -Eq '^nw +Nt 16 +tol 1e-06 ' <<< "$out" || fail "tol not refined: $out"
line=$(grep "max relative difference, Nt x 2:" <<< "$out") || fail "no line for Nt: $out"
[[ $line != *" 0.00e+00 "* ]] || fail "the Nt run is the same run: $line"
grep -q "max relative difference, tol / 100:" <<< "$out" || fail "no line for tol: $out"
rm -rf "$work"
echo "ok"
