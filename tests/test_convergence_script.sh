#!/bin/bash
# The convergence script. On a parameter file written as one line with a
# comment, as the README lays out the Weyl study: the Nk and Nw runs must
# really be run at twice Nk and Nw, and differ from the first. On the
# continuum road the mesh Nt is doubled and the adaptive tolerance refined;
# its rows give the mesh and tol the runs used where param.dat sets neither.
# The differences are those of the records' unrounded sigma (checked against
# the records read by Python), also where test.dat's six digits are the same.
# The clean limit has no energy integral to refine. Bad arguments and a bad
# param.dat are said in one line on standard error, with the value.
# Arguments: the script, the optcond binary.
set -u
script=$(realpath "$1") optcond=$(realpath "$2")
work=$(mktemp -d /tmp/optcond-converge-XXXXXX)
fail() { echo "FAIL: $*"; echo "kept: $work"; exit 1; }
python=/usr/bin/python3; [ -x "$python" ] || python=python3
converge() {
  OPTCOND="$optcond" OPTCOND_RUN_DIR="$work/run" PYTHON= OMP_NUM_THREADS=1 bash "$script" "$@"
}
# differs LINE: whether the difference a line of the script gives is not 0.
differs() { awk -v x="$(sed 's/.*: \([^ ]*\).*/\1/' <<< "$1")" 'BEGIN { exit !(x + 0 > 0) }'; }
# check ROWS...: the script's output ($out) has each row (an extended regex).
check() { for row in "$@"; do grep -Eq "$row" <<< "$out" || fail "no row /$row/: $out"; done; }
# expected RUN WHAT: the line the script should print for the run RUN
# (nk, nw) of the runs of $out, computed from the records.
expected() {
  local runs; runs=$(sed -n 's/^runs: //p' <<< "$out")
  "$python" - "$runs" "$1" "$2" <<'EOF'
import json, sys
runs, run, what = sys.argv[1:]
base, other = ([(r["w"], r["sigma"]) for r in json.load(open(f"{runs}/{d}/test.json"))["results"]]
               for d in ("base", run))
big = max(abs(s) for _, s in base)
worst, at = max(((abs(t - s) / max(abs(s), 1e-3 * big), w) for (w, s), (_, t) in zip(base, other)),
                key=lambda x: x[0])
print(f"max relative difference, {what}: " +
      (f"{worst:.2e} at w = {at:.6g}" if worst else "0 (the same sigma at every frequency)"))
EOF
}

mkdir "$work/example"
echo 'emin 0 emax 2 Ne 5 Nw 21 Nk 6 beta 4 eta 0.3 mu 0.2 Interaction F  # Nk 4 for a quick look' \
    > "$work/example/param.dat"
out=$(converge "$work/example" 1 2 2>&1) || fail "the script failed: $out"
check '^base Nk 6 +Nw 21 ' '^nk +Nk 12 +Nw 21 ' '^nw +Nk 6 +Nw 42 '
for what in "Nk x 2" "Nw x 2"; do
    line=$(grep "max relative difference, $what:" <<< "$out") || fail "no line for $what: $out"
    differs "$line" || fail "the $what run is the same run: $line"
done
[ "$(grep 'Nk x 2' <<< "$out")" = "$(expected nk 'Nk x 2')" ] || fail "not the records' Nk difference: $out"
[ "$(grep 'Nw x 2' <<< "$out")" = "$(expected nw 'Nw x 2')" ] || fail "not the records' Nw difference: $out"

# The adaptive integral on the grid road without tol: the default is in effect.
echo 'emin 0 emax 2 Ne 5 Nk 6 beta 4 eta 0.3 mu 0.2 Interaction F Quadrature adaptive' \
    > "$work/example/param.dat"
out=$(converge "$work/example" 1 2 2>&1) || fail "the script failed: $out"
check '^base Nk 6 +tol 1e-06 ' '^nk +Nk 12 +tol 1e-06 ' '^nw +Nk 6 +tol 1e-08 '
grep -q "max relative difference, tol / 100:" <<< "$out" || fail "no line for tol: $out"

echo 'emin 0 emax 2 Ne 5 beta 4 eta 0.3 mu 0.2 Interaction F Method continuum Nt 16 tol 1e-4' \
    > "$work/example/param.dat"
