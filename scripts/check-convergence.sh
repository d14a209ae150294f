#!/usr/bin/env bash
# Checks that an example (or any run directory with a param.dat) is converged
# in its momentum grid and its energy integral: runs it as it is, with the
# grid times FACTOR (Nk; Nt, the mesh, on the continuum road) and with the
# energy integral refined (Nw times FACTOR; tol / 100 with the adaptive
# integral), and prints the largest relative difference of each from the
# first, relative to max(|sigma(w)|, 1e-3 max |sigma|) as the accuracy
# warnings are.
#   scripts/check-convergence.sh [EXAMPLE_DIR] [NPROCS] [FACTOR]   (default: examples/free, 2, 2)
# The runs go to run/converge-<example>-<date>/{base,nk,nw}; a plot of the
# three with their differences (--diff) is drawn beside them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
example=$(cd "${1:-$top/examples/free}" && pwd)
np=${2:-2}
factor=${3:-2}
# OPTCOND: the program (default build/optcond, built when missing);
# OPTCOND_RUN_DIR: where the runs go (default run/).
optcond=${OPTCOND:-$top/build/optcond}
[ -x "$optcond" ] || "$top/scripts/build.sh"
. "$top/scripts/mpi-env.sh"
. "$top/scripts/python.sh"

out="${OPTCOND_RUN_DIR:-$top/run}/converge-$(basename "$example")-$(date +%Y%m%d-%H%M%S)"
# value KEY [FILE]: the value of KEY in FILE (the example's param.dat), read
# as the program reads it: whitespace-separated pairs, several to a line or
# one split over two, '#' to the end of a line a comment, the last value of
# a key given twice.
value() {
  sed 's/#.*//' "${2:-$example/param.dat}" | tr -s ' \t\r' '\n' |
    awk -v k="$1" 'NF == 0 { next } { if (n % 2 == 0) key = $0; else if (key == k) v = $0; n++ } END { print v }'
}
scaled() { awk -v v="${2:-$(value "$1")}" -v f="$factor" 'BEGIN { printf "%d", v * f + 0.5 }'; }
method=$(value Method)
quadrature=$(value Quadrature)
grid=Nk; [ "$method" = continuum ] && grid=Nt
adaptive=0
{ [ "$quadrature" = adaptive ] || { [ -z "$quadrature" ] && [ "$method" = continuum ]; }; } && adaptive=1
# The mesh the base run used, from its record (the continuum road chooses
# one when Nt is not given).
mesh() { sed -n 's/^ *"mesh": *\([0-9]*\).*/\1/p' "$out/base/test.json" | head -1; }
for variant in base nk nw; do
  mkdir -p "$out/$variant"
  cp "$example"/param.dat "$out/$variant"/
  [ -f "$example/Region1_SelfEnRA.dat" ] && cp "$example/Region1_SelfEnRA.dat" "$out/$variant"/
  # The scaled key on a line of its own at the end: the last value counts.
  case $variant in
    nk) if [ "$grid" = Nt ]; then printf '\nNt %s\n' "$(scaled Nt "$(mesh)")"
        else printf '\nNk %s\n' "$(scaled Nk)"; fi >> "$out/$variant/param.dat" ;;
    nw) if [ "$adaptive" = 1 ]; then
          printf '\ntol %s\n' "$(awk -v t="$(value tol)" 'BEGIN { printf "%g", (t == "" ? 1e-6 : t) / 100 }')"
        else printf '\nNw %s\n' "$(scaled Nw)"; fi >> "$out/$variant/param.dat" ;;
  esac
  start=$(date +%s%N)
  (cd "$out/$variant" && mpirun --oversubscribe --bind-to none -np "$np" "$optcond" > optcond.log 2> warnings.txt)
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  printf '%-4s %s %-5s %s %-7s %4d.%03d s on %s processes%s\n' "$variant" \
    "$grid" "$(value $grid "$out/$variant/param.dat")" "$([ $adaptive = 1 ] && echo tol || echo Nw)" \
    "$(value "$([ $adaptive = 1 ] && echo tol || echo Nw)" "$out/$variant/param.dat")" \
    $((ms / 1000)) $((ms % 1000)) "$np" "$([ -s "$out/$variant/warnings.txt" ] && echo ', with warnings:' || true)"
  [ -s "$out/$variant/warnings.txt" ] && sed 's/^/     /' "$out/$variant/warnings.txt"
done
awk '
  FNR == 1 { file++ }
  { s[file, FNR] = $2; w[FNR] = $1; n = FNR }
  END {
    for (i = 1; i <= n; i++) { a = s[1, i] < 0 ? -s[1, i] : s[1, i]; if (a > big) big = a }
    for (f = 2; f <= 3; f++) {
      worst = 0; at = 0
      for (i = 1; i <= n; i++) {
        a = s[1, i] < 0 ? -s[1, i] : s[1, i]; scale = a > 1e-3 * big ? a : 1e-3 * big
        d = s[f, i] - s[1, i]; d = d < 0 ? -d : d
        if (scale > 0 && d / scale > worst) { worst = d / scale; at = w[i] }
      }
      printf "max relative difference, %s: %.2e at w = %s\n", (f == 2 ? grid : refined), worst, at
    }
  }' grid="$grid x $factor" refined="$([ $adaptive = 1 ] && echo 'tol / 100' || echo "Nw x $factor")" \
  "$out/base/test.dat" "$out/nk/test.dat" "$out/nw/test.dat"
if [ -n "$PYTHON" ]; then
  "$PYTHON" "$top/scripts/plot_spectrum.py" --diff -o "$out/convergence.png" \
    "$out/base/test.dat" "$out/nk/test.dat" "$out/nw/test.dat" > /dev/null
  echo "plot: $out/convergence.png"
fi
