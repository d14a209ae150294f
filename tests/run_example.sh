#!/usr/bin/env bash
# Runs a shipped example as its documentation shows it, in a fresh temporary
# directory, optionally with some keys replaced to keep it short:
#   run_example.sh OPTCOND EXAMPLE_DIR NPROCS [KEY VALUE]...
# Passes when optcond exits 0, says Done, and writes one line of two finite
# numbers per frequency (Ne of the param.dat it ran).
set -euo pipefail
optcond=$(realpath "$1") example=$(realpath "$2") np=$3
shift 3
work=$(mktemp -d "${TMPDIR:-/tmp}/optcond-example-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $(basename "$example"): $*"; sed 's/^/  stderr: /' "$work/stderr.txt" 2>/dev/null || true; exit 1; }

cp "$example"/param.dat "$work"/
[ -f "$example/Region1_SelfEnRA.dat" ] && cp "$example/Region1_SelfEnRA.dat" "$work"/
# A scan: its points, and the tables they name, beside it.
if [ -f "$example/scan.dat" ]; then
  cp "$example"/scan.dat "$work"/
  awk '{ sub(/#.*/, "") } NF { if (seen++) print $0 }' "$example/scan.dat" | while read -r line; do
    for word in $line; do if [ -f "$example/$word" ]; then cp "$example/$word" "$work"/; fi; done
  done
fi
while [ $# -ge 2 ]; do
  grep -q "^$1 " "$work/param.dat" || fail "key $1 to replace is not in its param.dat"
  sed -i "s/^$1 .*/$1 $2/" "$work/param.dat"
  shift 2
done
ne=$(awk '$1 == "Ne" { print $2 }' "$work/param.dat")

cd "$work"
export OMP_NUM_THREADS=1 OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
# Unbound: the ranks stay on the cores the caller was given.
status=0
mpirun --oversubscribe --bind-to none -np "$np" "$optcond" > stdout.txt 2> stderr.txt || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
grep -qx Done stdout.txt || fail "no Done on standard output"
# A scan writes Ne lines per point, one point after the other.
points=1
if grep -q '^Scan T' param.dat; then
  points=$(awk '{ sub(/#.*/, "") } NF { n++ } END { print n - 1 }' scan.dat)
  spectra=$(grep -vc '^#' spectra.dat)
  [ "$spectra" -eq $((ne * points)) ] || fail "spectra.dat has $spectra lines for $points points of Ne = $ne"
fi
lines=$(wc -l < test.dat)
[ "$lines" -eq $((ne * points)) ] || fail "test.dat has $lines lines for Ne = $ne and $points point(s)"
number='^-?[0-9]+(\.[0-9]*)?(e[-+]?[0-9]+)?$'
awk -v n="$number" 'NF != 2 || $1 !~ n || $2 !~ n { bad = NR } END { exit bad > 0 }' test.dat ||
  fail "test.dat has a line that is not two finite numbers: $(head -3 test.dat)"
echo "ok: $(basename "$example") on $np process(es): $lines lines, $points point(s)"