out=$(converge "$work/example" 1 2 2>&1) || fail "the script failed: $out"
check '^base Nt 16 +tol 1e-4 ' '^nk +Nt 32 +tol 1e-4 ' '^nw +Nt 16 +tol 1e-06 '
line=$(grep "max relative difference, Nt x 2:" <<< "$out") || fail "no line for Nt: $out"
differs "$line" || fail "the Nt run is the same run: $line"
grep -q "max relative difference, tol / 100:" <<< "$out" || fail "no line for tol: $out"

# The Weyl example, three frequencies: neither Nt nor tol in param.dat, the
# mesh the road chose (128 at low energy) and the default tol in the rows.
# Its Nt x 2 run prints the same six digits; the records tell them apart.
sed 's/^Ne .*/Ne 3/' "$(dirname "$script")/../examples/weyl/param.dat" > "$work/example/param.dat"
out=$(converge "$work/example" 1 2 2>&1) || fail "the script failed: $out"
check '^base Nt 128 +tol 1e-06 ' '^nk +Nt 256 +tol 1e-06 ' '^nw +Nt 128 +tol 1e-08 '
runs=$(sed -n 's/^runs: //p' <<< "$out")
cmp -s "$runs/base/test.dat" "$runs/nk/test.dat" || fail "test.dat differs: no hidden difference here"
line=$(grep "max relative difference, Nt x 2:" <<< "$out") || fail "no line for Nt: $out"
differs "$line" || fail "the six digits compared, not the records: $line"
[ "$line" = "$(expected nk 'Nt x 2')" ] || fail "not the records' Nt difference: $out"

# The clean limit: the grid checked, no energy integral to refine.
sed 's/^Ne .*/Ne 3/' "$(dirname "$script")/../examples/weyl-clean/param.dat" > "$work/example/param.dat"
out=$(converge "$work/example" 1 2 2>&1) || fail "the script failed: $out"
check '^base Nt 128 +clean limit ' '^nk +Nt 256 +clean limit ' \
      '^energy integral: not checked: eta 0 on Method continuum is the clean limit'
! grep -Eq '^nw|tol / 100' <<< "$out" || fail "an energy-integral row in the clean limit: $out"
[ ! -e "$(sed -n 's/^runs: //p' <<< "$out")/nw" ] || fail "an nw run in the clean limit"

# Bad arguments and a bad param.dat: status 1, one line on standard error
# naming what is wrong and its value, nothing on standard output (but the
# row of the base run where the fault shows only after it).
mkdir "$work/empty" "$work/bad"
echo 'emin 0 emax 2 Ne 5 Nw 21 Nk 6 beta 4 eta -0.3 mu 0.2 Interaction F' > "$work/bad/param.dat"
echo 'emin 0 emax 2 Ne 5 Nw 21 Nk 6 beta 4 eta 0.3 mu 0.2 Interaction F' > "$work/example/param.dat"
while IFS='|' read -r args message rows; do
    read -r -a argv <<< "$args"
    converge "${argv[@]}" > "$work/stdout" 2> "$work/stderr" < /dev/null
    status=$?
    [ "$status" = 1 ] || fail "$args: status $status, not 1: $(cat "$work/stderr")"
    [ "$(grep -c '^[a-z]' "$work/stdout")" = "${rows:-0}" ] || fail "$args: standard output: $(cat "$work/stdout")"
    [ "$(wc -l < "$work/stderr")" = 1 ] || fail "$args: not one line: $(cat "$work/stderr")"
    grep -qF -- "$message" "$work/stderr" || fail "$args: not /$message/: $(cat "$work/stderr")"
done <<EOF
$work/nowhere 1 2|EXAMPLE_DIR "$work/nowhere" is not a directory
$work/empty 1 2|no param.dat in $work/empty
$work/example abc 2|NPROCS is "abc"
$work/example 0 2|NPROCS is "0"
$work/example 1 0|FACTOR is "0"
$work/example 1 x|FACTOR is "x"
$work/example 1 1|FACTOR is "1"
$work/example 1 1.01|FACTOR 1.01 leaves Nk at 6|1
$work/bad 1 2|param.dat: key "eta" has value -0.3; it must not be negative
EOF
rm -rf "$work"
echo "ok"
